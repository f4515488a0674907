// Retunes racing the transfer thread: no word is lost, and no transfer
// starts on a queue already sent.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "drivers/hardware.h"
#include "drivers/orvel_chain_fixture.h"
#include "support.h"
#include "tx/tx_buffers.h"

namespace {

using OrvelRace = OrvelChainFixture;

// Waits until the queue is well below its limit.
void keep_queue_short() {
  for (;;) {
    enter_critical(0);
    const int32_t waiting = orvel_queue_top + 1;
    leave_critical(0);
    if (waiting < 64) return;
    std::this_thread::yield();
  }
}

TEST_F(OrvelRace, RetunesWhileWordsGoOutLoseNone) {
  std::atomic<bool> done{false};
  std::thread hwar([&] {
    while (!done || orvel_state != 0) run_orvel_state_machine();
  });
  for (int i = 0; i < 400; i++) {
    keep_queue_short();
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

TEST_F(OrvelRace, TxRetunesWhileWordsGoOutStartNoEmptyTransfer) {
  TmverrRecorder errors;
  ui = UiParams{};
  ui.tx_soundcard_radio = RADIO_ORVEL;
  ui.tx_da_channels = 2;
  std::atomic<bool> done{false};
  std::thread hwar([&] {
    while (!done || orvel_state != 0) run_orvel_state_machine();
  });
  for (int i = 0; i < 400 && recorded_errors().empty(); i++) {
    keep_queue_short();
    // The 10.7 MHz unit's word changes with every retune.
    tg_par.freq = 7.1 + 0.025 * (i % 4);
    set_orvel_tx_frequency();
  }
  done = true;
  hwar.join();
  EXPECT_TRUE(recorded_errors().empty()) << recorded_errors()[0];
  EXPECT_EQ(orvel_queue_top, -1);
}

}  // namespace
