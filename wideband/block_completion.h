// Block completion of every input and the internal test signal.
#pragma once

#include <cstdint>

extern int32_t realtime_checks_off;
