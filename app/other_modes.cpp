/*
 * Runs the tune, soundcard test and TX test modes. Each sizes and allocates the receive buffers,
 * creates the events, starts the input and then its other threads, and sleeps until the Cmds
 * thread ends; the threads are then stopped and the events closed. The TX test has two stages, a
 * spectrum and an oscilloscope, and the exit code -6 leads from the first to the second.
 * Parameters in `genparm` and `ui` are changed before the sizing, because the sizes follow from
 * them.
 */
#include "app/other_modes.h"

#include <algorithm>
#include <vector>

#include "app/command_thread.h"
#include "app/main_menu.h"
#include "app/mode_runner.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/memalloc.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/freq_control.h"
#include "graphs/wide_graph.h"
#include "io/replay.h"
#include "io/sound_streams.h"
#include "narrowband/narrowband_thread.h"
#include "wideband/buffer_status.h"
#include "wideband/fft1_corrections.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

int32_t tune_buffer_bytes;

namespace {

bool set_up_failed() { return kill_all_flag != 0 || mode_exit_code != 0; }

// A runner's row of threads; Send only with a network send stream.
std::vector<int32_t> with_send(std::vector<int32_t> slots, size_t send_at) {
  // `send_at` is a position in the finished row: with 1, input and Cmds become input, Send, Cmds;
  // with 0, Send comes first.
  if (network_send()) slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(send_at), THREAD_SEND);
  return slots;
}

// The input, then the rest in order; false when the mode is to end.
bool start_threads(const std::vector<int32_t>& slots) {
  // The input goes first and alone, since it is the one thread whose failure to open ends the
  // mode. The later starts are refused only when everything is stopping.
  if (!start_mode_input(slots.front())) return false;
  for (size_t i = 1; i < slots.size(); i++)
    if (!start_mode_thread(slots[i])) return false;
  return true;
}

void stop_threads(const std::vector<int32_t>& slots) {
  for (int32_t slot : slots) stop_thread(slot);
}

// Everything up after the starts: run until Cmds ends, then stop.
void run_until_cmds_ends(const std::vector<int32_t>& stop_order) {
  // Set only while the whole row is running, and cleared before the first thread is stopped. Cmds
  // is joined here and therefore missing from the stop orders.
  mode_threads_started = 1;
  join_thread(THREAD_CMDS);
  mode_threads_started = 0;
  stop_threads(stop_order);
}

void show_and_wait(int32_t column, int32_t line, const char* text, int32_t key_column, int32_t key_line) {
  set_text_colour(14);
  write_text(column, line, text);
  set_text_colour(7);
  write_text(key_column, key_line, "Press any key");
  refresh_screen();
  wait_key();
}

bool tune_input_usable() {
  return (ui.rx_input_mode & IQ_DATA) != 0 && ui.rx_rf_channels != 1 && ui.rx_ad_speed == 96000;
}

bool tune_calibrated() {
  // A missing filter table counts as not calibrated, and so does one whose first value is above
  // 0.99, such as 1.0. The I/Q correction must be there as well.
  const bool filter = fft1_filter_ampl != nullptr && !(fft1_filter_ampl[0] > 0.99f);
  return filter && iq_corr_ram_state != 1;
}

// The test input is one RF channel, without AFC or the second FFT.
void set_txtest_input() {
  // I/Q data needs two A/D channels for its one RF channel, other input needs one. This must be
  // done before compute_rx_buffer_sizes.
  ui.rx_ad_channels = (ui.rx_input_mode & IQ_DATA) != 0 ? 2 : 1;
  ui.rx_input_mode &= ~TWO_CHANNELS;
  ui.rx_rf_channels = 1;
  genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 0;
  genparm[GENPARM_ENABLE_SECOND_FFT] = 0;
}

// The wide graph with the segment analysis; false when the mode is to end.
bool run_txtest_spectrum() {
  compute_rx_buffer_sizes();
  if (set_up_failed()) return false;
  allocate_rx_buffers(1);
  if (set_up_failed()) return false;
  read_fg_parameters();
  create_mode_events();
  init_wg_window();
  if (set_up_failed()) {
    // The events exist by now but the front end is not yet open, so only the events are undone.
    close_mode_events();
    return false;
  }
  if (audio_replay == 0 && (ui.network_flag & NET_RECEIVE_MASK) == 0) make_fg_window();
  start_front_end();
  show_memory_use();
  set_text_colour(7);
  narrowband_state = -1;
  amplitude_margins_on = 1;
  const bool started =
      start_threads(with_send({rx_input_thread, THREAD_CMDS, THREAD_TXTE, THREAD_WDSP, THREAD_SCRE}, 1));
  if (started) {
    wg_waterfall_on = 1;
    refresh_screen();
    run_until_cmds_ends(with_send({rx_input_thread, THREAD_WDSP, THREAD_TXTE, THREAD_SCRE}, 0));
  }
  // Reached after a failed start too, because the front end was opened before the threads.
  close_front_end();
  close_mode_events();
  return started;
}

// The input opened but has not delivered a block: it is stopped, and the
// user learns why the oscilloscope does not come.
bool input_delivering(int32_t input) {
  // The caller starts with mode_exit_code at -6, and 0 is the sign that data has come. 200 waits
  // of 50 ms give the input about 10 seconds; a thread that has returned or a general stop ends
  // the wait early.
  for (int32_t waits = 0; waits < 200 && mode_exit_code != 0; waits++) {
    if (kill_all_flag || thread_status[input] == THRSTAT_RETURNED) break;
    sleep_us(50000);
  }
  if (mode_exit_code == 0) return true;
  if (thread_status[input] == THRSTAT_RETURNED || kill_all_flag) {
    join_thread(input);
  } else {
    // The thread is still running here, so joining it without a stop could wait forever.
    stop_thread(input);
    clear_screen();
    show_and_wait(5, 5, "The input gives no data.", 5, 7);
  }
  // Anything but a failure code of the input returns to the main menu.
  if (mode_exit_code <= 0) mode_exit_code = 1;
  return false;
}

