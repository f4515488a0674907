// The receive-mode runner on a thread of its own, as the main menu runs it:
// the start and stop order of the threads, the start waits and their fatal
// errors, the "No input" watchdog, and whole modes on the synthetic input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_menu.h"
#include "app/rx_mode.h"
#include "app/startup.h"
#include "drivers/cat.h"
#include "drivers/extio_host.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/screen_support.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/network.h"
#include "io/replay.h"
#include "platform/wave_fake.h"
#include "platform/window.h"
#include "support.h"
#include "thread_log.h"
#include "synthetic_input.h"
#include "tx/tx_menu.h"
#include "wideband/block_completion.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// A worker that only follows the protocol, also the RX output's pause and
// idle commands; logged.
void protocol_body() {
  const int32_t me = current_thread_number();
  log_event('+', me);
  thread_body_begin(me);
  while (!kill_all_flag) {
    const int32_t command = thread_command[me];
    if (command == THRCMD_RUN)
      thread_status[me] = THRSTAT_RUNNING;
    else if (command == THRCMD_PAUSE)
      thread_status[me] = THRSTAT_PAUSED;
    else if (command == THRCMD_IDLE)
      thread_status[me] = THRSTAT_IDLE;
    else
      break;
    sleep_us(2000);
  }
  log_event('-', me);
  thread_body_end(me);
}

// Bodies that never become ready: one never shows status 2, one never
// pauses.
void never_running_body() {
  const int32_t me = current_thread_number();
  while (thread_command[me] == THRCMD_RUN && !kill_all_flag) sleep_us(2000);
  thread_body_end(me);
}

void never_pausing_body() {
  const int32_t me = current_thread_number();
  thread_body_begin(me);
  while (thread_command[me] != THRCMD_STOP && !kill_all_flag) sleep_us(2000);
  thread_body_end(me);
}

// An input whose device cannot be run: it says so and ends.
void failing_input_body() {
  const int32_t me = current_thread_number();
  log_event('+', me);
  thread_body_begin(me);
  mode_exit_code = 1;
  log_event('-', me);
  thread_body_end(me);
}

// The synthetic input, which starts delivering blocks once the gate opens.
std::atomic<bool> input_gate;
std::atomic<int32_t> input_blocks_before_end;  // 0: no end of its own
void gated_synthetic_input() {
  const int32_t me = current_thread_number();
  log_event('+', me);
  thread_body_begin(me);
  SyntheticSignal signal;
  signal.tones = {{3000, 2000}};
  signal.noise_rms = 30;
  set_synthetic_input(signal, SyntheticPacing::real_time, 16);
  while (!input_gate && thread_body_running(me)) sleep_us(1000);
  if (input_blocks_before_end > 0) {
    // A replay that reaches its end: the thread returns by itself.
    for (int32_t b = 0; b < input_blocks_before_end && thread_body_running(me); b++) {
      write_synthetic_block();
      finish_timf1_block();
      sleep_us(5000);
    }
    log_event('-', me);
    thread_body_end(me);
    return;
  }
  run_synthetic_input_thread();
  log_event('-', me);
}

class RxMode : public ::testing::Test {
 protected:
  std::filesystem::path previous_dir;
  ThreadBody saved_bodies[THREAD_COUNT];
  std::thread runner;
  std::atomic<bool> runner_done{false};

  void SetUp() override {
    previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(
        make_scratch_dir(running_test_name()));
    for (int n = 0; n < THREAD_COUNT; n++) saved_bodies[n] = program_bodies[n] = thread_bodies[n];
    clear_global_state();
    sleep_divisor = 10;
    make_test_screen(640, 480);
    create_event(EVENT_KEYBOARD);
    create_event(EVENT_SYS);
    start_thread(THREAD_SYS);
    clear_thread_log();
    input_gate = true;
    input_blocks_before_end = 0;
    set_receive_settings();
    // The logged program bodies, the synthetic input. The screen thread only
    // follows the protocol: its drawing has tests of its own, and the whole
    // program runs a mode under X.
    for (int32_t slot : {THREAD_CMDS, THREAD_NDSP, THREAD_WDSP, THREAD_RXDA, THREAD_SERV, THREAD_SEND,
                         THREAD_TXAD, THREAD_TXDA})
      thread_bodies[slot] = logged_program_body;
    thread_bodies[THREAD_SCRE] = protocol_body;
    thread_bodies[THREAD_RXAD] = gated_synthetic_input;
  }

