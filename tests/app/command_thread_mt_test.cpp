// The keyboard command thread on its slot, driven through the keyboard ring:
// each key set's keys against the counters and settings they change, the
// keys of every set, the entry field, and the ways the thread ends.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_thread.h"
#include "drivers/orvel_tune.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/screen_support.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/adtest.h"
#include "graphs/coherent_graph.h"
#include "graphs/oscilloscope.h"
#include "graphs/screen_thread.h"
#include "io/raw_recording.h"
#include "io/replay.h"
#include "io/wav_files.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/spurs.h"
#include "support.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/calibration.h"
#include "wideband/calibration_menu.h"
#include "wideband/calibration_files.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft1_corrections.h"
#include "wideband/iq_calibration.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

namespace {

// An Alt combination reaches the key ring as one code, KEY_ALT_BASE plus the upper-case letter, so
// the cases can list it beside ordinary keys.
constexpr int32_t ALT_W = KEY_ALT_BASE + 'W';
constexpr int32_t ALT_Z = KEY_ALT_BASE + 'Z';

// A calibration thread as the key sets expect it: command 4 pauses it,
// command 5 restarts its collection (counted) and it runs on with 2.
// Pauses are counted as well.
std::atomic<int32_t> restarts;
// Counts entries into the pause, so a test can wait for the n-th pause to know that the n-th key
// was taken. Atomic because the body's thread counts while the test's thread reads.
std::atomic<int32_t> pauses;
void calibration_body() {
  const int32_t me = current_thread_number();
  thread_body_begin(me);
  while (!kill_all_flag) {
    const int32_t command = thread_command[me];
    if (command == THRCMD_PAUSE) {
      // The loop comes past here every millisecond or so while the pause lasts; checking the old
      // status first makes one pause count once.
      if (thread_status[me] != THRSTAT_PAUSED) pauses++;
      thread_status[me] = THRSTAT_PAUSED;
    } else if (command == 5) {
      // Counted before the command goes back to run, so whoever sees THRCMD_RUN again also sees
      // the new count.
      restarts++;
      thread_command[me] = THRCMD_RUN;
    } else if (command == THRCMD_RUN) {
      thread_status[me] = THRSTAT_RUNNING;
    } else {
      // Any other command word, THRCMD_NONE among them, ends the body, so a stop needs no case of
      // its own.
      break;
    }
    // The command word is polled, so the status follows a new command only after up to one sleep.
    // That is why the tests wait for a status instead of reading it once.
    sleep_us(1000);
  }
  thread_body_end(me);
}

// The keys act on globals, so the fixture gives each test a known start: a scratch directory,
// cleared state and an open keyboard event. It also owns the memory that some globals point into,
// and TearDown ends the threads before that memory goes.
class CommandThread : public ::testing::Test {
 protected:
  std::filesystem::path previous_dir;
  // start_body overwrites entries of the global table of thread bodies; this copy lets TearDown
  // put the program's own bodies back for the next test.
  ThreadBody saved_bodies[THREAD_COUNT];
  // Storage behind cal_response and the filter and result pointers. They are members and not
  // locals of the setup lambdas, because Cmds reads them after the setup has returned.
  std::vector<float> response;
  std::vector<float> filter_ampl, filter_corr, result_ampl, result_corr;

  void SetUp() override {
    previous_dir = std::filesystem::current_path();
    // Some keys save parameter files under relative names, such as par_wcw_bg after +, so the test
    // must run in a directory of its own.
    std::filesystem::current_path(
        make_scratch_dir(running_test_name()));
    for (int n = 0; n < THREAD_COUNT; n++) saved_bodies[n] = thread_bodies[n];
    // The wide clearing comes first and reset_state after it, since that sets start values which
    // are not zero and would be lost in the other order.
    clear_global_state();
    sleep_divisor = 10;
    create_event(EVENT_KEYBOARD);
    reset_state();
  }

