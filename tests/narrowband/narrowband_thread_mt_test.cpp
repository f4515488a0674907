// The narrowband thread on the running chain: the output-start states after
// a pick, the start without the real-time checks, its time limit on a test
// clock, stops while it waits (for input, and in the restart), an output
// thread that has ended, the chain without a signal, the narrowband mouse
// service and the halt of the output.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "receive_chain.h"

namespace {

class NarrowbandThread : public ::testing::Test {
 protected:
  void TearDown() override { chain.release(); }

  void start_chain(ThreadBody output_body = run_fake_rx_output) {
    chain.build(MODE_CW);
    SyntheticSignal signal;
    signal.tones = {{3000, 4000}};
    signal.noise_rms = 5;
    chain.start(signal, output_body);
    ASSERT_TRUE(eventually([] { return thread_status[THREAD_NDSP] == THRSTAT_WAITING; }));
  }

  static void pick_carrier() { ReceiveChain::pick(3000 + 0.5 * ui.rx_ad_speed); }

  // The states the thread goes through until `until` holds.
  static std::set<int32_t> watch_states(const std::function<bool()>& until, int limit_ms = 10000) {
    std::set<int32_t> seen;
    eventually(
        [&] {
          seen.insert(narrowband_state);
          return until();
        },
        limit_ms);
    return seen;
  }

  // Stops the thread in `n` from another thread; false when that did not
  // come back in time (the stop of everything then frees it).
  static bool stops_in_time(int32_t n) {
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      stop_thread(n);
      done = true;
    });
    const bool in_time = eventually([&] { return done.load(); }, 3000);
    if (!in_time) {
      kill_all_flag = 1;
      wake_event_waiters();
    }
    stopper.join();
    kill_all_flag = 0;
    return in_time;
  }

  ReceiveChain chain;
};

TEST_F(NarrowbandThread, PickStartsTheOutputOnce) {
  start_chain();
  const int32_t restarts = rx_restart_count;
  pick_carrier();
  const auto seen = watch_states([&] { return narrowband_state == NB_RUNNING && chain.output().starts > 0; });
  EXPECT_TRUE(seen.count(NB_NEW_SETUP));
  EXPECT_TRUE(seen.count(NB_RUNNING));
  ASSERT_TRUE(eventually([&] { return chain.output().points_taken > 1000; }));
  EXPECT_EQ(chain.output().starts, 1);
  EXPECT_EQ(rx_restart_count, restarts + 1);
  EXPECT_EQ(thread_status[THREAD_RXDA], THRSTAT_RUNNING);
  // A second pick idles the output and starts it again, once.
  ReceiveChain::pick(3100 + 0.5 * ui.rx_ad_speed);
  ASSERT_TRUE(eventually([&] { return chain.output().starts == 2 && narrowband_state == NB_RUNNING; }));
  EXPECT_EQ(rx_restart_count, restarts + 2);
  const int64_t taken = chain.output().points_taken;
  ASSERT_TRUE(eventually([&] { return chain.output().points_taken > taken + 3000; }));
  EXPECT_EQ(tmverr_code, 0);
  // Past the fade-in of each start the carrier plays at one level: no
  // point came from a stale ring after the new set-up.
  chain.stop();
  const auto& played = chain.output().taken;
  const auto& starts = chain.output().start_points;
  ASSERT_EQ(starts.size(), 2u);
  const size_t fade = 2 * static_cast<size_t>(baseb_fft_size);
  ASSERT_GT(played.size(), starts[1] + 2 * fade);
  for (size_t s : starts) {
    const float level = std::abs(played[s + 2 * fade]);
    const size_t end = s == starts[0] ? starts[1] : played.size();
    for (size_t i = s + fade; i < end; i++) ASSERT_NEAR(std::abs(played[i]) / level, 1, 0.02) << i;
  }
}

// Without the real-time checks the new set-up starts the output directly.
TEST_F(NarrowbandThread, NoTrimmingWithoutRealtimeChecks) {
  start_chain();
  realtime_checks_off = 1;
  pick_carrier();
  const auto seen = watch_states([&] { return chain.output().starts > 0; });
  EXPECT_FALSE(seen.count(NB_TRIM_DELAY));
  EXPECT_FALSE(seen.count(NB_START_OUTPUT));
  EXPECT_EQ(chain.output().starts, 1);
}

std::atomic<double> test_clock_now{0};
double advancing_clock() { return test_clock_now += 10; }

// An output that never starts in time stops the run: on a clock that runs
// ten seconds per reading the limit has passed at the first look.
TEST_F(NarrowbandThread, OutputStartTimesOut) {
  start_chain();
  TmverrRecorder recorder;
  narrowband_clock = advancing_clock;
  realtime_checks_off = 1;
  pick_carrier();
  ASSERT_TRUE(eventually([] { return !recorded_errors().empty(); }));
  // Without the real-time checks the wideband side now waits for the
  // mixer, which has gone: the input must not run on into its ring.
  stop_thread(THREAD_RXAD);
  EXPECT_EQ(recorded_errors()[0], 1058);
  EXPECT_TRUE(eventually([] { return thread_status[THREAD_NDSP] == THRSTAT_RETURNED; }));
  EXPECT_EQ(chain.output().starts, 0);
}

