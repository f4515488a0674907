// The common steps of the SDR input threads: the start gate, the rate
// measurement, the following of frequency and gain changes directly and
// through thread Sys, the hand-over of callback transfers across the end
// of timf1, and thread Hwar.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/hardware.h"
#include "drivers/orvel.h"
#include "drivers/sdr_input_common.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "io/sound_streams.h"
#include "support.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/program_chain.h"
#include "wideband/rx_buffers.h"

namespace {

class SdrInputCommon : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_global_state();
    start_clock();
  }
  void TearDown() override { clear_global_state(); }
};

TEST_F(SdrInputCommon, TheGateWaitsForTheScreenThreadAndSetsTheWakeUpInterval) {
  struct Case {
    float interrupt_rate;
    int32_t wake_blocks;
  };
  for (const Case& c : {Case{3, 1}, Case{250, 25}, Case{19.5f, 1}}) {
    SCOPED_TRACE(c.interrupt_rate);
    snd[RXAD].interrupt_rate = c.interrupt_rate;
    thread_command[THREAD_SCRE] = THRCMD_RUN;
    thread_status[THREAD_SCRE] = THRSTAT_STARTED;
    thread_command[THREAD_RTL] = THRCMD_RUN;
    thread_status[THREAD_RTL] = THRSTAT_STARTED;
    mode_exit_code = 5;
    std::atomic<int> passed{-1};
    std::thread input([&] { passed = pass_sdr_start_gate(THREAD_RTL) ? 1 : 0; });
    sleep_us(30000);
    EXPECT_EQ(passed, -1) << "waits while the screen thread is not under way";
    thread_status[THREAD_SCRE] = THRSTAT_WAITING;
    input.join();
    EXPECT_EQ(passed, 1);
    EXPECT_EQ(thread_status[THREAD_RTL], THRSTAT_RUNNING);
    EXPECT_EQ(screen_wake_blocks, c.wake_blocks);
    EXPECT_EQ(screen_wake_countdown, c.wake_blocks);
    EXPECT_EQ(mode_exit_code, 0);
  }
  // Told to stop while it waits: to the end, without running.
  thread_status[THREAD_SCRE] = THRSTAT_STARTED;
  thread_status[THREAD_RTL] = THRSTAT_STARTED;
  std::atomic<int> passed{-1};
  std::thread input([&] { passed = pass_sdr_start_gate(THREAD_RTL) ? 1 : 0; });
  thread_command[THREAD_RTL] = THRCMD_STOP;
  input.join();
  EXPECT_EQ(passed, 0);
  EXPECT_EQ(thread_status[THREAD_RTL], THRSTAT_STARTED);
}

// The machine on a clock of the test's own: 3 blocks a second make groups
// of one block; the first value comes at the end of group 26, and a restart
// at group 30 puts the next one 26 groups later.
TEST_F(SdrInputCommon, TheRateMeasurementSettlesAfterEveryRestart) {
  snd[RXAD].interrupt_rate = 3;
  snd[RXAD].block_frames = 1000;
  RateMeasure rate;
  start_sdr_rate_measure(rate);
  EXPECT_EQ(rate.step_blocks, 1);
  int32_t restart = rx_restart_count;
  std::vector<int32_t> valued;
  for (int32_t group = 1; group <= 60; group++) {
    if (group == 30) restart++;
    float measured = 0;
    if (measure_rate(rate, snd[RXAD].block_frames, restart, group / 3.0, measured)) {
      valued.push_back(group);
      EXPECT_NEAR(measured, 3000, 1e-2) << group;
    }
  }
  ASSERT_GE(valued.size(), 2u);
  EXPECT_EQ(valued.front(), 26);
  EXPECT_EQ(valued[4], 29 + 26) << "the values stop at the restart";
  EXPECT_EQ(valued[3], 29);
}

