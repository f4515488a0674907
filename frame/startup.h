// Process start-up, the main window and the message loop.
#pragma once

#include <cstdint>

// Processors in the process affinity mask.
extern int32_t no_of_processors;
