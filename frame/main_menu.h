// The main menu and the operating modes it runs.
#pragma once

#include <cstdint>

// Why a mode or its set-up ended; negative values lead through the
// parameter screens.
extern int32_t mode_exit_code;