std::vector<char> follow_order;
TEST_F(SdrInputCommon, ChangesAreFollowedOnTheInputThreadGainFirst) {
  ChangeCopies copies;
  copy_change_counters(copies);
  follow_order.clear();
  auto set_gain = [] { follow_order.push_back('g'); };
  auto set_frequency = [] { follow_order.push_back('f'); };
  follow_changes_directly(copies, set_gain, set_frequency);
  EXPECT_TRUE(follow_order.empty());
  hw_freq_change_count++;
  hw_gain_change_count += 2;
  follow_changes_directly(copies, set_gain, set_frequency);
  follow_changes_directly(copies, set_gain, set_frequency);
  EXPECT_EQ(follow_order, (std::vector<char>{'g', 'f'}));
}

// A slow device command of Sys, and what it saw of the gain each time.
std::mutex seen_mutex;
std::vector<int32_t> gains_sent;
std::atomic<int32_t> commands_started;
void slow_gain_command() {
  {
    std::lock_guard lock(seen_mutex);
    gains_sent.push_back(fg_par.gain);
  }
  commands_started++;
  sleep_us(60000);
}

TEST_F(SdrInputCommon, TwoGainClicksWhileSysIsBusyBothReachTheDevice) {
  thread_bodies[THREAD_SYS] = run_sys_thread;
  sys_routines[SYSCMD_SDRIP_GAIN - SYSCMD_FIRST] = slow_gain_command;
  create_event(EVENT_SYS);
  start_thread(THREAD_SYS);
  gains_sent.clear();
  commands_started = 0;
  SysFollowedCounter gain;
  start_sys_following(gain, SYSCMD_SDRIP_GAIN, hw_gain_change_count);
  // The input thread looks once a block; the user clicks twice, the
  // second time while Sys runs the command of the first.
  auto blocks = [&](const std::function<bool()>& until) {
    return eventually([&] {
      follow_counter_through_sys(gain, hw_gain_change_count);
      return until();
    });
  };
  fg_par.gain = -10;
  hw_gain_change_count++;
  ASSERT_TRUE(blocks([] { return commands_started == 1; }));
  fg_par.gain = -20;
  hw_gain_change_count++;
  EXPECT_TRUE(blocks([&] { return commands_started == 2 && !gain.outstanding; }));
  EXPECT_EQ(gain.copy, hw_gain_change_count);
  {
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(gains_sent, (std::vector<int32_t>{-10, -20}));
  }
  // A command still running at the thread's end is waited for.
  fg_par.gain = -30;
  hw_gain_change_count++;
  EXPECT_TRUE(blocks([&] { return gain.outstanding; }));
  end_sys_following(gain);
  EXPECT_FALSE(gain.outstanding);
  EXPECT_TRUE(eventually([] { return thread_status[THREAD_SYS] == SYS_IDLE; })) << "the channel is free";
  stop_thread(THREAD_SYS);
  close_event(EVENT_SYS);
  sys_routines[SYSCMD_SDRIP_GAIN - SYSCMD_FIRST] = nullptr;
}