  // Everything a key may change, back at its start value.
  void reset_state() {
    // A new screen for each case removes the boxes that earlier keys drew. The width of 640 also
    // enters the expected moves of the oscilloscope keys.
    make_test_screen(640, 480);
    rx_mode = MODE_WCW;
    ui = UiParams{};
    ui.rx_rf_channels = 1;
    // With all zero, AFC, Morse decoding and spur cancelling are off; a case that needs one
    // switches it on in its setup.
    genparm.fill(0);
    bg_par = BgParRecord{};
    fg_par = FgParRecord{};
    // The receive keys are the default set. A test of another set has to choose it after this
    // call, or it would be overwritten here.
    cmds_key_mode = CMDS_KEYS_RX;
    mode_exit_code = 0;
    rx_restart_count = 0;
    fft1_cross_reset_req = 0;
    spur_clear_request = 0;
    spur_add_request = 0;
    bg_filter_change_count = 0;
    for (auto& r : screen_request) r = 0;
    amplitude_margins_on = 0;
    delay_box_on = 0;
    rate_status_due = 0;
    cg_scope_inc = 1;
    // Sets the upper limit of the oscilloscope step, 8 * 1024 = 8192: from 8000 a step by 1.3
    // would give 10400 and is held at 8192.
    baseb_size = 1024;
    flat_points = 1;
    // Turns bins into Hz in the flat-part cases: 10 bins widened are (10 * 1.2 + 2) * 2.5 = 35 Hz,
    // narrowed (10 * 0.85 - 2) * 2.5 = 16.25 Hz.
    fft3_bin_hz = 2.5f;
    // -1 means that averaging is off. The sum below starts at 7, not 0, so that the F2 case can
    // see it being cleared.
    cg_average_count = -1;
    cg_level_avg_sum = 7;
    realtime_checks_off = 0;
    wideband_hold = 0;
    test_noise_level = 0;
    test_signal_level = 0;
    truncate_mask = 0;
    test_signal_on = 0;
    replay_paused = 0;
    replay_state = 0;
    raw_recording_active = 0;
    audio_recording_active = 0;
    audio_squelch_only = 0;
    mix1_channel_freq[0] = -1;
    osc_ampl_scale = 1;
    osc_time_scale = 1;
    osc_freq_scale = 500;
    osc_trigger_mode = 0;
    test_screen_paused = 0;
    test_screen_flags = 0;
    adtest_scale = 1;
    adtest_channel = 0;
    adtest_key_count = 0;
    timf2_limited = 0;
    // A ring of 4096 values, in which the Left and Right keys of the oscilloscope wrap.
    timf2_mask = 4095;
    timf2_sample_mask = 1023;
    iq_corr_segments = 8;
    iq_clear_segments_flag = 0;
    cal_xscale = 1;
    cal_yscale = 1;
    cal_display_mode = 0;
    cal_xoffset = 0;
    cal_size = 1024;
    cal_response = nullptr;
    tune_level_reference = 0;
    // Both counters start again for each case, since the checks compare them with absolute numbers
    // such as pauses == 1.
    restarts = 0;
    pauses = 0;
    // With a field open, keys would go to the field instead of the key set.
    entry_field_kind = ENTRY_NONE;
    fft1_size = 0;
    floats_per_bin = 0;
    // These may still point into the fixture's vectors from the case before, which a later case
    // resizes.
    fft1_filter_ampl = nullptr;
    fft1_filter_corr = nullptr;
  }

  void TearDown() override {
    // Threads go first, while the keyboard event they may wait on and the memory they use still
    // exist. A joined thread has THRCMD_NONE and is skipped; the pulse and tune tests leave their
    // calibration thread for this loop to stop.
    for (int32_t slot : {THREAD_CMDS, THREAD_C_IQ, THREAD_C_IN, THREAD_C_FI, THREAD_TUNE})
      if (thread_command[slot] != THRCMD_NONE) stop_thread(slot);
    for (int n = 0; n < THREAD_COUNT; n++) thread_bodies[n] = saved_bodies[n];
    close_event(EVENT_KEYBOARD);
    sleep_divisor = 1;
    clear_global_state();
    entry_field_kind = ENTRY_NONE;
    std::filesystem::current_path(previous_dir);
  }

  // RETURNED says that the body has finished but nobody has joined it yet, so join_thread must
  // still follow before the slot is used again.
  bool cmds_ended() { return thread_status[THREAD_CMDS] == THRSTAT_RETURNED; }

  // Types the keys, then X, runs Cmds and waits until it has ended.
  void run_keys(const std::vector<int32_t>& keys) {
    // All keys are in the ring before Cmds starts, which needs no timing but works only for key
    // sets that do not drain the ring after a key. The final X ends the thread, so the checks run
    // with nothing changing the state.
    type(keys);
    type({'X'});
    start_thread(THREAD_CMDS);
    ASSERT_TRUE(eventually([this] { return cmds_ended(); })) << "Cmds did not end";
    join_thread(THREAD_CMDS);
  }

  void type(const std::vector<int32_t>& keys) {
    for (int32_t key : keys) store_key(key);
  }

  // Puts calibration_body in the slot in place of the program's thread and returns once it runs,
  // so that Cmds, started afterwards, finds a running thread to pause.
  void start_body(int32_t slot) {
    thread_bodies[slot] = calibration_body;
    start_thread(slot);
    ASSERT_TRUE(eventually([slot] { return thread_status[slot] == THRSTAT_RUNNING; }));
  }

  // Reads one pixel back from the screen; 0 is the background, so it also shows that a box was
  // wiped.
  uint8_t pixel(int32_t x, int32_t y) {
    uint8_t colour = 0;
    get_box(x, y, 1, 1, &colour);
    return colour;
  }
};

// One row of a key table: setup changes the start state, keys are what is typed, and check looks
// at the result after Cmds has ended.
struct KeyCase {
  const char* name;
  std::function<void()> setup;
  std::vector<int32_t> keys;
  std::function<void()> check;
};

void run_cases(CommandThread& fixture, const std::vector<KeyCase>& cases,
               const std::function<void()>& reset, const std::function<void(const std::vector<int32_t>&)>& run) {
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: setup changes only a few values and relies on the reset for the rest, and
    // a reset after it would undo it. The reset is passed in because each test adds its own key
    // set to it.
    reset();
    c.setup();
    run(c.keys);
    c.check();
  }
}

