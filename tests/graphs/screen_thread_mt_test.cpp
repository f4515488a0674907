// The screen thread under its own protocol: request pairs and their
// special rules, the overload message, the single-processor rule, the
// line-0 texts, and pauses and stops while producers keep requesting.
#include <thread>
#include <utility>

#include "graph_fixture.h"

namespace {

// Runs the real screen thread while counters stand in for the updaters it calls, so that a test
// sees how often each request is served. A test raises entries of screen_request, wakes the
// thread, waits until its status is waiting again, then compares runs and screen_done with what
// the rules allow. The fixture swaps the updater table before the thread starts and puts it back
// after the thread has stopped. Settings that change while the thread lives are mostly written
// between a pause and a resume.
std::atomic<int32_t> runs[SCREEN_REQUEST_COUNT];
std::atomic<double> first_run_time[SCREEN_REQUEST_COUNT];
std::atomic<int32_t> slow_updater_ms{0};

// An updater takes no arguments and can't be told its member number, so each member gets its own
// instance with the number compiled in.
template <int N>
void count_run() {
  double expected = 0;
  // The exchange succeeds only while the stored time is still 0, so later runs leave the first
  // time as it was.
  first_run_time[N].compare_exchange_strong(expected, current_time());
  runs[N]++;
  // The count goes up before the delay, so a test can see a run that is still drawing.
  if (int32_t ms = slow_updater_ms) sleep_us(1000 * ms);
}

// Expands 0, 1, 2... into count_run<0>, count_run<1>..., so the place in the array is the member
// number.
template <size_t... N>
constexpr std::array<ScreenUpdater, sizeof...(N)> counting_updaters(std::index_sequence<N...>) {
  return {count_run<N>...};
}

class ScreenThread : public GraphTest {
 protected:
  void SetUp() override {
    start_clock();
    GraphTest::SetUp();
    create_mode_events();
    make_plain_wide_graph();
    std::copy(std::begin(screen_updaters), std::end(screen_updaters), saved_.begin());
    auto counting = counting_updaters(std::make_index_sequence<SCREEN_REQUEST_COUNT>());
    std::copy(counting.begin(), counting.end(), std::begin(screen_updaters));
    for (int n = 0; n < SCREEN_REQUEST_COUNT; n++) {
      runs[n] = 0;
      first_run_time[n] = 0;
      screen_request[n] = 0;
      screen_done[n] = 0;
    }
    slow_updater_ms = 0;
    test_signal_on = 0;
    test_signal_level = 0;
    test_noise_level = 0;
    truncate_mask = 0;
  }
  // The order matters: the producer ends before the thread it wakes, the thread before its updater
  // table is changed, and the events are closed when neither is left to use them.
  void TearDown() override {
    stop_producers();
    if (thread_command[THREAD_SCRE] != THRCMD_NONE) stop_thread(THREAD_SCRE);
    std::copy(saved_.begin(), saved_.end(), std::begin(screen_updaters));
    test_noise_level = 0;
    test_signal_on = 0;
    test_signal_level = 0;
    close_mode_events();
    GraphTest::TearDown();
  }