// A library's thread hands over transfers of sizes that fit no block,
// across the end of the ring many times; the input thread completes whole
// blocks only, each holding exactly the bytes in the order they came.
TEST_F(SdrInputCommon, CallbackTransfersReachTheBlocksInOrderAcrossTheRingsEnd) {
  ProgramChain settings;
  settings.rate = 96000;
  ASSERT_TRUE(make_program_chain(settings));
  create_event(EVENT_SDR_DATA);
  timf1_block_count = 0;
  const int32_t block = snd[RXAD].block_bytes;
  ASSERT_GE(timf1_bytes, 4 * block);
  const int64_t total = 5LL * timf1_bytes + 777;
  auto pattern = [](int64_t n) { return static_cast<uint8_t>(n % 251); };
  start_timf1_callback_input();
  // Where the test has looked at the blocks up to.
  std::atomic<int32_t> checked{timf1_wr.load()};
  std::atomic<bool> done{false};
  std::thread library([&] {
    const int32_t sizes[] = {1000, 3333, 77, 5000, 1, 2048};
    std::vector<uint8_t> transfer;
    int64_t sent = 0;
    for (int32_t k = 0; sent < total && !kill_all_flag; k++) {
      const int32_t bytes = static_cast<int32_t>(std::min<int64_t>(sizes[k % 6], total - sent));
      // A library that would lap the input thread loses data; this one
      // waits, and leaves the blocks alone until the test has seen them.
      while (((timf1_callback_wr - checked + timf1_bytes) & timf1_mask) + bytes > timf1_bytes / 2) sleep_us(200);
      transfer.resize(bytes);
      for (int32_t i = 0; i < bytes; i++) transfer[i] = pattern(sent + i);
      store_timf1_callback_transfer(transfer.data(), bytes, EVENT_SDR_DATA);
      sent += bytes;
    }
    done = true;
    set_event(EVENT_SDR_DATA);
  });
  RateMeasure rate;
  start_sdr_rate_measure(rate);
  int64_t finished = 0;
  bool in_order = true;
  const double limit = current_time() + 20;
  while ((!done || finished + block <= total) && current_time() < limit) {
    if (!take_event(EVENT_SDR_DATA)) sleep_us(500);
    const int32_t from = timf1_wr;
    const int32_t blocks = drain_timf1_callback_blocks(rate);
    for (int64_t i = 0; i < int64_t{blocks} * block && in_order; i++)
      in_order = timf1_buf[(from + i) & timf1_mask] == pattern(finished + i);
    finished += int64_t{blocks} * block;
    checked = timf1_wr.load();
    if (done && finished + block > total) break;
  }
  library.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(finished, total / block * block) << "every whole block, and no part of one";
  EXPECT_EQ(timf1_block_count, total / block);
  // A transfer larger than the whole ring keeps its last ring-full, at the
  // place the stream has reached.
  const int32_t at = timf1_callback_wr;
  std::vector<uint8_t> huge(2 * static_cast<size_t>(timf1_bytes) + 5);
  for (size_t i = 0; i < huge.size(); i++) huge[i] = pattern(static_cast<int64_t>(i));
  store_timf1_callback_transfer(huge.data(), static_cast<int32_t>(huge.size()), EVENT_SDR_DATA);
  EXPECT_EQ(timf1_callback_wr, (at + static_cast<int32_t>(huge.size())) & timf1_mask);
  EXPECT_EQ(timf1_buf[(timf1_callback_wr - 1) & timf1_mask], huge.back());
  EXPECT_EQ(timf1_buf[timf1_callback_wr], huge[huge.size() - timf1_bytes]);
  close_event(EVENT_SDR_DATA);
  end_program_chain();
}

TEST_F(SdrInputCommon, HwarStepsTheUnitTransfersEveryThreeMilliseconds) {
  thread_bodies[THREAD_HWAR] = run_orvel_control_thread;
  orvel_state = 0;
  start_thread(THREAD_HWAR);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_HWAR] == THRSTAT_RUNNING; }));
  // A retune within the band: three words of 4, 5 and 5 bits, at least
  // 2 n + 3 steps each.
  set_orvel_par_defaults();
  orvel_par[ORVEL_PARPORT] = 888;
  set_orvel_port(1);
  init_orvel_units();
  orvel_last_rx_band = 4;
  fg_par.center_freq = 7.2;
  testing::internal::CaptureStdout();  // without a port no unit answers
  const double t0 = current_time();
  set_orvel_frequency();
  ASSERT_TRUE(eventually([] { return orvel_state == 0; }, 3000));
  EXPECT_GE(current_time() - t0, 36 * 0.003) << "a step every 3 ms";
  testing::internal::GetCapturedStdout();
  // The last step may still be writing the port when the state reads 0.
  stop_thread(THREAD_HWAR);
  orvel_par[ORVEL_PARPORT] = 0;
  orvel_port_ready = 0;
  EXPECT_EQ(thread_command[THREAD_HWAR], THRCMD_NONE);
  EXPECT_EQ(thread_status[THREAD_HWAR], THRSTAT_NONE);
}

}  // namespace
