// The screen thread polls the port while the keyboard thread reopens it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "drivers/k3_emulator.h"
#include "drivers/ports.h"

namespace {

TEST(SerialPortRace, PollingWhileThePortIsReopened) {
  K3Emulator k3;
  ASSERT_TRUE(k3.ok());
  ASSERT_EQ(open_serport(1, 38400, 0, 1), 0);
  std::atomic<bool> done{false};
  std::atomic<int> answers{0};
  std::thread screen([&] {
    char answer[50];
    // As the status-line routine: a pause before, between and after.
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (write_serport("FI;BW;CW;RG;GT;FA;MD;", 21) == 0 && read_serport(answer, 50) == 50) answers++;
    }
  });
  for (int i = 0; i < 20; i++) {
    EXPECT_EQ(close_serport(), 0);
    EXPECT_EQ(open_serport(1, 38400, 0, 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  done = true;
  screen.join();
  EXPECT_GT(answers, 0);
  EXPECT_EQ(close_serport(), 0);
}

}  // namespace
