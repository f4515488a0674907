// The runners of the tune, sound-card test and TX test modes on a thread
// of their own, as the main menu runs them: the threads they start and stop
// and in what order, their refusals, the TX test's analysis on a two-tone
// input, and an input that opens but gives no data.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/command_thread.h"
#include "app/main_menu.h"
#include "app/other_modes.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "frame/screen_support.h"
#include "io/replay.h"
#include "screen_reading.h"
#include "support.h"
#include "thread_log.h"
#include "synthetic_input.h"
#include "tx/txtest.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// A worker that only follows the protocol.
void protocol_body() {
  // The same body serves seven slots, so it asks for its own number; the log entries and the
  // protocol calls then name the right slot.
  const int32_t me = current_thread_number();
  log_event('+', me);
  thread_body_begin(me);
  while (thread_body_running(me)) sleep_us(2000);
  // Logged before thread_body_end, so the entry is already there when the slot is given up and a
  // test reads the log.
  log_event('-', me);
  thread_body_end(me);
}

// The input: it has opened its device when it clears the exit code, as the
// sound-card input does, and then delivers synthetic blocks.
SyntheticSignal input_signal;
// input_signal is handed over when this thread starts, so a test must set its tones and noise
// before it starts the runner. The signal is set up before the exit code is cleared, because
// clearing it announces an open device.
void synthetic_input() {
  const int32_t me = current_thread_number();
  log_event('+', me);
  set_synthetic_input(input_signal, SyntheticPacing::real_time, 16);
  mode_exit_code = 0;
  run_synthetic_input_thread();
  log_event('-', me);
}

// An input that opened but delivers nothing and never says it is ready.
void silent_input() {
  // It still polls its slot every 2 ms, so a stop command ends it although no sample ever comes.
  const int32_t me = current_thread_number();
  log_event('+', me);
  thread_body_begin(me);
  while (thread_body_running(me)) sleep_us(2000);
  log_event('-', me);
  thread_body_end(me);
}

using Tags = std::vector<std::string>;

// The runner has its own std::thread while the test thread plays the operator: it stores keys,
// polls flags with a time limit and reads the frame buffer. Thread bodies are swapped in the
// global table, so SetUp and TearDown must bracket each test.
class OtherModes : public ::testing::Test {
 protected:
  std::filesystem::path previous_dir;
  ThreadBody saved_bodies[THREAD_COUNT];
  std::thread runner;
  // Atomic because the runner thread sets it while the test thread polls it.
  std::atomic<bool> runner_done{false};

  void SetUp() override {
    start_clock();
    previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(
        make_scratch_dir(running_test_name()));
    // Both copies are taken before the table is overwritten below; TearDown restores the table
    // from saved_bodies.
    for (int n = 0; n < THREAD_COUNT; n++) saved_bodies[n] = program_bodies[n] = thread_bodies[n];
    clear_global_state();
    make_test_screen(800, 600);
    create_event(EVENT_KEYBOARD);
    create_event(EVENT_SYS);
    start_thread(THREAD_SYS);
    clear_thread_log();
    input_signal = SyntheticSignal{};
    input_signal.tones = {{3000, 2000}};
    input_signal.noise_rms = 30;
    // The command thread runs more than the bare protocol, because the tests steer the runner with
    // stored keys and protocol_body reads none.
    thread_bodies[THREAD_CMDS] = logged_program_body;
    for (int32_t slot : {THREAD_WDSP, THREAD_SCRE, THREAD_TXTE, THREAD_POWT, THREAD_ADTE, THREAD_TUNE, THREAD_SEND})
      thread_bodies[slot] = protocol_body;
    thread_bodies[THREAD_RXAD] = synthetic_input;
    set_mode(MODE_TXTEST, IQ_DATA, 1, 48000);
  }