// Each case runs a Cmds thread from start to end on a fresh state. The numbers in a case name are
// the successive values, so "0, 16, 17" is the start and the result of two keys.
TEST_F(CommandThread, ReceiveKeySet) {
  const int32_t wheel = SCREQ_BG_WHEEL_STEP;
  const int32_t parameters = SCREQ_BG_PARAMETERS;
  auto none = [] {};
  // The wheel step may go below 0 only with both of these set; the lock range is part of the
  // condition.
  auto afc_on = [] {
    genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
    genparm[GENPARM_AFC_LOCK_RANGE] = 50;
  };
  auto morse_on = [] { genparm[GENPARM_ENABLE_MORSE_DECODING] = 1; };
  // The input width changes the cycles of F7 and F9. With 32 bits the noise level jumps from 0 to
  // 16 and wraps after 48, and the mask grows to 262143 (18 ones); with 16 bits the ends are 16
  // and 1023 (10 ones). F9 shifts in a one: 1023 becomes 2047.
  auto dword = [] { ui.rx_input_mode = DWORD_INPUT; };
  std::vector<KeyCase> cases = {
      {"+ raises the wheel step, saves and asks for its redraw", [] { bg_par.mouse_wheel_step = 5; }, {'+'},
       [&] {
         EXPECT_EQ(bg_par.mouse_wheel_step, 6);
         EXPECT_EQ(screen_request[wheel], 1);
         EXPECT_TRUE(std::filesystem::exists("par_wcw_bg"));
       }},
      {"+ at 30 stays and still asks", [] { bg_par.mouse_wheel_step = 30; }, {'+'},
       [&] {
         // At the limit the value stays but the redraw is still requested.
         EXPECT_EQ(bg_par.mouse_wheel_step, 30);
         EXPECT_EQ(screen_request[wheel], 1);
       }},
      {"- at 0 without AFC stays", none, {'-'},
       [&] {
         EXPECT_EQ(bg_par.mouse_wheel_step, 0);
         EXPECT_EQ(screen_request[wheel], 1);
       }},
      {"- with AFC and a lock range goes below 0", afc_on, {'-'}, [] { EXPECT_EQ(bg_par.mouse_wheel_step, -1); }},
      {"- stops at -30", [&] { afc_on(); bg_par.mouse_wheel_step = -30; }, {'-'},
       [] { EXPECT_EQ(bg_par.mouse_wheel_step, -30); }},
      {"M cycles the arrow mode 0, 1, 2", none, {'M', 'M', 'M'},
       [&] {
         // Three presses go 0, 1, 2 and back to 0. The request word is a counter, so it holds 3
         // and not just a set flag.
         EXPECT_EQ(bg_par.arrow_mode, 0);
         EXPECT_EQ(screen_request[parameters], 3);
       }},
      {"M after 2 gives 0", [] { bg_par.arrow_mode = 1; }, {'M', 'M'}, [] { EXPECT_EQ(bg_par.arrow_mode, 0); }},
      {"A toggles the margins, clears the delay box, restarts", [] { delay_box_on = 1; }, {'A'},
       [] {
         EXPECT_EQ(amplitude_margins_on, 1);
         EXPECT_EQ(delay_box_on, 0);
         EXPECT_EQ(rx_restart_count, 1);
       }},
      {"T toggles the delay box with the figures due at once", none, {'T'},
       [] {
         EXPECT_EQ(delay_box_on, 1);
         // The reset left 0 here, so a value above 0 shows that the key wrote it, and one not
         // after the present time makes the figures due already.
         EXPECT_GT(rate_status_due, 0);
         EXPECT_LE(rate_status_due, current_time());
         EXPECT_EQ(rx_restart_count, 1);
       }},
      {"T twice", none, {'T', 'T'},
       [] {
         // Switching off restarts the averages just as switching on does, hence two restarts.
         EXPECT_EQ(delay_box_on, 0);
         EXPECT_EQ(rx_restart_count, 2);
       }},
      {"C without AFC", none, {'C'}, [] { EXPECT_EQ(spur_clear_request, 0); }},
      {"C with AFC", [] { genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 2; }, {'C'},
       [] { EXPECT_EQ(spur_clear_request, 1); }},
      {"E with AFC 1 and spurs", [] {
         // E needs AFC mode 1 exactly and room for at least one spur; the two cases after this one
         // each break one of these conditions.
         genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
         genparm[GENPARM_MAX_SPURS] = 4;
       }, {'E'}, [] { EXPECT_EQ(spur_add_request, 1); }},
      {"E with AFC 2", [] {
         genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 2;
         genparm[GENPARM_MAX_SPURS] = 4;
       }, {'E'}, [] { EXPECT_EQ(spur_add_request, 0); }},
      {"E without spurs to cancel", [] { genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1; }, {'E'},
       [] { EXPECT_EQ(spur_add_request, 0); }},
      {"R stores the listening frequency", [] { mix1_channel_freq[0] = 1234.5f; }, {'R'},
       [] {
         // 1234.5 has an exact float value, so going from float to double loses nothing and the
         // exact comparison holds.
         EXPECT_DOUBLE_EQ(fg_par.tune_freq, 1234.5);
         EXPECT_TRUE(std::filesystem::exists("par_wcw_fg"));
       }},
      {"S stops a recording when the direction is set", [] {
         fg_par.direction = -1;
         raw_recording_active = 1;
       }, {'S'}, [] { EXPECT_EQ(raw_recording_active, 0); }},
      {"S does nothing without a direction", [] { raw_recording_active = 1; }, {'S'},
       [] { EXPECT_EQ(raw_recording_active, 1); }},
      // The file name prompt takes Enter: no recording.
      {"W: a failed start reads as off", [] {
         // Both start values differ from what is expected, so the check sees W itself write them.
         // The 10 after W is Enter, the answer to the prompt.
         audio_recording_active = -1;
         audio_squelch_only = 1;
       }, {'W', 10},
       [] {
         EXPECT_EQ(audio_recording_active, 0);
         EXPECT_EQ(audio_squelch_only, 0);
       }},
      {"Alt+W records only with the squelch open", none, {ALT_W, 10},
       [] {
         // The squelch choice stays set although no recording came about; W is the key that clears
         // it again.
         EXPECT_EQ(audio_squelch_only, 1);
         EXPECT_EQ(audio_recording_active, 0);
       }},
      {"Up with Morse: the oscilloscope step by 1.3", [&] { morse_on(); cg_scope_inc = 10; }, {KEY_UP},
       [] { EXPECT_EQ(cg_scope_inc, 13); }},
      {"Up with Morse: a step of 1 still grows", morse_on, {KEY_UP}, [] { EXPECT_EQ(cg_scope_inc, 2); }},
      {"Up with Morse: at most 8 baseband rings", [&] { morse_on(); cg_scope_inc = 8000; }, {KEY_UP},
       [] { EXPECT_EQ(cg_scope_inc, 8 * 1024); }},
      {"Down with Morse", [&] { morse_on(); cg_scope_inc = 13; }, {KEY_DOWN}, [] { EXPECT_EQ(cg_scope_inc, 10); }},
      {"Down with Morse stays at least 1", morse_on, {KEY_DOWN}, [] { EXPECT_EQ(cg_scope_inc, 1); }},
      {"Up without Morse widens the flat part", [] { flat_points = 10; }, {KEY_UP},
       [] {
         EXPECT_FLOAT_EQ(bg_par.filter_flat, (10 * 1.2f + 2) * 2.5f);
         EXPECT_EQ(bg_filter_change_count, 1);
       }},
      {"Down without Morse narrows it", [] { flat_points = 10; }, {KEY_DOWN},
       [] {
         EXPECT_FLOAT_EQ(bg_par.filter_flat, (10 * 0.85f - 2) * 2.5f);
         EXPECT_EQ(bg_filter_change_count, 1);
       }},
      {"Down without Morse at one bin", none, {KEY_DOWN}, [] { EXPECT_EQ(bg_filter_change_count, 0); }},
      {"F2 switches the level averaging on", none, {KEY_F2},
       [] {
         EXPECT_EQ(cg_average_count, 0);
         EXPECT_EQ(cg_level_avg_sum, 0);
       }},
      {"F2 switches it off", [] { cg_average_count = 3; }, {KEY_F2}, [] { EXPECT_EQ(cg_average_count, -1); }},
      {"F3 with its box", none, {KEY_F3},
       [this] {
         EXPECT_EQ(realtime_checks_off, 1);
         // Each switch has its own box in the top row: F3 at x = 2, Shift+F3 at 10 and F5 at 18,
         // each in its own colour.
         EXPECT_EQ(pixel(2, 2), 12);
       }},
      {"F3 twice clears the box", none, {KEY_F3, KEY_F3},
       [this] {
         EXPECT_EQ(realtime_checks_off, 0);
         EXPECT_EQ(pixel(2, 2), 0);
       }},
      {"F5 with its box", none, {KEY_F5},
       [this] {
         EXPECT_EQ(wideband_hold, 1);
         EXPECT_EQ(pixel(18, 2), 13);
       }},
      {"Shift+F3 pauses a replay, with its box", none, {KEY_SHIFT_F3},
       [this] {
         EXPECT_EQ(replay_paused, 1);
         EXPECT_EQ(pixel(10, 2), 14);
       }},
      {"F7, 16-bit input: 0, 1", none, {KEY_F7}, [] { EXPECT_EQ(test_noise_level, 1); }},
      {"F7, 16-bit input: 16, 0", [] { test_noise_level = 16; }, {KEY_F7}, [] { EXPECT_EQ(test_noise_level, 0); }},
      {"F7, 32-bit input: 0, 16, 17", dword, {KEY_F7, KEY_F7}, [] { EXPECT_EQ(test_noise_level, 17); }},
      {"F7, 32-bit input: 48, 0", [&] { dword(); test_noise_level = 48; }, {KEY_F7},
       [] { EXPECT_EQ(test_noise_level, 0); }},
      {"F8: 3, 4", [] { test_signal_level = 3; }, {KEY_F8}, [] { EXPECT_EQ(test_signal_level, 4); }},
      {"F8: 12, 0", [] { test_signal_level = 12; }, {KEY_F8}, [] { EXPECT_EQ(test_signal_level, 0); }},
      {"F9, 16-bit input: 0, 1, 3", none, {KEY_F9, KEY_F9}, [] { EXPECT_EQ(truncate_mask, 3); }},
      {"F9, 16-bit input: 1023, 0", [] { truncate_mask = 1023; }, {KEY_F9}, [] { EXPECT_EQ(truncate_mask, 0); }},
      {"F9, 32-bit input: 1023, 2047", [&] { dword(); truncate_mask = 1023; }, {KEY_F9},
       [] { EXPECT_EQ(truncate_mask, 2047); }},
      {"F9, 32-bit input: 262143, 0", [&] { dword(); truncate_mask = 262143; }, {KEY_F9},
       [] { EXPECT_EQ(truncate_mask, 0); }},
      {"F11 toggles the test signal", none, {KEY_F11}, [] { EXPECT_EQ(test_signal_on, 1); }},
      {"Z restarts the averages", none, {'Z'}, [] { EXPECT_EQ(rx_restart_count, 1); }},
      {"Alt+Z restarts the cross sums", none, {ALT_Z}, [] { EXPECT_EQ(fft1_cross_reset_req, 1); }},
      {"lower-case letters are commands too", none, {'z', 'a'},
       [] {
         // Two restarts: one from z and one from a, which restarts the averages when it toggles
         // the margins.
         EXPECT_EQ(rx_restart_count, 2);
         EXPECT_EQ(amplitude_margins_on, 1);
       }},
  };
  run_cases(*this, cases, [this] { reset_state(); }, [this](const std::vector<int32_t>& keys) { run_keys(keys); });
}

