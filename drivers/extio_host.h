// The host of ExtIO plug-in libraries.
#pragma once

#include <cstdint>

#include "platform/dynlib.h"

void extio_input();

// Run on the main thread only (through post_extio_command).
int load_extio_library();
void unload_extio_library();
void start_extio();
void stop_extio();

// The loaded library; null when none is loaded.
extern platform::LibraryHandle extio_library;
// 2 while the hardware is started, 1 after a load or a stop.
extern int32_t extio_state;
// The result of the last load_extio_library, stored by the main thread.
extern int32_t extio_load_result;

// After a failed load at mode start: the message, a key, and ExtIO use off.
void show_extio_failure();
// 1 when the library's own window is to be shown at the start.
extern int32_t extio_show_gui;

// Chooses an ExtIO library: sets "Use ExtIO" and the ExtIO type.
void init_extio();
// The short name of the chosen library; empty when its path holds no
// "ExtIO".
void get_extio_name(char* text);

// "Center freq" and "gain" to the loaded library.
void set_extio_frequency();
void set_extio_gain();