  // Tests call this again for each case, so it resets the flags that the runner of the previous
  // case left behind.
  void set_mode(int32_t mode, int32_t input_mode, int32_t rf, int32_t rate) {
    reset_mode_ui(input_mode, rf, rate);
    ui.max_dma_rate = 1000;
    rx_mode = mode;
    use_mode_defaults(mode);
    // Set after use_mode_defaults, so that this value stands whatever the defaults of the mode
    // are.
    genparm[GENPARM_FIRST_FFT_THREADS] = 0;
    no_of_processors = 2;
    rx_input_thread = THREAD_RXAD;
    tx_in_mode = 0;
    replay_state = 0;
    mode_exit_code = 0;
    // A test waits for this to become 1; a value left from an earlier run would end that wait too
    // soon.
    mode_threads_started = 0;
  }

  // The runner is still joinable here only when a failed assertion left the test before ended().
  // It must be joined, since destroying a joinable std::thread terminates the program, and joined
  // before the buffers and events it uses go away.
  void TearDown() override {
    if (runner.joinable()) {
      kill_all_flag = 1;
      wake_event_waiters();
      runner.join();
    }
    free_rx_buffers();
    stop_thread(THREAD_SYS);
    for (int n = 0; n < THREAD_COUNT; n++) thread_bodies[n] = saved_bodies[n];
    close_event(EVENT_KEYBOARD);
    close_event(EVENT_SYS);
    close_event(EVENT_KILL);
    clear_global_state();
    std::filesystem::current_path(previous_dir);
  }

  // Each start needs an ended() before the next one: assigning to a std::thread that is still
  // joinable terminates the program. The flag is cleared first, or ended() could see the result of
  // the previous run.
  void start(void (*run)()) {
    runner_done = false;
    runner = std::thread([this, run] {
      run();
      runner_done = true;
    });
  }

  // Joins in either case. After a timeout it raises the kill flag and wakes the waiters so that
  // the join can return, but still reports false, because the runner did not end by itself.
  bool ended(int limit_ms = 20000) {
    const bool done = eventually([this] { return runner_done.load(); }, limit_ms);
    if (!done) {
      kill_all_flag = 1;
      wake_event_waiters();
    }
    runner.join();
    return done;
  }

  static bool screen_shows(const std::string& text) {
    return joined_lines(text_lines(frame_buffer_picture())).find(text) != std::string::npos;
  }

  // The system thread is left out because the fixture keeps it running until TearDown. A slot
  // counts as free only when both its command and its status are back to none.
  static bool all_slots_free() {
    for (int n = 0; n < THREAD_COUNT; n++)
      if (n != THREAD_SYS && (thread_command[n] != THRCMD_NONE || thread_status[n] != THRSTAT_NONE)) return false;
    return true;
  }
};

TEST_F(OtherModes, ThreadsStartAndStopInTheirOrder) {
  struct Case {
    const char* name;
    void (*run)();
    // Each key ends one set of threads. With F4 and then X, F4 stops the first set, the runner
    // starts RxAD, Cmds, PowT and Wdsp, and X stops those.
    std::vector<int32_t> keys;
    Tags started;
    Tags stopped;  // after Cmds
  };
  const Case cases[] = {
      {"sound-card test", run_soundcard_test_mode, {'X'}, {"RxAD", "Cmds", "ADte"}, {"RxAD", "ADte"}},
      {"TX test", run_txtest_mode, {'X'}, {"RxAD", "Cmds", "TxTe", "Wdsp", "Scre"}, {"RxAD", "Wdsp", "TxTe", "Scre"}},
      {"TX test, both phases",
       run_txtest_mode,
       {KEY_F4, 'X'},
       {"RxAD", "Cmds", "TxTe", "Wdsp", "Scre", "RxAD", "Cmds", "PowT", "Wdsp"},
       {"RxAD", "Wdsp", "TxTe", "Scre", "PowT", "RxAD", "Wdsp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_thread_log();
    set_mode(c.run == run_soundcard_test_mode ? MODE_TEST : MODE_TXTEST, IQ_DATA, 1, 48000);
    start(c.run);
    for (int32_t key : c.keys) {
      ASSERT_TRUE(eventually([] { return mode_threads_started == 1; }));
      // The started flag alone is not enough: the key is meant for the command thread, which must
      // be running to take it.
      ASSERT_TRUE(eventually([] { return thread_status[THREAD_CMDS] == THRSTAT_RUNNING; }));
      store_key(key);
      // Without this wait the next round could take the 1 of the phase that is just ending for the
      // start of the second phase.
      ASSERT_TRUE(eventually([] { return mode_threads_started == 0; }));
    }
    ASSERT_TRUE(ended());
    EXPECT_EQ(logged_starts(), c.started);
    // Only the order of the other threads is compared; that Cmds was started is checked in the
    // list of starts.
    Tags stopped;
    for (const std::string& tag : logged_ends())
      if (tag != "Cmds") stopped.push_back(tag);
    EXPECT_EQ(stopped, c.stopped);
    EXPECT_TRUE(all_slots_free());
    EXPECT_FALSE(event_exists(EVENT_TIMF1_DATA)) << "the mode's events are closed";
    free_rx_buffers();
  }
}

TEST_F(OtherModes, TxTestRefusesNetworkAndReplay) {
  // Each round sets one obstacle only: 0 turns on the network flag with no replay, 2 sets a replay
  // with the network off. The runner is called directly, since a refusal returns without waiting
  // for a key.
  for (int32_t replay : {0, 2}) {
    TmverrRecorder errors;
    set_mode(MODE_TXTEST, IQ_DATA, 1, 48000);
    ui.network_flag = replay == 0 ? NET_SEND_FFT1 : 0;
    replay_state = replay;
    run_txtest_mode();
    EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1158});
    EXPECT_TRUE(logged_starts().empty()) << "no thread starts";
  }
  replay_state = 0;
}