  // An I/Q sound card at 48 kHz in SSB with the mode's default parameters,
  // as the main menu leaves them before the mode starts.
  void set_receive_settings() {
    reset_mode_ui(IQ_DATA, 1, 48000);
    ui.max_dma_rate = 1000;
    ui.rx_min_da_bytes = 1;
    ui.rx_max_da_bytes = 2;
    // No sound output on the machines that run the tests: the output is
    // disabled and RxDA drops what it makes.
    ui.rx_da_device_no = -2;
    rx_mode = MODE_SSB;
    for (int i = 0; i < GENPARM_TUNABLES; i++) genparm[i] = genparm_defaults[MODE_SSB][i];
    genparm[GENPARM_FIRST_FFT_THREADS] = 0;
    genparm[GENPARM_AD_SPEED] = ui.rx_ad_speed;
    genparm[GENPARM_CHECK_INDEX] = GENPARM_CHECK;
    no_of_processors = 2;
    rx_input_thread = THREAD_RXAD;
    tx_in_mode = 0;
    replay_state = 0;
    replay_paused = 0;
    mode_exit_code = 0;
    rx_restart_count = 0;
    test_signal_on = 0;
    load_update_count = 0;
    no_input_shown = 0;
    mode_threads_started = 0;
    timf1_block_count = 0;
  }

  // A transmitter that can run beside the mode: a microphone and a TX
  // output on the fake wave backend, and the speech processor's file.
  void set_transmitter() {
    platform::FakeWaveDevice mic, out;
    mic.name = "mic";
    out.name = "tx";
    out.direction = platform::WaveDirection::output;
    platform::fake_wave_install({mic, out});
    ui.tx_ad_device_no = ui.tx_da_device_no = 0;
    ui.tx_ad_speed = ui.tx_da_speed = 48000;
    ui.tx_ad_channels = ui.tx_da_channels = 1;
    ui.tx_ad_bytes = ui.tx_da_bytes = 2;
    set_ssbproc_defaults();
    write_tx_proc_file(0);
    tx_in_mode = 1;
  }

  void TearDown() override {
    if (runner.joinable()) {
      kill_all_flag = 1;
      wake_event_waiters();
      runner.join();
    }
    free_rx_buffers();
    platform::fake_wave_remove();
    stop_thread(THREAD_SYS);
    for (int n = 0; n < THREAD_COUNT; n++) thread_bodies[n] = saved_bodies[n];
    close_event(EVENT_KEYBOARD);
    close_event(EVENT_SYS);
    close_event(EVENT_KILL);
    sleep_divisor = 1;
    test_signal_on = 0;
    clear_global_state();
    std::filesystem::current_path(previous_dir);
  }

  void start_mode() {
    runner_done = false;
    runner = std::thread([this] {
      run_rx_mode();
      runner_done = true;
    });
  }

  // The mode has returned; false (and the run stopped) when it did not
  // within the limit.
  bool mode_ended(int limit_ms = 10000) {
    bool ended = eventually([this] { return runner_done.load(); }, limit_ms);
    if (!ended) {
      kill_all_flag = 1;
      wake_event_waiters();
    }
    runner.join();
    return ended;
  }

  // As the main menu does after every mode.
  void end_of_mode() { free_rx_buffers(); }

  bool all_slots_free() {
    for (int n = 0; n < THREAD_COUNT; n++)
      if (n != THREAD_SYS && (thread_command[n] != THRCMD_NONE || thread_status[n] != THRSTAT_NONE))
        return false;
    return true;
  }
};

using Tags = std::vector<std::string>;

