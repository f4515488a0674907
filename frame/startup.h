// Process start-up, the main window and the message loop.
#pragma once

#include <cstdint>

// The program's version text: window title, settings-file trailers, the
// memory line.
inline constexpr const char* PROGRAM_VERSION = "Tamrel-04.15";

// Processors in the process affinity mask.
extern int32_t no_of_processors;
// Processor features found at start-up: MMX; MMX and SSE.
extern int32_t mmx_present;
extern int32_t simd_present;
