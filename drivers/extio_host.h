// The host of ExtIO plug-in libraries.
#pragma once

#include <atomic>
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
// `current_time` at the end of the last start; a stop waits until 4 s
// have passed since.
extern double extio_start_time;
// The last non-negative count of a callback.
extern std::atomic<int32_t> extio_last_count;
// timf1 bytes that one callback stores.
extern int32_t extio_block_bytes;
// 1 when the library's rate differs from "Rx ad speed".
extern std::atomic<int32_t> extio_rate_changed;
// The name and model texts of InitHW.
extern char extio_name[256];
extern char extio_model[256];

// After a failed load at mode start: the message, a key, and ExtIO use off.
void show_extio_failure();
// 1 when the library's own window is to be shown at the start.
extern int32_t extio_show_gui;

// Chooses an ExtIO library: sets "Use ExtIO" and the ExtIO type.
void init_extio();
// The short name of the chosen library; empty when its path holds no
// "ExtIO".
void get_extio_name(char* text);
// par_extio_libname: the path (256 bytes), or "Unknown file in ..." with
// ExtIO use off when there is none.
void read_extio_libname(char* text);
// Writes the path and asks whether the spectrum is inverted.
void write_extio_libname(const char* path);
// The loaded library's texts and type; sets the input for it.
void show_extio_parms();

// The callback given to SetCallback.
void extio_callback(int count, int status, float iq_offset, void* data);
// A float sample (full scale 1) as a 32-bit integer, saturating at full
// scale.
int32_t extio_float_to_int32(float value);
// One block of `samples` complex samples of a hardware type into timf1's
// form.
void convert_extio_block(int32_t type, const void* data, int32_t samples, uint8_t* out);

// "Center freq" and "gain" to the loaded library.
void set_extio_frequency();
void set_extio_gain();

// The main thread's load, start, stop and unload as other threads ask for
// them (and wait): app/ installs them.
struct ExtioMainThreadRequests {
  void (*load)();
  void (*start)();
  void (*stop)();
  void (*unload)();
};
extern ExtioMainThreadRequests extio_main_thread_requests;