TEST_F(CommandThread, KeysOfNoKeySetChangeNothing) {
  // These keys must neither act nor hold up the ring, since the X typed after them still has to
  // end the thread.
  run_keys({'K', 'O', '7', KEY_HOME, KEY_F12});
  EXPECT_EQ(rx_restart_count, 0);
  for (auto& r : screen_request) EXPECT_EQ(r, 0);
  EXPECT_EQ(bg_par.mouse_wheel_step, 0);
}

TEST_F(CommandThread, EveryKeySetHasTheGlobalKeys) {
  // 99 lies far outside the run of 0 to 7, to show that the global keys do not depend on the set
  // being a known one.
  for (int32_t set : {0, 1, 2, 3, 4, 5, 6, 7, 99}) {
    SCOPED_TRACE(set);
    cmds_key_mode = set;
    rx_restart_count = 0;
    fft1_cross_reset_req = 0;
    // In sets 4 and 5 a key drains the ring, so Z and Alt+Z come one by one.
    type({'Z'});
    start_thread(THREAD_CMDS);
    // Waiting for the effect proves that Z was taken before Alt+Z is typed; typed earlier, Alt+Z
    // could be drained with it.
    ASSERT_TRUE(eventually([] { return rx_restart_count == 1; }));
    type({ALT_Z});
    ASSERT_TRUE(eventually([] { return fft1_cross_reset_req == 1; }));
    type({'X'});
    ASSERT_TRUE(eventually([this] { return cmds_ended(); }));
    join_thread(THREAD_CMDS);
    // The join clears the command word, which frees the slot for the next round of the loop.
    EXPECT_EQ(thread_command[THREAD_CMDS], THRCMD_NONE);
  }
}