TEST_F(OtherModes, SecondPhaseWithAnInputThatGivesNoDataReturnsToTheMenu) {
  start(run_txtest_mode);
  ASSERT_TRUE(eventually([] { return mode_threads_started == 1; }));
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_CMDS] == THRSTAT_RUNNING; }));
  // The first phase already has its input running, so the new body is taken up only when the
  // second phase starts the slot again.
  thread_bodies[THREAD_RXAD] = silent_input;
  store_key(KEY_F4);
  // 200 waits of 50 ms for the input to say that it runs.
  ASSERT_TRUE(eventually([] { return screen_shows("The input gives no data."); }, 15000));
  EXPECT_NE(thread_status[THREAD_RXAD], THRSTAT_RUNNING) << "the silent input was stopped";
  store_key(' ');
  ASSERT_TRUE(ended(5000)) << "the runner must not wait for an input that nothing stops";
  EXPECT_EQ(mode_exit_code, 1) << "back to the main menu";
  // The second RxAD is the last entry: the runner gave up before it started Cmds, PowT and Wdsp
  // again.
  EXPECT_EQ(logged_starts(), (Tags{"RxAD", "Cmds", "TxTe", "Wdsp", "Scre", "RxAD"}));
  EXPECT_TRUE(all_slots_free());
}

