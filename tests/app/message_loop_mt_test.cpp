// The main thread's command protocol: other threads post a code, the
// message loop runs the ExtIO library's routine on the main thread, and the
// poster waits for the handshake.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "drivers/extio_host.h"
#include "frame/fatal.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "support.h"

namespace {

struct Call {
  int32_t code;
  std::thread::id thread;
};
std::mutex calls_mutex;
std::vector<Call> calls;
std::atomic<bool> routine_running;

// A fake ExtIO library: each routine takes a moment, so that a poster that
// did not wait would be seen.
void record(int32_t code) {
  routine_running = true;
  platform::sleep_ms(30);
  std::lock_guard lock(calls_mutex);
  calls.push_back({code, std::this_thread::get_id()});
  routine_running = false;
}
int fake_load() {
  record(WMU_EXTIO_LOAD);
  return 7;
}
void fake_unload() { record(WMU_EXTIO_UNLOAD); }
void fake_start() { record(WMU_EXTIO_START); }
void fake_stop() { record(WMU_EXTIO_STOP); }

std::vector<Call> recorded_calls() {
  std::lock_guard lock(calls_mutex);
  return calls;
}

class MainThreadCommands : public ::testing::Test {
 protected:
  ExtioMainThreadRoutines saved = extio_main_thread;
  std::atomic<bool> loop_ended{false};
  std::thread watchdog;

  void SetUp() override {
    kill_all_flag = 0;
    main_loop_end = 0;
    wmu_handshake = 0;
    extio_load_result = 0;
    calls.clear();
    extio_main_thread = {fake_load, fake_unload, fake_start, fake_stop};
    // A loop that never ends must fail the test, not hang it.
    watchdog = std::thread([this] {
      if (!eventually([this] { return loop_ended.load(); }, 10000)) {
        kill_all_flag = 1;
        post_extio_command(WMU_EXIT);
      }
    });
  }
  void TearDown() override {
    loop_ended = true;
    watchdog.join();
    extio_main_thread = saved;
    kill_all_flag = 0;
    main_loop_end = 0;
    platform::WindowMessage left;
    while (platform::window_poll_message(left)) {
    }
  }
  void run_loop() {
    run_message_loop();
    loop_ended = true;
  }
};

TEST_F(MainThreadCommands, EveryExtioCallRunsOnTheLoopThreadWhileThePosterWaits) {
  std::vector<int32_t> handshakes;
  std::vector<bool> finished_before_return;
  std::thread poster([&] {
    for (int32_t code : std::vector<int32_t>{WMU_EXTIO_LOAD, WMU_EXTIO_START, WMU_EXTIO_STOP,
                                              WMU_EXTIO_UNLOAD, 42}) {
      post_extio_command(code);
      handshakes.push_back(wmu_handshake);
      finished_before_return.push_back(!routine_running);
    }
    post_extio_command(WMU_EXIT);
  });
  run_loop();
  poster.join();

  std::vector<Call> seen = recorded_calls();
  ASSERT_EQ(seen.size(), 4u);
  const int32_t order[] = {WMU_EXTIO_LOAD, WMU_EXTIO_START, WMU_EXTIO_STOP, WMU_EXTIO_UNLOAD};
  for (size_t i = 0; i < seen.size(); i++) {
    EXPECT_EQ(seen[i].code, order[i]);
    EXPECT_EQ(seen[i].thread, std::this_thread::get_id()) << "code " << seen[i].code;
  }
  EXPECT_EQ(extio_load_result, 7);
  // An unknown code changes nothing but the handshake.
  EXPECT_EQ(handshakes, (std::vector<int32_t>(5, WMU_DONE)));
  EXPECT_EQ(finished_before_return, std::vector<bool>(5, true));
}

TEST_F(MainThreadCommands, UnloadAfterTheStopBeganIsLeftToTheShutdown) {
  kill_all_flag = 1;
  bool answered = false;
  std::thread poster([&answered] {
    // After the stop began the poster does not wait; the loop still answers.
    post_extio_command(WMU_EXTIO_UNLOAD);
    answered = eventually([] { return wmu_handshake == WMU_DONE; });
    post_extio_command(WMU_EXIT);
  });
  run_loop();
  poster.join();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(recorded_calls().empty());
}

TEST_F(MainThreadCommands, QuitEndsTheLoopOnlyAfterTheClosePath) {
  std::thread poster([] {
    platform::window_post_quit();
    post_extio_command(WMU_EXTIO_STOP);  // still served
    main_loop_end = 1;
    platform::window_post_quit();
  });
  run_loop();
  poster.join();
  ASSERT_EQ(recorded_calls().size(), 1u);
  EXPECT_EQ(recorded_calls()[0].code, WMU_EXTIO_STOP);
}

}  // namespace