TEST_F(CommandThread, XWaitsForTheMouseActionToEnd) {
  // A value other than -1 stands for a mouse press that another thread is still serving.
  pending_mouse_command = WINDOW_BG;
  type({'X'});
  start_thread(THREAD_CMDS);
  // Here the wait is meant to time out, so this line takes its full 200 ms when all is well.
  EXPECT_FALSE(eventually([this] { return cmds_ended(); }, 200)) << "ended while the press was served";
  // The serving thread's end of the press.
  pending_mouse_command = -1;
  mouse_left_state = 0;
  ASSERT_TRUE(eventually([this] { return cmds_ended(); }));
  join_thread(THREAD_CMDS);
}

TEST_F(CommandThread, EntryFields) {
  // A numeric field takes digits; X still ends the mode, and Z is used up.
  entry_field_kind = ENTRY_INTEGER;
  // The position only has to lie within the 640 by 480 screen; the width is the number of
  // characters the field shows.
  entry_field_x = 100;
  entry_field_y = 100;
  entry_field_width = 5;
  draw_entry_field();
  run_keys({'4', 'Z', '2'});
  EXPECT_EQ(entry_field_count, 2);
  EXPECT_EQ(std::string(entry_field_text, 2), "42");
  // Z acted as a command between the two digits, so it restarted the averages once and left no
  // character in the field.
  EXPECT_EQ(rx_restart_count, 1);

  // In a text field X, Z and the letters of the key set are text.
  entry_field_kind = ENTRY_TEXT;
  entry_field_width = 8;
  // The first field left two characters, yet 3 are expected below, so the new field has to start
  // empty.
  draw_entry_field();
  type({'X', 'Z', 'A'});
  start_thread(THREAD_CMDS);
  // An empty ring says only that the last key was taken, not that it was acted on; the sleep that
  // follows gives it time to do so before the check that nothing ended.
  ASSERT_TRUE(eventually([] { return key_ring_rd == key_ring_wr; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(cmds_ended()) << "X ended the mode";
  // X is text here and cannot end the thread, so it is stopped from outside.
  stop_thread(THREAD_CMDS);
  EXPECT_EQ(entry_field_count, 3);
  EXPECT_EQ(std::string(entry_field_text, 3), "XZA");
  // Still 1 from the numeric field: this time Z went into the text and restarted nothing.
  EXPECT_EQ(rx_restart_count, 1);
  EXPECT_EQ(amplitude_margins_on, 0);
}

// Stopping Cmds while it waits for a key ends it at once, and the key it
// took last is not acted on again.
TEST_F(CommandThread, StopWhileWaitingForAKey) {
  // Stands for the key taken last. If the stopped thread acted on it once more, the restart count
  // would become 1.
  tmv_inkey = 'Z';
  start_thread(THREAD_CMDS);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_CMDS] == THRSTAT_RUNNING; }));
  std::atomic<bool> stopped{false};
  // The stop runs in a thread of its own because it could block; the test can then measure the
  // time and report a failure instead of hanging.
  std::thread stopper([&] {
    stop_thread(THREAD_CMDS);
    stopped = true;
  });
  bool in_time = eventually([&] { return stopped.load(); }, 2000);
  if (!in_time) store_key('K');  // let a thread with the old wait go
  // Joined before the checks, because the lambda refers to locals and a std::thread destroyed
  // while joinable ends the program.
  stopper.join();
  EXPECT_TRUE(in_time) << "the stop waited for a key";
  EXPECT_EQ(rx_restart_count, 0);
  EXPECT_EQ(thread_status[THREAD_CMDS], THRSTAT_NONE);
}

