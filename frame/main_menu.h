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
// 1 in the modes that listen through the BFO (CW and SSB).
extern int32_t bfo_in_use;

// "Weak signal CW" .. "RADAR", in the order of the modes.
extern const char* const mode_names[MODE_COUNT];
// While a .wav recording is replayed: the input format and direction follow
// the replay's I/Q and inversion choices.
void apply_replay_channels();

// The slot of the current input thread.
extern int32_t rx_input_thread;
// The transmitter runs beside the mode.
extern int32_t tx_in_mode;
// The converter in front of the receiver.
extern int32_t converter_direction;
extern double converter_frequency_mhz;
// 0 while a receive mode shows its graph windows.
extern int32_t mode_screen_state;

// The load figures of a running mode, recomputed by its runner about once a
// second: the count of recomputations, the whole process's load in percent
// (0 or less unknown) and each thread slot's.
constexpr int32_t LOAD_SLOTS = 53;
extern std::atomic<int32_t> load_update_count;
extern std::atomic<float> total_cpu_load;
extern std::atomic<float> thread_load[LOAD_SLOTS];
