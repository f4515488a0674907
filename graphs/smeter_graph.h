// The S-meter window.
#pragma once

#include <cstdint>

#include "frame/par_files.h"

