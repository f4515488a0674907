// The steps every SDR input thread shares around its device's own work:
// the gate that waits for the screen thread, the screen wake-up interval,
// the measurement of the true sample rate, the following of frequency and
// gain changes (directly, or through thread Sys for receivers whose
// commands wait for an answer), the hand-over of samples that a library
// delivers on its own thread, and the end of the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/threads.h"
#include "io/rate_measure.h"

// After the device is programmed, before the first block: waits until the
// screen thread (when there is one) runs, then status running, the screen
// wake-up interval and `mode_exit_code` 0. False when the thread was told
// to stop meanwhile: it goes to its end.
bool pass_sdr_start_gate(int32_t thread);

// The rate measurement of the input's blocks into `measured_ad_rate`,
// restarted when `rx_restart_count` moves.
void start_sdr_rate_measure(RateMeasure& rate);
// One step per block handed to finish_timf1_block.
void sdr_rate_step(RateMeasure& rate);

// The input thread's copies of the change counters.
struct ChangeCopies {
  int32_t freq;
  int32_t gain;
};
void copy_change_counters(ChangeCopies& copies);
// A counter that moved is taken and the driver's routine called on this
// thread: the gain's first.
void follow_changes_directly(ChangeCopies& copies, void (*set_gain)(), void (*set_frequency)());

// A change counter followed through a device command of thread Sys.
struct SysFollowedCounter {
  int32_t code;
  int32_t copy;
  int32_t posted;  // the counter when the command was posted
  bool outstanding;
};
void start_sys_following(SysFollowedCounter& f, int32_t code, int32_t counter);
// Once per block: posts the command when the counter moved and Sys is free;
// once Sys acknowledged it, the copy takes the value that the command was
// posted for, so that a change made while Sys ran it is sent next.
void follow_counter_through_sys(SysFollowedCounter& f, int32_t counter);
// At the thread's end: a command still outstanding is waited for and
// acknowledged, so that the channel is free for the next caller.
void end_sys_following(SysFollowedCounter& f);

// Where a library callback stores its next byte in timf1.
extern std::atomic<int32_t> timf1_callback_wr;
// Before streaming: the callback begins where the input thread is.
void start_timf1_callback_input();
// The bytes stored between `timf1_wr` and `timf1_callback_wr`.
int32_t timf1_callback_bytes_ahead();
// Waits on `event` until a whole block lies ahead of `timf1_wr`; also ends
// at the stop of everything and when the calling input thread is told to
// stop.
void wait_timf1_callback_block(int32_t event);
// On the library's thread: `bytes` converted bytes into timf1 at
// `timf1_callback_wr`, wrapping at the ring's end; `event` is set once a
// whole block lies ahead of `timf1_wr`.
void store_timf1_callback_transfer(const void* data, int32_t bytes, int32_t event);
// On a driver's streaming thread, before the library's streaming call:
// waits in 10 ms steps until the input thread runs; false at the stop of
// everything.
bool wait_for_input_running(int32_t input_thread);
// On the input thread: every whole block between `timf1_wr` and
// `timf1_callback_wr`, a rate step and finish_timf1_block each; the count.
int32_t drain_timf1_callback_blocks(RateMeasure& rate);

// Status returned, then waits until the thread's command is cleared (or
// the stop of everything).
void end_sdr_input(int32_t thread);

// An input thread's change of a frequency-box value that the screen thread
// draws: made while the screen is paused, and only when it changes.
template <typename T>
void change_box_value(T& field, T value) {
  if (field == value) return;
  pause_screen();
  field = value;
  resume_thread(THREAD_SCRE);
}

// A driver's move of the frequency box's centre to a frequency its receiver
// can tune: the box and the spectrum's frequency base follow it together.
void move_box_centre(double mhz);

// A receiver's settings on the RX set-up screen: the lines in colour 7 at
// column 24 from `*line` on, `*line` left on the last; each also to the
// set-up log.
void show_receiver_settings(int32_t* line, const std::vector<std::string>& texts);
// "rate number        = n (x kHz)", in MHz above 999,999.9 Hz.
std::string rate_number_text(int32_t rate_no, double rate_hz);
// One formatted line of at most 160 characters.
std::string format_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
