// The high-resolution graph.
#pragma once

#include <cstdint>

#include "frame/par_files.h"


void pick_hg_mouse_handler();
