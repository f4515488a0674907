// Requests to the Si570 board from two threads at once: the transmitter's
// PTT switch and a retune, each sending its own TX oscillator and key
// request; the critical section keeps each pair together on the bus.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "drivers/hardware.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "si570_settings.h"
#include "support.h"

namespace {

TEST(Si570Threads, EachOscillatorAndKeyRequestPairStaysTogether) {
  FakeSi570Board board;
  const std::string log_path = make_test_scratch_dir() + "usb.log";
  setenv("TAMREL_FAKE_LOG", log_path.c_str(), 1);
  fg_par.center_freq = 7.05;
  ui.transceiver_mode = 2;
  si570_tx_frequency = 7.1;
  si570_ptt_state = 1;
  poll_si570_key();  // opened before the threads share it
  std::thread ptt([] {
    for (int i = 0; i < 100; i++) set_si570_ptt();
  });
  std::thread retune([] {
    for (int i = 0; i < 100; i++) set_si570_frequency();
  });
  ptt.join();
  retune.join();
  unsetenv("TAMREL_FAKE_LOG");

  const std::string tx_lo = "si570 0 request=0x32 value=0x755 data=cd cc 8c 03";
  std::vector<std::string> lines;
  std::ifstream log(log_path);
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  int pairs = 0;
  for (size_t k = 0; k < lines.size(); k++) {
    if (lines[k] != tx_lo) continue;
    pairs++;
    ASSERT_LT(k + 1, lines.size());
    EXPECT_EQ(lines[k + 1], "si570 0 request=0x50 value=0x1 data=") << "after line " << k;
  }
  EXPECT_EQ(pairs, 200);
}

}  // namespace