// Waiting for the next input block before the start (status 13) ends when
// the thread is told to stop.
TEST_F(NarrowbandThread, StopWhileWaitingForInput) {
  start_chain();
  realtime_checks_off = 1;
  stop_thread(THREAD_RXAD);
  pick_carrier();
  ASSERT_TRUE(eventually([] {
    set_event(EVENT_FFT_DATA);
    return thread_status[THREAD_NDSP] == THRSTAT_WAIT_INPUT;
  }));
  EXPECT_EQ(narrowband_state, NB_NEW_SETUP);
  EXPECT_TRUE(stops_in_time(THREAD_NDSP));
  EXPECT_EQ(chain.output().starts, 0);
}

// The restart waits for the wideband side to take what waits in timf1;
// when the wideband thread has stopped, a stop of the narrowband thread
// ends that wait.
TEST_F(NarrowbandThread, StopWhileTheRestartWaits) {
  start_chain();
  stop_thread(THREAD_WDSP);
  ASSERT_TRUE(eventually([] { return get_timf1_fill() * int64_t{snd[RXAD].framesize} > 4 * timf1_wake_bytes; }));
  pick_carrier();
  set_event(EVENT_FFT_DATA);
  ASSERT_TRUE(eventually([] { return narrowband_state == NB_NEW_SETUP; }));
  sleep_us(100000);
  EXPECT_EQ(thread_status[THREAD_NDSP], THRSTAT_RUNNING) << "still in the restart";
  EXPECT_TRUE(stops_in_time(THREAD_NDSP));
}

void ended_output() { thread_body_end(THREAD_RXDA); }

// An output thread that has ended: the set-up is skipped until the next
// change of the set-up count.
TEST_F(NarrowbandThread, EndedOutputSkipsTheSetUp) {
  start_chain(ended_output);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_RXDA] == THRSTAT_RETURNED; }));
  pick_carrier();
  sleep_us(300000);
  EXPECT_EQ(narrowband_state, NB_NO_SIGNAL);
  EXPECT_EQ(thread_status[THREAD_NDSP], THRSTAT_WAITING);
}

// Without a signal nothing is made and the read positions follow the
// newest data.
TEST_F(NarrowbandThread, NoSignalFollowsTheNewestData) {
  start_chain();
  sleep_us(400000);
  EXPECT_EQ(narrowband_state, NB_NO_SIGNAL);
  EXPECT_EQ(timf3_wr, 0);
  EXPECT_EQ(fft3_wr, 0);
  EXPECT_EQ(baseb_write_index, 0);
  const int32_t behind = (fft1_corr_index - mix1_fft1_slot + fft1_stored_transforms) & fft1_slot_mask;
  EXPECT_LE(behind, 2);
  EXPECT_EQ(chain.output().starts, 0);
}

// The narrowband thread serves the presses in its windows between blocks:
// each ends once its button is up again.
TEST_F(NarrowbandThread, NarrowbandMouseService) {
  start_chain();
  reset_mouse_buttons();
  // A right-button press in the AFC graph is let go.
  pending_mouse_command = WINDOW_AG | WINDOW_RIGHT_BUTTON;
  ASSERT_TRUE(eventually([] { return pending_mouse_command == -1; }));
  EXPECT_EQ(mouse_right_state, 0);
  // A press in the baseband graph runs its pick routine and handler.
  pending_mouse_command = WINDOW_BG;
  ASSERT_TRUE(eventually([] { return pending_mouse_command == -1; }));
  EXPECT_EQ(mouse_handler_installed, 0);
  // The phasing graph without phasing installs nothing: fatal 8877.
  TmverrRecorder recorder;
  pg_current.enable_phasing = 0;
  pending_mouse_command = WINDOW_XG;
  ASSERT_TRUE(eventually([] { return !recorded_errors().empty(); }));
  EXPECT_EQ(recorded_errors()[0], 8877);
  pending_mouse_command = -1;
}

// Halting the output: while it runs the output thread goes idle and the
// set-up is made anew; asked from another thread while it does not run
// and before it ever started, the halt gives up after its 200 tries.
TEST_F(NarrowbandThread, HaltTheOutput) {
  start_chain();
  pick_carrier();
  ASSERT_TRUE(eventually([&] { return narrowband_state == NB_RUNNING && chain.output().starts == 1; }));
  const int32_t count = narrowband_setup_count;
  halt_baseband_output();
  EXPECT_EQ(thread_status[THREAD_RXDA], THRSTAT_IDLE);
  EXPECT_EQ(narrowband_setup_count, count + 1);
  ASSERT_TRUE(eventually([&] { return chain.output().starts == 2; }));
}

TEST_F(NarrowbandThread, HaltGivesUpWhenTheOutputNeverRan) {
  start_chain();
  TmverrRecorder recorder;
  ASSERT_NE(thread_status[THREAD_RXDA], THRSTAT_IDLE);
  halt_baseband_output();
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{564292});
}

}  // namespace
