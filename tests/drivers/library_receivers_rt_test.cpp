// The library receivers on their fake libraries in a receive chain: the
// fake's two carriers stand at their frequencies on the wide graph, the
// measured rate is the fake's, and retunes and gain changes reach the
// library as computed.
#include <cstdio>

#include "drivers/rtl2832.h"
#include "drivers/library_receiver_fixture.h"

namespace {

// A settings file as the set-up writes it.
void write_settings(const char* name, const std::vector<std::pair<const char*, int32_t>>& keys) {
  std::vector<const char*> names;
  std::vector<int32_t> values;
  for (const auto& [k, v] : keys) {
    names.push_back(k);
    values.push_back(v);
  }
  ASSERT_TRUE(write_int_par_file(name, names.data(), values.data(), static_cast<int32_t>(names.size())));
}

void write_rtl2832_settings(int32_t rate, int32_t gain_mode, int32_t adjust) {
  int32_t serial[3];
  serial_to_words("FAKE0001", serial, 3);
  write_settings("par_rtl2832", {{"Sampling speed", rate},
                                 {"Serno1", serial[0]},
                                 {"Serno2", serial[1]},
                                 {"Serno3", serial[2]},
                                 {"Gain mode", gain_mode},
                                 {"Freq adjust", adjust},
                                 {"Direct sampling", 0},
                                 {"Bandwidth", 1000000},
                                 {"Check", 349}});
}

using LibraryReceiverRun = LibraryReceiver;

TEST_F(LibraryReceiverRun, RtlCarriersStandAtTheirFrequenciesAndRetunesReachTheDongle) {
  add_fake("librtlsdr");
  constexpr int32_t RATE = 240000;
  write_rtl2832_settings(RATE, 1, 150);
  start_receiver(RXDEV_RTL2832, THREAD_RTL, RATE, IQ_DATA, 100.0);
  ASSERT_EQ(ui.rx_ad_speed, corrected_rate(RATE, 150));
  expect_streaming();
  EXPECT_TRUE(eventually_logged("set_center_freq 99999850"));
  EXPECT_TRUE(logged("set_tuner_bandwidth 1000000"));
  expect_carriers(RATE / 2.0);
  // A gain change reaches the dongle as the gain dispatch chose it.
  fg_par.gain = 14;
  set_rx_hardware_gain();
  EXPECT_TRUE(eventually_logged("set_tuner_gain " + std::to_string(rtl2832_gain)));
  EXPECT_GT(rtl2832_gain, 0);
  expect_rate(RATE);
  stop_all();
  EXPECT_TRUE(logged("cancel_async"));
  EXPECT_TRUE(logged("close"));
  EXPECT_TRUE(errors().empty());
}

}  // namespace
