// The main menu and the operating modes it runs.
#pragma once

#include <atomic>
#include <cstdint>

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

// The mode of the current run; selects par_<mode> and the window files.
extern int32_t rx_mode;
// Why a mode or its set-up ended; written by the mode's threads.
extern std::atomic<int32_t> mode_exit_code;

// 1 once every thread of the running mode has been started.
extern std::atomic<int32_t> mode_threads_started;
// 1 while the main menu runs its first mode after the program's start,
// 2 once the autostart frequency was taken.
extern int32_t startup_mode_pass;

// "Weak signal CW" .. "RADAR", in the order of the modes.
extern const char* const mode_names[MODE_COUNT];
// While a .wav recording is replayed: the input format and direction follow
// the replay's I/Q and inversion choices.
void apply_replay_channels();