// The oscilloscope on the time signal of the whole passband.
void run_txtest_oscilloscope() {
  cmds_key_mode = CMDS_KEYS_OSCILLOSCOPE;
  // The buffers of the spectrum stage are freed before the parameters and sizes change under them.
  free_rx_buffers();
  clear_screen();
  // The second FFT is on only while the buffers are sized and allocated and the passband is set;
  // it is switched off again before a thread starts.
  genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  genparm[GENPARM_FIRST_BACKWARD_FFT_VERSION] = 0;
  genparm[GENPARM_SECOND_FFT_VERSION] = 0;
  genparm[GENPARM_FIRST_FFT_WINDOW] = 2;
  genparm[GENPARM_SECOND_FFT_WINDOW] = 2;
  genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 0;
  compute_rx_buffer_sizes();
  allocate_rx_buffers(1);
  set_fft1_passband();
  // -6 is the code this stage was entered with, so another value means that one of the steps above
  // has failed.
  if (mode_exit_code != -6 || kill_all_flag) return;
  genparm[GENPARM_ENABLE_SECOND_FFT] = 0;
  wg_waterfall_on = 0;
  create_mode_events();
  const int32_t input = rx_input_thread;
  // start_mode_input cannot be used here: it takes any code but 0 as a failure, and the code is
  // still -6.
  start_thread(input);
  if (input_delivering(input)) {
    bool started = true;
    for (int32_t slot : with_send({THREAD_CMDS, THREAD_POWT, THREAD_WDSP}, 0))
      if (started) started = start_mode_thread(slot);
    if (started) {
      sleep_us(50000);
      wg_waterfall_on = 0;
      refresh_screen();
      run_until_cmds_ends(with_send({THREAD_POWT, input, THREAD_WDSP}, 1));
      // Keys left over from the oscilloscope must not act on what comes next.
      drain_keys();
    }
  }
  close_mode_events();
}

}  // namespace

int32_t tune_buffer_size(int32_t block_bytes, int32_t fft1_points, int32_t frame_bytes) {
  if (block_bytes <= 0) return 0;
  // At least two FFT1 lengths and at least 9600 frames, in 64 bits so that the product cannot
  // overflow. With 4096 points, 16-byte frames and blocks of 4096 bytes, 9600 frames are 153600
  // bytes or 37.5 blocks; the result is 38 blocks, 155648 bytes. An exact multiple also gets one
  // block more.
  const int64_t frames = std::max<int64_t>(2 * int64_t{fft1_points}, 9600);
  return static_cast<int32_t>(block_bytes * (frames * frame_bytes / block_bytes + 1));
}

void run_tune_mode() {
  genparm[GENPARM_ENABLE_SECOND_FFT] = 0;
  cmds_key_mode = CMDS_KEYS_TUNE;
  compute_rx_buffer_sizes();
  if (set_up_failed()) return;
  clear_screen();
  if (!tune_input_usable()) {
    set_text_colour(14);
    write_text(10, 10, "Incorrect soundcard settings");
    write_text(5, 12, "Set Two Rx channels I/Q data, 96 kHz and 32 bit.");
    set_text_colour(7);
    write_text(13, 14, "Press any key");
    refresh_screen();
    wait_key();
    mode_exit_code = 1;
    return;
  }
  allocate_rx_buffers(1);
  if (set_up_failed()) return;
  // Needs the block size and the FFT1 size, which are known only after compute_rx_buffer_sizes.
  tune_buffer_bytes = tune_buffer_size(timf1_blockbytes, fft1_size, snd[RXAD].framesize);
  if (!tune_calibrated()) {
    show_and_wait(3, 10, "Calibrate the ORVR1 (Read z_CALIBRATE.txt)", 5, 13);
    return;
  }
  tmv_inkey = 0;
  create_mode_events();
  if (start_threads(with_send({rx_input_thread, THREAD_TUNE, THREAD_CMDS}, 1))) {
    sleep_us(50000);
    refresh_screen();
    // The input is stopped before Send and Tune, the threads started after it.
    run_until_cmds_ends(with_send({rx_input_thread, THREAD_TUNE}, 1));
  }
  close_mode_events();
}

void run_soundcard_test_mode() {
  genparm[GENPARM_ENABLE_SECOND_FFT] = 0;
  cmds_key_mode = CMDS_KEYS_ADTEST;
  compute_rx_buffer_sizes();
  if (set_up_failed()) return;
  allocate_rx_buffers(1);
  if (set_up_failed()) return;
  create_mode_events();
  if (start_threads(with_send({rx_input_thread, THREAD_CMDS, THREAD_ADTE}, 1))) {
    sleep_us(50000);
    refresh_screen();
    // Here Send is stopped before the input, unlike in the tune mode.
    run_until_cmds_ends(with_send({rx_input_thread, THREAD_ADTE}, 0));
  }
  close_mode_events();
}

void run_txtest_mode() {
  cmds_key_mode = CMDS_KEYS_TXTEST;
  // Refused before set_txtest_input, so that `ui` and `genparm` are left as they were.
  if (ui.network_flag != 0 || replay_state != 0) {
    tmverr(1158);
    return;
  }
  set_txtest_input();
  if (!run_txtest_spectrum()) return;
  // Any other code ends the mode after the spectrum.
  if (mode_exit_code != -6 || kill_all_flag) return;
  run_txtest_oscilloscope();
}