// The start order is read from thread ids, which wrap at pid_max.
TEST(ThreadCreationOrder, FollowsTheIdsAcrossTheirWrap) {
  long pid_max = 4194304;
  std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
  EXPECT_EQ(tags_in_creation_order({{305, "c"}, {300, "a"}, {301, "b"}}), (Tags{"a", "b", "c"}));
  EXPECT_EQ(tags_in_creation_order({{301, "d"}, {pid_max - 1, "b"}, {300, "c"}, {pid_max - 2, "a"}}),
            (Tags{"a", "b", "c", "d"}));
}

TEST_F(RxMode, ThreadsStartAndStopInTheirOrder) {
  sleep_divisor = 1;
  struct Case {
    const char* name;
    int32_t network_flag;
    int32_t tx;
    Tags started;
    Tags stopped;  // after Cmds
  };
  const Case cases[] = {
      {"receive only", 0, 0, {"Cmds", "Ndsp", "Wdsp", "Scre", "RxAD", "RxDA"},
       {"RxDA", "RxAD", "Scre", "Ndsp", "Wdsp"}},
      {"network output", NET_SEND_FFT1, 0,
       {"Cmds", "Ndsp", "Wdsp", "Scre", "Serv", "RxAD", "Send", "RxDA"},
       {"RxDA", "Send", "RxAD", "Scre", "Ndsp", "Serv", "Wdsp"}},
      {"with the transmitter", 0, 1, {"Cmds", "Ndsp", "Wdsp", "Scre", "RxAD", "RxDA", "TxDA", "TxAD"},
       {"TxAD", "TxDA", "RxDA", "RxAD", "Scre", "Ndsp", "Wdsp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_thread_log();
    set_receive_settings();
    ui.network_flag = c.network_flag;
    if (c.tx) set_transmitter();
    // The network start reads its settings: the FFT1 stream to the
    // loopback, and a control port of the test's own.
    write_file("par_network", "send group [-1]\nreceive group [0]\nport [50000]\nsend_raw [0]\nsend_fft1 [8]\n"
                              "send_fft2 [0]\nsend_timf2 [0]\nsend_baseb16 [0]\nsend_baseb24 [0]\n"
                              "receive_raw [65536]\nreceive_fft1 [0]\nreceive_baseb16 [0]\nreceive_baseb24 [0]\n"
                              "receive_timf2 [0]\ncheck [2231122]\n\nChange only between brackets.\n");
    write_file("par_netsend_ip", "127.0.0.1");
    net_control_port = 30000 + 10 * (getpid() % 2000);
    // The workers only follow the protocol.
    for (int32_t slot : {THREAD_NDSP, THREAD_WDSP, THREAD_SCRE, THREAD_RXDA, THREAD_RXAD, THREAD_SERV,
                         THREAD_SEND, THREAD_TXAD, THREAD_TXDA})
      thread_bodies[slot] = protocol_body;
    start_mode();
    ASSERT_TRUE(eventually([] { return mode_threads_started == 1; }));
    EXPECT_EQ(thread_status[THREAD_RXDA], THRSTAT_IDLE) << "the RX output waits idle";
    store_key('X');
    ASSERT_TRUE(mode_ended());
    end_of_mode();
    EXPECT_EQ(logged_starts(), c.started);
    Tags stopped = logged_ends();
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(stopped.front(), "Cmds");
    EXPECT_EQ(Tags(stopped.begin() + 1, stopped.end()), c.stopped);
    EXPECT_TRUE(all_slots_free());
    EXPECT_EQ(mode_exit_code, 0);
    EXPECT_EQ(mode_threads_started, 0);
    EXPECT_FALSE(event_exists(EVENT_TIMF1_DATA)) << "the mode's events are closed";
  }
}

// A slot that never becomes ready stops the run with the wait's error; the
// kill watcher then stops every thread and the runner returns.
TEST_F(RxMode, StartWaitsThatNeverEndAreFatal) {
  struct Case {
    int32_t slot;
    ThreadBody body;
    int32_t error;
  };
  const Case cases[] = {
      {THREAD_RXAD, never_running_body, 1450},
      {THREAD_RXDA, never_running_body, 116711},
      {THREAD_RXDA, never_pausing_body, 1167},
  };
  sleep_divisor = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    kill_all_flag = 0;
    tmverr_code = 0;
    set_receive_settings();
    for (int32_t slot : {THREAD_NDSP, THREAD_WDSP, THREAD_SCRE, THREAD_RXDA, THREAD_RXAD})
      thread_bodies[slot] = protocol_body;
    thread_bodies[c.slot] = c.body;
    start_kill_watcher();
    start_mode();
    ASSERT_TRUE(mode_ended(30000));
    join_kill_watcher();
    close_event(EVENT_KILL);
    end_of_mode();
    EXPECT_EQ(tmverr_code, c.error);
    for (int n = 0; n < THREAD_COUNT; n++) {
      if (n == THREAD_SYS) continue;
      EXPECT_EQ(thread_command[n], THRCMD_NONE) << thread_tags[n];
    }
  }
  kill_all_flag = 0;
  tmverr_code = 0;
}

// An input that cannot run its device: Cmds and the others are stopped
// before any transmitter thread starts, without a key.
TEST_F(RxMode, InputFailingAtTheStartStopsEverything) {
  sleep_divisor = 1;
  set_transmitter();
  for (int32_t slot : {THREAD_NDSP, THREAD_WDSP, THREAD_SCRE, THREAD_RXDA}) thread_bodies[slot] = protocol_body;
  thread_bodies[THREAD_RXAD] = failing_input_body;
  start_mode();
  ASSERT_TRUE(mode_ended());
  end_of_mode();
  EXPECT_EQ(mode_exit_code, 1);
  EXPECT_EQ(logged_starts(), (Tags{"Cmds", "Ndsp", "Wdsp", "Scre", "RxAD", "RxDA"}));
  EXPECT_EQ(logged_ends(), (Tags{"RxAD", "Cmds", "RxDA", "Scre", "Ndsp", "Wdsp"}));
  EXPECT_TRUE(all_slots_free());
}

// The whole chain on the synthetic input: nothing comes at first, then
// blocks flow; Z restarts the measurement, X ends the mode.
TEST_F(RxMode, ReceiveModeOnTheSyntheticInput) {
  // The watchdog at its own pace: a round waits about a second for a block.
  sleep_divisor = 1;
  input_gate = false;
  start_mode();
  ASSERT_TRUE(eventually([] { return no_input_shown == 1; }));
  ASSERT_TRUE(eventually([] { return no_input_shown == 2; }));
  EXPECT_EQ(load_update_count, 0);
  input_gate = true;
  ASSERT_TRUE(eventually([] { return no_input_shown == 0; })) << "the message stays with blocks coming";
  ASSERT_TRUE(eventually([] { return load_update_count >= 2; }));
  EXPECT_GE(total_cpu_load, 0);
  EXPECT_GT(timf1_block_count, 0);
  EXPECT_GT(fft1_wr_index + fft1_corr_index, 0) << "the wideband chain transformed the input";
  store_key('Z');
  ASSERT_TRUE(eventually([] { return rx_restart_count == 1; }));
  const int32_t updates = load_update_count;
  ASSERT_TRUE(eventually([updates] { return load_update_count > updates; }));
  EXPECT_EQ(no_input_shown, 0);
  store_key('X');
  ASSERT_TRUE(mode_ended());
  end_of_mode();
  EXPECT_EQ(mode_exit_code, 0);
  EXPECT_EQ(logged_starts(), (Tags{"Cmds", "Ndsp", "Wdsp", "Scre", "RxAD", "RxDA"}));
  EXPECT_EQ(logged_ends(), (Tags{"Cmds", "RxDA", "RxAD", "Scre", "Ndsp", "Wdsp"}));
  EXPECT_TRUE(all_slots_free());
  // The message is gone from the screen: its cells are blank.
  std::vector<uint8_t> cells(static_cast<size_t>(20 * text_width * text_height));
  get_box(20 * text_width, screen_last_line * text_height + 1, 20 * text_width, text_height, cells.data());
  for (uint8_t p : cells) ASSERT_EQ(p, 0);
}

// The power per bin of the transforms in the fft1 ring, summed.
std::vector<double> ring_spectrum() {
  std::vector<double> power(fft1_size, 0);
  for (int32_t slot = 0; slot < fft1_stored_transforms; slot++)
    for (int32_t k = 0; k < fft1_size; k++) {
      const float* x = fft1_buf + static_cast<int64_t>(slot) * fft1_transform_floats + k * floats_per_bin;
      power[k] += double{x[0]} * x[0] + double{x[1]} * x[1];
    }
  return power;
}

TEST_F(RxMode, ReceiveModeOnTheInternalTestSignal) {
  test_signal_on = 1;
  test_sweep = 0;
  start_mode();
  ASSERT_TRUE(eventually([] { return load_update_count >= 1; }));
  EXPECT_EQ(no_input_shown, 0);
  store_key('X');
  ASSERT_TRUE(mode_ended());
  // The test signal in the transforms the mode left: the carrier, whose step
  // began at 3 radians a sample and has been falling with the sweep, is the
  // strongest of all; the weak tone 0.5 radians a sample below zero
  // frequency the strongest of the bins the correction shows. (The spectrum
  // direction turns the signal and the spectrum alike.)
  const std::vector<double> power = ring_spectrum();
  const double bins_per_radian = ui.rx_ad_speed / (2 * M_PI) / fft1_hz_per_bin;
  auto bin_of = [&](double radians) { return fft1_size / 2 + radians * bins_per_radian; };
  const auto strongest = [&](int32_t first, int32_t last) {
    return static_cast<int32_t>(std::max_element(power.begin() + first, power.begin() + last + 1) - power.begin());
  };
  const int32_t carrier = strongest(0, fft1_size - 1);
  EXPECT_GE(carrier, std::floor(bin_of(3 - test_sweep)) - 1) << "sweep " << test_sweep;
  EXPECT_LE(carrier, std::ceil(bin_of(3)) + 1);
  const int32_t tone = strongest(fft1_first_bin, fft1_last_bin);
  EXPECT_LE(std::abs(tone - bin_of(-0.5)), 1);
  std::vector<double> shown(power.begin() + fft1_first_bin, power.begin() + fft1_last_bin + 1);
  std::nth_element(shown.begin(), shown.begin() + shown.size() / 2, shown.end());
  EXPECT_GT(power[tone], 10 * shown[shown.size() / 2]) << "well above the quantisation noise";
  end_of_mode();
  EXPECT_TRUE(all_slots_free());
}

TEST_F(RxMode, NoInputMessageShowsItsNumber) {
  // The CAT window of the mode kept off the message's line.
  ug_par = UgParRecord{0, 0, 1, 0, {}, {}};
  write_hardware_window_file(ug_window);
  input_gate = false;
  start_mode();
  ASSERT_TRUE(eventually([] { return no_input_shown == 1; }));
  store_key('X');
  ASSERT_TRUE(mode_ended());
  end_of_mode();
  // The message of the last round is still on the screen as the mode left it.
  const int32_t shown = no_input_shown;
  ASSERT_GE(shown, 1);
  const int32_t width = 20 * text_width;
  std::vector<uint8_t> left(static_cast<size_t>(width * text_height));
  std::vector<uint8_t> expected(left.size());
  get_box(20 * text_width, screen_last_line * text_height + 1, width, text_height, left.data());
  fill_box(20 * text_width, screen_last_line * text_height + 1, width, text_height, 0);
  write_text(20, screen_last_line, ("No input " + std::to_string(shown)).c_str());
  get_box(20 * text_width, screen_last_line * text_height + 1, width, text_height, expected.data());
  EXPECT_EQ(left, expected);
}

TEST_F(RxMode, PausedReplayShowsNoMessage) {
  input_gate = false;
  replay_state = 2;
  replay_paused = 1;
  // Rounds an earlier mode counted must not pass for this one's before its
  // set-up starts the count afresh.
  watchdog_round = 0;
  start_mode();
  // Three whole rounds of the watchdog without a block: the fourth has begun.
  ASSERT_TRUE(eventually([] { return watchdog_round >= 4; }));
  EXPECT_EQ(no_input_shown, 0);
  // The watchdog is awake: the same silence unpaused is reported.
  replay_paused = 0;
  ASSERT_TRUE(eventually([] { return no_input_shown != 0; }));
  EXPECT_GE(no_input_shown, 4);
  store_key('X');
  ASSERT_TRUE(mode_ended());
  end_of_mode();
}

// A replay that ends by itself leaves the supervision; the mode then waits
// for X before it stops the rest.
TEST_F(RxMode, InputEndingByItselfWaitsForX) {
  input_blocks_before_end = 20;
  start_mode();
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_RXAD] == THRSTAT_RETURNED; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(runner_done);
  EXPECT_EQ(thread_command[THREAD_WDSP], THRCMD_RUN) << "nothing is stopped yet";
  store_key('X');
  ASSERT_TRUE(mode_ended());
  end_of_mode();
  EXPECT_TRUE(all_slots_free());
}

