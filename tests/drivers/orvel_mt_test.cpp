// Retunes racing the transfer thread: no word is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "drivers/orvel_chain_fixture.h"

namespace {

using OrvelRace = OrvelChainFixture;

TEST_F(OrvelRace, RetunesWhileWordsGoOutLoseNone) {
  std::atomic<bool> done{false};
  std::thread hwar([&] {
    while (!done || orvel_state != 0) run_orvel_state_machine();
  });
  for (int i = 0; i < 400; i++) {
    // Keep well below the queue's limit.
    for (;;) {
      enter_critical(0);
      const int32_t waiting = orvel_queue_top + 1;
      leave_critical(0);
      if (waiting < 64) break;
      std::this_thread::yield();
    }
    fg_par.center_freq = 6.975 + 0.025 * (i % 19);
    set_orvel_frequency();
  }
  done = true;
  hwar.join();
  EXPECT_EQ(orvel_queue_top, -1);
  for (int32_t unit : {ORVEL_ORVR5, ORVEL_ORVR3, ORVEL_ORVR2}) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(chain_.latched(unit), orvel_unit_value[unit]) << "the unit holds the last word queued";
  }
}

}  // namespace