  // Returns once the thread waits for the first time, so requests made afterwards fall to the
  // passes the test asks for.
  void start() {
    start_thread(THREAD_SCRE);
    ASSERT_TRUE(eventually([] { return thread_status[THREAD_SCRE] == THRSTAT_WAITING; }));
  }
  // One more pass: the thread is woken and waits again.
  bool pass() {
    // Without this the wait below could see the old waiting status and return before the woken
    // thread had done anything.
    thread_status[THREAD_SCRE] = THRSTAT_RUNNING;
    wake_screen_thread();
    return eventually([] { return thread_status[THREAD_SCRE] == THRSTAT_WAITING; });
  }
  // Keeps requesting member `n` from another thread until stopped.
  void start_producer(int32_t n) {
    // An earlier producer must have been stopped: assigning to a std::thread that is still
    // joinable terminates the program.
    producing_ = true;
    producer_ = std::thread([this, n] {
      while (producing_) {
        // At most 20 requests a millisecond, so an updater that takes 60 ms finds up to about 1200
        // new ones when it is done.
        screen_request[n] += 4;
        wake_screen_thread();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  void stop_producers() {
    // The flag must fall before the join or the loop would never end. With no producer running the
    // call does nothing, so a test and TearDown can both make it.
    producing_ = false;
    if (producer_.joinable()) producer_.join();
  }
  // Lets the paused thread go on and waits until it has finished the pass
  // that follows.
  bool resume_for_one_pass() {
    resume_thread(THREAD_SCRE);
    return eventually([] { return thread_status[THREAD_SCRE] == THRSTAT_WAITING; });
  }
  // What the screen shows on a text row, read while the thread is paused.
  std::string paused_text(int32_t column, int32_t line, int32_t columns) {
    pause_screen();
    std::string text = line_text(column, line, columns);
    resume_thread(THREAD_SCRE);
    return text;
  }

  std::array<ScreenUpdater, SCREEN_REQUEST_COUNT> saved_;
  std::atomic<bool> producing_{false};
  std::thread producer_;
};

TEST_F(ScreenThread, RequestsCoalesceExceptTheOscilloscope) {
  start();
  for (int i = 0; i < 5; i++) {
    screen_request[SCREQ_FREQ_READOUT]++;
    screen_request[SCREQ_CG_OSCILLOSCOPE]++;
  }
  ASSERT_TRUE(pass());
  EXPECT_EQ(runs[SCREQ_FREQ_READOUT], 1) << "five requests, one update";
  EXPECT_EQ(runs[SCREQ_CG_OSCILLOSCOPE], 1);
  // Four oscilloscope requests are left after the first pass; the last two of these six passes
  // show that no run is made without a request.
  for (int i = 0; i < 6; i++) ASSERT_TRUE(pass());
  EXPECT_EQ(runs[SCREQ_FREQ_READOUT], 1);
  EXPECT_EQ(runs[SCREQ_CG_OSCILLOSCOPE], 5) << "one run per request, one per pass";
  EXPECT_EQ(pending_screen_requests(), 0);
}

// The AFC graph's redraw gets a new request while it draws, as from the
// narrowband thread.
void redraw_requested_again() {
  runs[SCREQ_AG_REDRAW]++;
  // Only the first run asks again, so the redraw is still pending after one pass and settled after
  // two runs.
  if (runs[SCREQ_AG_REDRAW] == 1) screen_request[SCREQ_AG_REDRAW]++;
}

TEST_F(ScreenThread, MembersThatWaitForOthers) {
  screen_updaters[SCREQ_AG_REDRAW] = redraw_requested_again;
  start();
  // Paused while the requests are made, so that a single pass finds all six together.
  pause_screen();
  screen_request[SCREQ_HG_SPECTRUM]++;
  screen_request[SCREQ_HG_MAP65_BOXES]++;
  screen_request[SCREQ_HG_REDRAW]++;
  screen_request[SCREQ_AG_REDRAW]++;
  screen_request[SCREQ_AG_UPDATE]++;
  screen_request[SCREQ_HG_BOXES]++;
  ASSERT_TRUE(resume_for_one_pass());
  // The high-resolution spectrum waits for its redraw; without the second
  // FFT the redraw only takes its request.
  EXPECT_EQ(runs[SCREQ_HG_SPECTRUM], 0);
  EXPECT_EQ(runs[SCREQ_HG_MAP65_BOXES], 0) << "served only with member 3";
  EXPECT_EQ(runs[SCREQ_HG_REDRAW], 0);
  EXPECT_EQ(runs[SCREQ_HG_BOXES], 0);
  EXPECT_EQ(screen_done[SCREQ_HG_REDRAW], 1);
  EXPECT_EQ(runs[SCREQ_AG_REDRAW], 1);
  EXPECT_EQ(runs[SCREQ_AG_UPDATE], 0) << "dropped while a redraw is pending";
  EXPECT_EQ(screen_done[SCREQ_AG_UPDATE], 1);
  ASSERT_TRUE(pass());
  EXPECT_EQ(runs[SCREQ_HG_SPECTRUM], 1) << "served on the first pass after the redraw";
  EXPECT_EQ(runs[SCREQ_HG_MAP65_BOXES], 1);
  EXPECT_EQ(runs[SCREQ_AG_REDRAW], 2);
  pause_screen();
  // Switched while the thread is paused, because the thread's handling of the redraw depends on
  // it.
  genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  screen_request[SCREQ_HG_REDRAW]++;
  ASSERT_TRUE(resume_for_one_pass());
  EXPECT_EQ(runs[SCREQ_HG_REDRAW], 1);
  pause_screen();
  genparm[GENPARM_ENABLE_SECOND_FFT] = 0;
  resume_thread(THREAD_SCRE);
}

TEST_F(ScreenThread, WheelStepOnlyInATallBasebandGraph) {
  bg_par.ytop = 100;
  bg_par.ybottom = 100 + 59;  // 5.5 text rows + 4 is 59
  start();
  screen_request[SCREQ_BG_WHEEL_STEP]++;
  ASSERT_TRUE(pass());
  EXPECT_EQ(runs[SCREQ_BG_WHEEL_STEP], 0);
  EXPECT_EQ(screen_done[SCREQ_BG_WHEEL_STEP], 1);
  pause_screen();
  // Now 60 pixels high, one more than the height that was refused: the limit itself is still too
  // low.
  bg_par.ybottom = 160;
  screen_request[SCREQ_BG_WHEEL_STEP]++;
  ASSERT_TRUE(resume_for_one_pass());
  EXPECT_EQ(runs[SCREQ_BG_WHEEL_STEP], 1);
}

TEST_F(ScreenThread, OverloadIsCountedUntilNothingIsPending) {
  // Requests arrive faster than a slow updater draws them.
  slow_updater_ms = 60;
  start();
  start_producer(SCREQ_FREQ_READOUT);
  ASSERT_TRUE(eventually([] { return screen_overload_count >= 2; }, 10000));
  EXPECT_EQ(paused_text(58, 26, 20), "SCREENOVERLOAD" + std::to_string(screen_overload_count.load()))
      << "message line 2 of the wide graph";
  stop_producers();
  slow_updater_ms = 0;
  // No producer wakes the thread any more, so the condition makes the passes itself until the
  // backlog is gone.
  ASSERT_TRUE(eventually([this] {
    pass();
    return screen_overload_count == 0;
  }, 10000)) << "a check that finds nothing pending resets the count";
  slow_updater_ms = 60;
  start_producer(SCREQ_FREQ_READOUT);
  ASSERT_TRUE(eventually([] { return screen_overload_count >= 1; }, 10000));
  stop_producers();
  // The count had reached at least 2 before, so going on from there would give 3 or more.
  EXPECT_LE(screen_overload_count, 2) << "counting started again at 1";
}

TEST_F(ScreenThread, OneProcessorServesOnlyTheFirstGroupRightAfterACheck) {
  no_of_processors = 1;
  // Taken before the thread starts, so the delay checked below is measured from no later than its
  // first check.
  const double before = current_time();
  screen_request[SCREQ_WG_SPECTRUM]++;
  screen_request[SCREQ_FREQ_READOUT]++;
  start_thread(THREAD_SCRE);
  ASSERT_TRUE(eventually([] { return runs[SCREQ_WG_SPECTRUM] == 1; }));
  // One pass need not serve the readout, so passes are repeated until its turn comes.
  ASSERT_TRUE(eventually([this] {
    pass();
    return runs[SCREQ_FREQ_READOUT] == 1;
  }));
  EXPECT_GE(first_run_time[SCREQ_FREQ_READOUT] - before, 0.1);
  EXPECT_LE(first_run_time[SCREQ_WG_SPECTRUM], first_run_time[SCREQ_FREQ_READOUT]);
  no_of_processors = 2;
}

TEST_F(ScreenThread, LineZeroTexts) {
  // The screen is set up again at another size, so the events and the wide graph are made again
  // before the thread starts.
  setup_graphs(1024, 600, GraphChain{});
  create_mode_events();
  make_plain_wide_graph();
  test_noise_level = 3;
  start();
  ASSERT_TRUE(pass());
  EXPECT_EQ(paused_text(30, 0, 20), "NOISELEVEL2.0bits") << "shown on the first pass";
  pause_screen();
  test_signal_on = 1;
  test_signal_level = 3;
  resume_thread(THREAD_SCRE);
  ASSERT_TRUE(pass());
  EXPECT_EQ(paused_text(50, 0, 20), "ATTENUATION-30dB");
  pause_screen();
  test_signal_level = 0;
  resume_thread(THREAD_SCRE);
  ASSERT_TRUE(pass());
  EXPECT_EQ(paused_text(50, 0, 20), "") << "blanked when it returns to 0";
  pause_screen();
  test_signal_on = 0;
  test_signal_level = 2;
  // Written while the thread is paused; level 2 would put an attenuation text here if the test
  // signal were on.
  write_text(50, 0, "KEEP");
  resume_thread(THREAD_SCRE);
  ASSERT_TRUE(pass());
  EXPECT_EQ(paused_text(50, 0, 4), "KEEP") << "with the test signal off the text is left alone";
}

TEST_F(ScreenThread, PausesAndStopsNeverHang) {
  slow_updater_ms = 1;
  start();
  start_producer(SCREQ_WG_SPECTRUM);
  for (int i = 0; i < 50; i++) {
    pause_screen();
    EXPECT_EQ(thread_status[THREAD_SCRE], THRSTAT_PAUSED);
    const int32_t done = screen_done[SCREQ_WG_SPECTRUM];
    // The producer keeps requesting during this sleep, so an unchanged count means that waiting
    // work was held back.
    sleep_us(1000);
    EXPECT_EQ(screen_done[SCREQ_WG_SPECTRUM], done) << "nothing is served while paused";
    resume_thread(THREAD_SCRE);
  }
  stop_producers();
  // Stopped from another thread, so that the limited wait below can report a stop that does not
  // finish.
  std::thread stopper([] { stop_thread(THREAD_SCRE); });
  EXPECT_TRUE(eventually([] { return thread_status[THREAD_SCRE] == THRSTAT_NONE; }));
  stopper.join();
  // A stop of everything ends it too.
  start();
  // The flag is set before the wake, so that the woken thread finds it.
  kill_all_flag = 1;
  wake_event_waiters();
  EXPECT_TRUE(eventually([] { return thread_status[THREAD_SCRE] == THRSTAT_RETURNED; }));
  // Cleared only once the thread has returned, as it must still see the flag until then.
  kill_all_flag = 0;
  // A thread that ended by itself stands at returned, not none, and is still to be stopped in the
  // usual way.
  stop_thread(THREAD_SCRE);
}

}  // namespace
