// The main menu: the program's control loop on its own thread, and the
// operating modes it runs.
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
// The slot of the current input thread.
extern int32_t rx_input_thread;
// 1 while a recording from the adwav list is replayed.
extern int32_t replay_is_wav;
extern int32_t bfo_in_use;
// The transmitter runs beside the mode.
extern int32_t tx_in_mode;
// Set by the RX output opener when the output could not run at its speed.
extern int32_t rx_output_failed;
// 1 while the TX set-up menu runs.
extern int32_t tx_setup_active;
// 0 before the first pass, 1 after any key, or a key the next pass acts on.
extern int32_t menu_next_key;
// The converter in front of the receiver.
extern int32_t converter_direction;
extern double converter_frequency_mhz;

// What the main menu runs for each mode letter A..K; tests put runners of
// their own here.
using ModeRunner = void (*)();
extern ModeRunner mode_runners[MODE_COUNT];

// 1 once every thread of the running mode has been started.
extern std::atomic<int32_t> mode_threads_started;
// 1 while the main menu runs its first mode after the program's start,
// 2 once the autostart frequency was taken.
extern int32_t startup_mode_pass;

// "Weak signal CW" .. "RADAR", in the order of the modes.
extern const char* const mode_names[MODE_COUNT];

void run_main_menu();
void apply_replay_channels();
void show_gpu_parms();
void set_converter_offset();
// For lists that do not fit on the screen: asks the user to take notes, then
// starts again at line 0 of a cleared screen.
void warn_screen_height(int32_t& line);
