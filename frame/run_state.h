// State that many folders read and none owns: what start-up found out about
// the program and the machine, and the mode that runs. Start-up, the main
// menu and the mode runners set it; the stages read it.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/threads.h"

// The program's version text: window title, settings-file trailers, the
// memory line.
inline constexpr const char* PROGRAM_VERSION = "Tamrel-04.15";

// The library package's version from its version file; -1 when missing.
extern int32_t dll_version;

// The parallel-port library, loaded at start-up for the whole run.
extern int32_t inpout_loaded;
extern int16_t (*Inp32)(int16_t port_address);
extern void (*Out32)(int16_t port_address, int16_t data);
// Resolved only with a library package of version 5 or later.
extern int32_t (*IsInpOutDriverOpen)();

// Processors in the process affinity mask.
extern int32_t no_of_processors;
// Processor features, detected once at start-up.
extern int32_t mmx_present;
extern int32_t simd_present;

// The operating modes, by main-menu letter A..K.
enum RxMode : int32_t {
  MODE_WCW = 0,
  MODE_CW = 1,
  MODE_HSMS = 2,
  MODE_SSB = 3,
  MODE_FM = 4,
  MODE_AM = 5,
  MODE_QRSS = 6,
  MODE_TXTEST = 7,
  MODE_TEST = 8,
  MODE_TUNE = 9,
  MODE_RADAR = 10,
};
constexpr int32_t MODE_COUNT = 11;

// "Weak signal CW" .. "RADAR", in the order of the modes.
extern const char* const mode_names[MODE_COUNT];

// The mode of the current run; selects par_<mode> and the window files.
extern int32_t rx_mode;
// Why a mode or its set-up ended; written by the mode's threads.
extern std::atomic<int32_t> mode_exit_code;
// 1 while a recording from the adwav list is replayed.
extern int32_t replay_is_wav;
extern int32_t bfo_in_use;
// The transmitter runs beside the mode.
extern int32_t tx_in_mode;
// The converter in front of the receiver.
extern int32_t converter_direction;
extern double converter_frequency_mhz;
// Both from the converter fields of `ui`.
void set_converter_offset();

// 1 once every thread of the running mode has been started.
extern std::atomic<int32_t> mode_threads_started;
// 1 while the main menu runs its first mode after the program's start,
// 2 once the autostart frequency was taken.
extern int32_t startup_mode_pass;
// 0 while a receive mode shows its graph windows.
extern int32_t mode_screen_state;
// Bumped when averages must restart (keys Z, A, T); readers keep a copy.
extern std::atomic<int32_t> rx_restart_count;

// The load figures the screen thread shows: processor load in percent of
// every running slot and of the whole process (-1 until measured), and a
// count of the measurements.
extern std::atomic<float> thread_load[THREAD_COUNT];
extern std::atomic<float> total_cpu_load;
extern std::atomic<int32_t> load_update_count;

// -1 while no SDR receiver is open; a driver's open routine stores its own
// open value, its close routine -1.
extern std::atomic<int32_t> rx_device_state;
