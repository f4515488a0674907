// The narrowband DSP thread: woken by every new wideband spectrum, it runs
// the AFC, mix1, fft3, the baseband stage and the Morse decoder, tells the
// RX output when baseband data are ready and starts that output after every
// new narrowband set-up.
#pragma once

#include <atomic>
#include <cstdint>

// The output-start state.
enum NarrowbandState : int32_t {
  NB_NO_SIGNAL = -1,  // channel 0 not in use; read positions follow the newest data
  NB_RUNNING = 0,
  NB_START_OUTPUT = 1,
  NB_TRIM_DELAY = 2,
  NB_NEW_SETUP = 3,
};
extern std::atomic<int32_t> narrowband_state;
// Bumped by whoever changes the narrowband set-up; the thread then builds
// it anew.
extern std::atomic<int32_t> narrowband_setup_count;
// Bumped when the baseband filter settings change; the thread redesigns
// the filter.
extern std::atomic<int32_t> bg_filter_change_count;
// Time of the last 0.05-second job.
extern double last_job_time;
// The restart count when the thread started.
extern int32_t ndsp_start_restart_count;
// Seconds of delay the chain needs at least before the output starts.
extern float min_output_delay;
// The clock of the thread's timed jobs and time limits; tests put a clock
// of their own here.
extern double (*narrowband_clock)();

void run_narrowband_dsp_thread();
// A clean start of the narrowband chain after a new set-up: waits for the
// wideband side, places mix1 and the AFC far enough back for the output
// delay, clears the timf3 and baseband positions and the readers' counters.
// Its wait for the wideband side also ends when the run stops or the thread
// is told to stop.
void restart_narrowband();
