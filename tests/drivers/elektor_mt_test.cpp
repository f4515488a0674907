// The Elektor board reached at once from the retuning thread, the window's
// mouse handling and the screen thread's readout: one transaction at a
// time, each with the state it changes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "drivers/elektor_fixture.h"

namespace {

TEST_F(ElektorTest, FrequencyGainAndReadoutFromThreeThreadsTakeTheBoardInTurn) {
  rx_mode = MODE_TXTEST;  // the board without its window
  fg_par.center_freq = 7.05;
  write_file(PRESELECTOR_FILE, "In4\n6000 40\n8000 200\n");
  start_board(3);
  constexpr int ROUNDS = 40;
  std::atomic<int> failures{0};
  std::thread retune([&] {
    for (int i = 0; i < ROUNDS; i++) {
      fg_par.center_freq = i % 2 == 0 ? 7.1 : 7.05;
      if (set_elektor_frequency() != 0) failures++;
    }
  });
  std::thread gain([&] {
    for (int i = 0; i < ROUNDS; i++) {
      fg_par.gain = i % 2 == 0 ? -12 : 0;
      set_elektor_gain();
    }
  });
  std::thread readout([&] {
    for (int i = 0; i < ROUNDS; i++) {
      selected_freq_khz = i % 2 == 0 ? 6500 : 7500;
      update_elektor_window();
    }
  });
  retune.join();
  gain.join();
  readout.join();
  EXPECT_EQ(failures, 0);
  const std::vector<ElektorTransaction> all = transactions();
  EXPECT_GE(all.size(), static_cast<size_t>(3 * ROUNDS));
  for (const ElektorTransaction& t : all) {
    ASSERT_EQ(t.calls.size(), 7u) << t.calls[0];
    EXPECT_EQ(t.calls[0], "usb_open 1027 24577");
    EXPECT_TRUE(t.closed);
  }
  // The last values sent stand on the lines: input 3 and no attenuation.
  EXPECT_EQ(elektor.sent_attenuation, 0);
  EXPECT_EQ(elektor.shadow & 0x7C, 4 * 3);
  EXPECT_EQ(elektor.sent_preselector, 40 + 160 * 1500 / 2000);
}

}  // namespace