TEST_F(OtherModes, TuneModeNeedsTwoChannelsOfIqAt96kHzAndACalibration) {
  struct Case {
    const char* name;
    int32_t input_mode, rf, rate;
    const char* message;
    int32_t exit_code;
  };
  // The first three rows each break one requirement: rate, channels, or I/Q input. The last meets
  // all three and so gets as far as the calibration, which the fresh scratch directory does not
  // hold.
  const Case cases[] = {
      {"48 kHz", IQ_DATA | TWO_CHANNELS, 2, 48000, "Incorrect soundcard settings", 1},
      {"one channel", IQ_DATA, 1, 96000, "Incorrect soundcard settings", 1},
      {"real input", TWO_CHANNELS, 2, 96000, "Incorrect soundcard settings", 1},
      {"no calibration", IQ_DATA | TWO_CHANNELS, 2, 96000, "Calibrate the ORVR1 (Read z_CALIBRATE.txt)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_mode(MODE_TUNE, c.input_mode, c.rf, c.rate);
    // Three rows expect the same message, so text left from the row before would satisfy the wait.
    clear_screen();
    start(run_tune_mode);
    ASSERT_TRUE(eventually([&c] { return screen_shows(c.message); }));
    EXPECT_TRUE(screen_shows("Press any key"));
    store_key(' ');
    ASSERT_TRUE(ended());
    EXPECT_EQ(mode_exit_code, c.exit_code);
    EXPECT_TRUE(logged_starts().empty()) << "no thread starts";
    free_rx_buffers();
  }
}

TEST_F(OtherModes, TxTestSegmentsHoldingTonesStandAboveTheNoiseByTheirLevel) {
  // These two slots do the analysis, so they need the program's code here; the screen thread stays
  // a stub.
  for (int32_t slot : {THREAD_WDSP, THREAD_TXTE}) thread_bodies[slot] = logged_program_body;
  // Two tones 30 dB above the noise in 2400 Hz (the noise of I and Q,
  // 2 x 100^2, spread over 48 kHz), inside the span the wide graph shows.
  const double tones_hz[2] = {-2000, -7000};
  input_signal.tones = {{tones_hz[0], 1000}, {tones_hz[1], 1000}};
  input_signal.noise_rms = 100;
  // 2 x 100^2 = 20000 over 48 kHz leaves 1000 in 2400 Hz. A tone of 1000^2 on top gives a ratio of
  // 1001, so expected_db is 30.0.
  const double noise_2400 = 2 * 100.0 * 100.0 * 2400 / 48000;
  const double expected_db = 10 * std::log10((1000.0 * 1000.0 + noise_2400) / noise_2400);
  start(run_txtest_mode);
  ASSERT_TRUE(eventually([] { return mode_threads_started == 1; }));
  // Seconds of input, for the average over the rows; the results stay
  // when the mode has ended.
  sleep_us(3000000);
  store_key('X');
  ASSERT_TRUE(ended());
  ASSERT_GT(txtest_segments, 4);
  std::vector<float> mean(txtest_mean, txtest_mean + txtest_segments);
  // Bin fft1_size / 2 is 0 Hz, so segments below the middle get negative frequencies, where both
  // tones lie.
  auto centre_hz = [](int32_t i) {
    return (txtest_first_bin + i * txtest_seg_bins - fft1_size / 2) * fft1_hz_per_bin;
  };
  // The noise: the median of the segments whose window holds no tone.
  std::vector<float> quiet;
  for (int32_t i = 0; i < txtest_segments; i++)
    if (std::abs(centre_hz(i) - tones_hz[0]) > 2000 && std::abs(centre_hz(i) - tones_hz[1]) > 2000)
      quiet.push_back(mean[i]);
  ASSERT_GT(quiet.size(), 3u);
  // The median is not pulled up by a few segments that still catch some of a tone, as a mean would
  // be.
  std::nth_element(quiet.begin(), quiet.begin() + quiet.size() / 2, quiet.end());
  const double noise = quiet[quiet.size() / 2];
  ASSERT_GT(noise, 0);
  for (double hz : tones_hz) {
    SCOPED_TRACE(hz);
    int32_t nearest = 0;
    for (int32_t i = 0; i < txtest_segments; i++)
      if (std::abs(centre_hz(i) - hz) < std::abs(centre_hz(nearest) - hz)) nearest = i;
    ASSERT_LT(std::abs(centre_hz(nearest) - hz), 600) << "a segment holds the tone";
    EXPECT_NEAR(10 * std::log10(mean[nearest] / noise), expected_db, 1.0);
  }
}

TEST(TuneBuffer, WholeBlocksCoverTwiceTheFirstFftOr9600Frames) {
  // 8-byte frames: 9600 frames are 76800 bytes, 75 blocks of 1024.
  EXPECT_EQ(tune_buffer_size(1024, 2048, 8), 1024 * 76);
  // Twice 16384 is 32768 frames, more than 9600, so the first FFT decides: 262144 bytes are 256
  // blocks, plus one.
  EXPECT_EQ(tune_buffer_size(1024, 16384, 8), 1024 * (32768 * 8 / 1024 + 1));
  // 9600 frames of 4 bytes are 38400 bytes, or 12.8 blocks. The division gives 12 and the extra
  // block makes 13, which covers the remainder.
  EXPECT_EQ(tune_buffer_size(3000, 100, 4), 3000 * (38400 / 3000 + 1));
}

}  // namespace