TEST_F(CommandThread, StopOfEverythingWaitsForTheClearedCommand) {
  start_thread(THREAD_CMDS);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_CMDS] == THRSTAT_RUNNING; }));
  kill_all_flag = 1;
  // The flag is set first: a thread woken before it would find nothing to do and wait again.
  wake_event_waiters();
  ASSERT_TRUE(eventually([this] { return cmds_ended(); }));
  // It waits for the stop of everything to clear its command word.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The status already says RETURNED while the command still reads RUN, so the end of the body and
  // the release of the slot are two separate steps.
  EXPECT_EQ(thread_command[THREAD_CMDS], THRCMD_RUN);
  // By hand, the steps of a stop: the cleared word lets the thread finish, then it is joined, then
  // the slot is marked free. A join before the clearing would not return.
  thread_command[THREAD_CMDS] = THRCMD_NONE;
  platform::thread_join(thread_handles[THREAD_CMDS]);
  thread_status[THREAD_CMDS] = THRSTAT_NONE;
}

TEST_F(CommandThread, TxTestKeySet) {
  cmds_key_mode = CMDS_KEYS_TXTEST;
  // No X here: F4 itself ends the mode and leaves its exit code. A belongs to the receive set and
  // must do nothing, while Z is global and still counts.
  type({'A', 'Z', KEY_F4});
  start_thread(THREAD_CMDS);
  ASSERT_TRUE(eventually([this] { return cmds_ended(); }));
  join_thread(THREAD_CMDS);
  EXPECT_EQ(mode_exit_code, -6);
  EXPECT_EQ(rx_restart_count, 1);
  EXPECT_EQ(amplitude_margins_on, 0);
}

// Plus and Up double while minus and Down multiply by 0.5555556, which is 1 / 1.8, so the pair
// does not cancel: 1 goes to 2 and then to about 1.11.
TEST_F(CommandThread, OscilloscopeKeySet) {
  auto none = [] {};
  std::vector<KeyCase> cases = {
      {"+", none, {'+'}, [] { EXPECT_FLOAT_EQ(osc_ampl_scale, 2); }},
      {"-", none, {'-'}, [] { EXPECT_FLOAT_EQ(osc_ampl_scale, 0.5555556f); }},
      {"D at 1 stays 1", none, {'D'}, [] { EXPECT_EQ(osc_time_scale, 1); }},
      {"D from 4", [] { osc_time_scale = 4; }, {'D'}, [] { EXPECT_EQ(osc_time_scale, 3); }},
      {"D from 10", [] { osc_time_scale = 10; }, {'D'}, [] { EXPECT_EQ(osc_time_scale, 6); }},
      {"I from 4 and 5", [] { osc_time_scale = 4; }, {'I', 'I'}, [] { EXPECT_EQ(osc_time_scale, 10); }},
      {"I at most the ring / 16", [] { osc_time_scale = 40; }, {'I'}, [] { EXPECT_EQ(osc_time_scale, 63); }},
      {"L", none, {'L'}, [] { EXPECT_EQ(test_screen_flags, 1); }},
      {"W", none, {'W'}, [] { EXPECT_EQ(test_screen_flags, 2); }},
      {"M cycles 0..3", [] { osc_trigger_mode = 2; }, {'M', 'M'}, [] { EXPECT_EQ(osc_trigger_mode, 0); }},
      {"P", none, {'P'}, [] { EXPECT_EQ(test_screen_paused, 1); }},
      {"R", [] { test_screen_paused = 1; }, {'R'}, [] { EXPECT_EQ(test_screen_paused, 0); }},
      {"Up", none, {KEY_UP}, [] { EXPECT_FLOAT_EQ(osc_freq_scale, 1000); }},
      {"Down", none, {KEY_DOWN}, [] { EXPECT_FLOAT_EQ(osc_freq_scale, 500 * 0.5555556f); }},
      {"Right moves back a quarter screen", [] { osc_time_scale = 3; }, {KEY_RIGHT},
       [] { EXPECT_EQ(timf2_limited, 4096 - 3 * 640 / 4); }},
      {"Left moves on a fifth", [] {
         // A fifth of the screen at time scale 3 is 3 * 640 / 5 = 384. From 4000 that gives 4384,
         // which wraps in the ring to 288. The Right case starts at 0 and wraps the other way, to
         // 4096 - 480 = 3616.
         osc_time_scale = 3;
         timf2_limited = 4000;
       }, {KEY_LEFT}, [] { EXPECT_EQ(timf2_limited, (4000 + 3 * 640 / 5) & 4095); }},
  };
  run_cases(*this, cases,
            [this] {
              reset_state();
              cmds_key_mode = CMDS_KEYS_OSCILLOSCOPE;
            },
            [this](const std::vector<int32_t>& keys) { run_keys(keys); });
}

// At the float limits the key refuses the step rather than clamping: 1.6e38 is left alone instead
// of going to 3.2e38, just below the largest float. The X that ends each case is not counted in
// adtest_key_count.
TEST_F(CommandThread, AdTestKeySet) {
  auto none = [] {};
  std::vector<KeyCase> cases = {
      {"every key counts", none, {'K', '+', 'Q'}, [] { EXPECT_EQ(adtest_key_count, 3); }},
      {"+", none, {'+'}, [] { EXPECT_DOUBLE_EQ(adtest_scale, 2); }},
      {"+ at the float limit", [] { adtest_scale = 1.6e38; }, {'+'}, [] { EXPECT_DOUBLE_EQ(adtest_scale, 1.6e38); }},
      {"-", none, {'-'}, [] { EXPECT_DOUBLE_EQ(adtest_scale, 0.5); }},
      {"- at the float limit", [] { adtest_scale = 6e-39; }, {'-'}, [] { EXPECT_DOUBLE_EQ(adtest_scale, 6e-39); }},
      {"C with one channel", none, {'C'}, [] { EXPECT_EQ(adtest_channel, 0); }},
      {"C with two", [] { ui.rx_rf_channels = 2; }, {'C'}, [] { EXPECT_EQ(adtest_channel, 1); }},
      {"P", none, {'P'}, [] { EXPECT_EQ(test_screen_paused, 1); }},
      {"R", [] { test_screen_paused = 1; }, {'R'}, [] { EXPECT_EQ(test_screen_paused, 0); }},
      {"W", none, {'W', 'W', 'W'}, [] { EXPECT_EQ(test_screen_flags, 1); }},
  };
  run_cases(*this, cases,
            [this] {
              reset_state();
              // Chosen after reset_state, which puts the receive keys back.
              cmds_key_mode = CMDS_KEYS_ADTEST;
            },
            [this](const std::vector<int32_t>& keys) { run_keys(keys); });
}