TEST_F(RxMode, HundredModesInARow) {
  for (int run = 0; run < 100; run++) {
    SCOPED_TRACE(run);
    start_mode();
    ASSERT_TRUE(eventually([] { return mode_threads_started == 1 && timf1_block_count > 0; }));
    store_key('X');
    ASSERT_TRUE(mode_ended());
    end_of_mode();
    ASSERT_TRUE(all_slots_free());
    ASSERT_EQ(mode_exit_code, 0);
  }
}

// The ExtIO library at the start and the end of a mode, loaded, started,
// stopped and unloaded by the main thread's loop on the test's thread.
std::vector<int32_t> extio_calls;  // the loop's thread only
int extio_dummy;
bool extio_loads;
int extio_load() {
  extio_calls.push_back(WMU_EXTIO_LOAD);
  if (extio_loads) {
    extio_library = &extio_dummy;
    extio_state = 1;
  }
  return extio_loads ? 0 : 2;
}
void extio_unload() {
  extio_calls.push_back(WMU_EXTIO_UNLOAD);
  extio_library = nullptr;
}
void extio_start() {
  extio_calls.push_back(WMU_EXTIO_START);
  extio_state = 2;
}
void extio_stop() {
  extio_calls.push_back(WMU_EXTIO_STOP);
  extio_state = 1;
}

