// The Zembra receiver kit.
#pragma once

#include <cstdint>

#include "zembra/lib/zembra.h"

// 1 when the Zembra library is loaded with all its entry points.
extern int32_t zembra_loaded;
// The open device, null when none.
extern zembra_context* zembra_ctx;
// 1 from an open until the first frequency is set: sent as "noreset".
extern int32_t zembra_first_call;
// "Power down on exit" of par_zembra.
extern int32_t zembra_power_down;

void load_zembra_library();
// Frees the open context, then the library.
void unload_zembra_library();
// par_zembra; a file that does not read is written anew with 0.
void read_par_zembra();
void write_par_zembra();
// Opens the device (the library's defaults choose it): 0 or more on
// success; the context in `zembra_ctx`.
int open_zembra();

// Set-up dialogue of the radio.
void init_zembra();

void set_zembra_frequency();