// The key sets whose thread is paused around a key and whose ring is
// drained after it: one key at a time, each once it was taken.
TEST_F(CommandThread, IqCalibrationKeySet) {
  auto none = [] {};
  std::vector<KeyCase> cases = {
      {"+", none, {'+'},
       [] {
         // Segments double or halve from 8. A new number of segments also asks for the collected
         // ones to be cleared.
         EXPECT_EQ(iq_corr_segments, 16);
         EXPECT_EQ(iq_clear_segments_flag, 1);
       }},
      {"-", none, {'-'}, [] { EXPECT_EQ(iq_corr_segments, 4); }},
      {"C clears the correction", [] { iq_corr_ram_state = 0; }, {'C'},
       [] {
         EXPECT_EQ(iq_corr_ram_state, 1);
         EXPECT_EQ(iq_clear_segments_flag, 1);
       }},
      // No segment is complete: the update leaves everything as it was.
      {"U",
       [] {
         // Static, so that it is zero throughout and outlives the setup; Cmds reads it through the
         // pointer later.
         static int32_t no_measurements[IQ_SEGMENT_ENTRIES];
         iq_segment_status = no_measurements;
       },
       {'U'},
       [] {
         EXPECT_EQ(iq_clear_segments_flag, 1);
         // The pointer is taken back here because reset_state does not touch it.
         iq_segment_status = nullptr;
       }},
      {"another key", [] { iq_clear_segments_flag = 1; }, {'K'}, [] { EXPECT_EQ(iq_clear_segments_flag, 0); }},
      {"keys typed meanwhile are dropped", none, {'+', '+', '+'}, [] { EXPECT_EQ(iq_corr_segments, 16); }},
  };
  auto run = [this](const std::vector<int32_t>& keys) {
    start_body(THREAD_C_IQ);
    // All keys of the case are in the ring before Cmds starts, so with three plus signs the first
    // is acted on and the drain drops the others: 8 becomes 16, not 64.
    type(keys);
    start_thread(THREAD_CMDS);
    // Resumed after the drain: an X typed now is not dropped.
    ASSERT_TRUE(eventually([] { return pauses == 1 && thread_command[THREAD_C_IQ] == THRCMD_RUN; }));
    type({'X'});
    ASSERT_TRUE(eventually([this] { return cmds_ended(); }));
    join_thread(THREAD_CMDS);
    // The command word changes first and the status follows at the thread's next poll, so this has
    // to wait too.
    EXPECT_TRUE(eventually([] { return thread_status[THREAD_C_IQ] == THRSTAT_RUNNING; }));
    stop_thread(THREAD_C_IQ);
  };
  run_cases(*this, cases,
            [this] {
              reset_state();
              cmds_key_mode = CMDS_KEYS_IQ_CALIBRATION;
            },
            run);
}

TEST_F(CommandThread, PulseAdjustKeySet) {
  cmds_key_mode = CMDS_KEYS_PULSE_ADJUST;
  start_body(THREAD_C_IN);
  start_thread(THREAD_CMDS);
  int32_t typed = 0;
  for (int32_t key : {'+', '+', '-', 'E', 'C', 'C'}) {
    type({key});
    typed++;
    // Running again before the next key, so that every key pauses it anew.
    ASSERT_TRUE(eventually([typed] { return pauses == typed && thread_status[THREAD_C_IN] == THRSTAT_RUNNING; }));
  }
  // Traced from 1: plus, plus and minus give 2, 4, 2; E, C and C give 2, 1, 0.5.
  EXPECT_FLOAT_EQ(cal_yscale, 2);
  EXPECT_FLOAT_EQ(cal_xscale, 0.5f);
  // Enter goes on to the filter calibration with C_in still paused.
  type({10});
  ASSERT_TRUE(eventually([this] { return cmds_ended(); }));
  join_thread(THREAD_CMDS);
  EXPECT_EQ(cmds_key_mode, CMDS_KEYS_FILTER_CALIBRATION);
  EXPECT_EQ(thread_status[THREAD_C_IN], THRSTAT_PAUSED);
}