TEST(RxModeExtio, LoadedAtTheStartAndUnloadedAtTheEnd) {
  struct Case {
    const char* name;
    bool loads;
    int32_t replay;
    std::vector<int32_t> calls;
    int32_t exit_code;
  };
  const Case cases[] = {
      {"a library that loads", true, 0,
       {WMU_EXTIO_LOAD, WMU_EXTIO_START, WMU_EXTIO_STOP, WMU_EXTIO_UNLOAD}, 0},
      {"a library that fails", false, 0, {WMU_EXTIO_LOAD}, 4},
      {"a replay", true, 2, {}, 0},
  };
  const ExtioMainThreadRoutines saved = extio_main_thread;
  extio_main_thread = {extio_load, extio_unload, extio_start, extio_stop};
  make_test_screen(640, 480);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    extio_calls.clear();
    extio_loads = c.loads;
    extio_library = nullptr;
    extio_state = 0;
    extio_show_gui = 0;
    ui = UiParams{};
    ui.use_extio = 1;
    replay_state = c.replay;
    mode_exit_code = 0;
    // The failure screen waits for a key.
    if (!c.loads) store_key(' ');
    std::atomic<bool> done{false};
    std::thread mode([&] {
      // As the runner does, also after a failed start.
      open_extio_for_mode();
      close_extio_for_mode();
      post_extio_command(WMU_EXIT);
      done = true;
    });
    std::thread watchdog([&] {
      if (!eventually([&] { return done.load(); }, 10000)) post_extio_command(WMU_EXIT);
    });
    run_message_loop();
    mode.join();
    watchdog.join();
    EXPECT_EQ(extio_calls, c.calls);
    EXPECT_EQ(mode_exit_code, c.exit_code);
    EXPECT_EQ(extio_library, nullptr);
    EXPECT_EQ(ui.use_extio, c.exit_code == 4 ? 0 : 1);
    EXPECT_EQ(extio_show_gui, c.loads && c.replay == 0 ? 1 : 0);
  }
  extio_main_thread = saved;
  replay_state = 0;
  mode_exit_code = 0;
  ui = UiParams{};
  platform::WindowMessage left;
  while (platform::window_poll_message(left)) {
  }
}

}  // namespace