TEST_F(CommandThread, FilterCalibrationKeySet) {
  // A negative first value marks a response that was not measured yet, which the last case hands
  // to U.
  response = {-1, 0};
  auto none = [] {};
  std::vector<KeyCase> cases = {
      {"+ and E, collection going on", none, {'+', 'E'},
       [] {
         EXPECT_FLOAT_EQ(cal_yscale, 2);
         EXPECT_FLOAT_EQ(cal_xscale, 2);
         EXPECT_EQ(restarts, 0);
       }},
      {"- and C", none, {'-', 'C'},
       [] {
         EXPECT_FLOAT_EQ(cal_yscale, 0.5f);
         EXPECT_FLOAT_EQ(cal_xscale, 0.5f);
       }},
      {"T cycles the display 0, 1", none, {'T', 'T', 'T'}, [] { EXPECT_EQ(cal_display_mode, 1); }},
      {"A: default correction, collection restarted", [this] {
         // Set beforehand so that the check can see A clear bit 0. Likewise the amplitudes start
         // at 0.5, so the 1 found later must come from the default correction.
         corr_flags = 1;
         // 16 bins of two floats make the 32 values of the correction arrays; both sizes are 16 =
         // 2 to the power 4, so calibration and fft1 agree.
         fft1_size = 16;
         floats_per_bin = 2;
         filter_ampl.assign(16, 0.5f);
         filter_corr.assign(32, 0);
         fft1_filter_ampl = filter_ampl.data();
         fft1_filter_corr = filter_corr.data();
         // The result at the calibration size gets the cleared correction.
         fft1_n = 4;
         cal_size = 16;
         cal_n = 4;
         result_ampl.assign(16, 0);
         result_corr.assign(32, 0);
         cal_result_ampl = result_ampl.data();
         cal_result_corr = result_corr.data();
       }, {'A'},
       [this] {
         EXPECT_EQ(corr_flags & 1, 0);
         // Bin 8 is the middle one of 16. The result array is compared with a tolerance because it
         // is computed from the correction.
         EXPECT_EQ(filter_ampl[8], 1);
         EXPECT_NEAR(result_ampl[8], 1, 1e-6);
         EXPECT_EQ(restarts, 1);
       }},
      {"Right and Left shift the graph", none, {KEY_RIGHT, KEY_RIGHT, KEY_LEFT},
       [] { EXPECT_EQ(cal_xoffset, -101); }},  // -102, -204, -101: each step truncated
      {"U without a measured response lets it go on", [this] { cal_response = response.data(); }, {'U'},
       [] { EXPECT_EQ(restarts, 0); }},
  };
  auto run = [this](const std::vector<int32_t>& keys) {
    start_body(THREAD_C_FI);
    run_keys(keys);
    // Every key in these cases, A included, lets the collection go on, so the thread must still
    // run after Cmds has ended.
    EXPECT_EQ(thread_status[THREAD_C_FI], THRSTAT_RUNNING);
    stop_thread(THREAD_C_FI);
  };
  run_cases(*this, cases,
            [this] {
              reset_state();
              cmds_key_mode = CMDS_KEYS_FILTER_CALIBRATION;
            },
            run);

  // U with a response and the editor left without a new correction (X):
  // C_fi is stopped and Cmds ends.
  reset_state();
  cmds_key_mode = CMDS_KEYS_FILTER_CALIBRATION;
  // Both sizes again agree, now 256 = 2 to the power 8, with two floats per bin and hence 512
  // values in each complex array.
  fft1_size = cal_size = 256;
  fft1_n = cal_n = 8;
  floats_per_bin = 2;
  filter_ampl.assign(256, 1);
  filter_corr.assign(512, 0);
  // Sets only the real parts, at the even places, so each bin holds 1 + 0i, a correction that
  // changes nothing.
  for (int32_t b = 0; b < 256; b++) filter_corr[2 * b] = 1;
  result_ampl.assign(256, 0);
  result_corr.assign(512, 0);
  fft1_filter_ampl = filter_ampl.data();
  fft1_filter_corr = filter_corr.data();
  cal_result_ampl = result_ampl.data();
  cal_result_corr = result_corr.data();
  // No longer negative at the front, so U takes the response as measured and opens the editor.
  response.assign(512, 0.5f);
  cal_response = response.data();
  std::vector<float> raw(512), preview(512), desired(512);
  // The editor works in these global buffers. They are locals of this test, so the pointers are
  // cleared at its end; cal_response points to a fixture member and can stay.
  pulse_cut = raw.data();
  pulse_spectrum_smooth = preview.data();
  cal_sums = desired.data();
  std::vector<int16_t> traces(8 * screen_width);
  cal_trace_coords = traces.data();
  start_body(THREAD_C_FI);
  // The X is read by the editor and leaves it; no second X is needed for Cmds to end.
  type({'U', 'X'});
  start_thread(THREAD_CMDS);
  ASSERT_TRUE(eventually([this] { return cmds_ended(); }));
  join_thread(THREAD_CMDS);
  // Stopped and joined, not merely paused as in the cases above: U gives the slot up before the
  // editor starts.
  EXPECT_EQ(thread_command[THREAD_C_FI], THRCMD_NONE);
  EXPECT_EQ(thread_status[THREAD_C_FI], THRSTAT_NONE);
  EXPECT_EQ(corr_flags & 1, 0);
  cal_trace_coords = nullptr;
  pulse_cut = pulse_spectrum_smooth = cal_sums = nullptr;
}

TEST_F(CommandThread, TuneKeySet) {
  cmds_key_mode = CMDS_KEYS_TUNE;
  // Without the Tune thread the keys do nothing.
  run_keys({'+'});
  EXPECT_EQ(tune_level_reference, 0);
  start_body(THREAD_TUNE);
  // The keys can be typed together, because this set does not drain the ring. Plus lowers the
  // reference by 100 and minus raises it: 0, -100, -200, -100, and K changes nothing.
  run_keys({'+', '+', '-', 'K'});
  EXPECT_EQ(tune_level_reference, -100);
  // Left running on purpose; TearDown stops it.
  EXPECT_EQ(thread_status[THREAD_TUNE], THRSTAT_RUNNING);
}

}  // namespace
