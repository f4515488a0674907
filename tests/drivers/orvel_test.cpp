// The Orvel converter units on a fake chain: band tables, the words each
// tuning queues, the bit-serial transfer and its write trace, the gain and
// TX tables, and the USB2LPT adapter in both libusb flavours.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "drivers/hardware.h"
#include "drivers/library_loaders.h"
#include "drivers/orvel_chain_fixture.h"
#include "drivers/usb2lpt.h"
#include "support.h"
#include "tx/tx_buffers.h"

namespace {

class Orvel : public OrvelChainFixture {
 protected:
  void SetUp() override {
    OrvelChainFixture::SetUp();
    ui = UiParams{};
    ui.rx_soundcard_radio = RADIO_ORVEL;
    ui.tx_soundcard_radio = RADIO_ORVEL;
    fg_par = FgParRecord{};
  }
};

TEST_F(Orvel, TuningsSnapToTheBandsAndLatchTheirWords) {
  struct Case {
    double mhz;
    int32_t row;
    double centre;
    int32_t direction;
    int32_t orvr5, orvr4, orvr3, orvr2;  // latched words, 0 none
    int32_t correction_hz;
  } cases[] = {
      // HF band word 4, 70 MHz unit 16 >> 2, 10.7 MHz unit 8 >> 1;
      // OrvR5[2] + ORVR3[2] + ORVR2[1] + ORVR1 of the defaults.
      {7.2, 4, 7.2, -1, 4, 0, 4, 4, -200},
      // Between the 14 and the 70 MHz bands: the top of row 7 (n 19).
      {20.0, 7, 14.45, -1, 1, 0, 1, 1, -300 - 60},
      {70.1, 8, 70.1, -1, 0, 0, 8, 4, -100 - 100},
      {145.0, 9, 145.0, -1, 0, 2, 16, 4, -160 - 230 - 100},
      {10.7, 6, 10.7, -1, 0, 0, 0, 4, -100},
      {2.5, 2, 2.5, 1, 0, 0, 0, 0, 0},
      {-1.0, 0, 0.0, 1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mhz);
    use_port(888);
    chain_.reset(0);
    tune(c.mhz);
    drain();
    EXPECT_EQ(orvel_rx_band, c.row);
    EXPECT_NEAR(fg_par.center_freq, c.centre, 1e-9);
    EXPECT_EQ(fg_par.direction, c.direction);
    EXPECT_EQ(orvel_rx_correction_hz, c.correction_hz);
    EXPECT_EQ(chain_.latched(ORVEL_ORVR5), c.orvr5);
    EXPECT_EQ(chain_.latched(ORVEL_ORVR4), c.orvr4);
    EXPECT_EQ(chain_.latched(ORVEL_ORVR3), c.orvr3);
    EXPECT_EQ(chain_.latched(ORVEL_ORVR2), c.orvr2);
  }
}

TEST_F(Orvel, RetuneWritesTheGoldenTraceAndKeepsThePttBit) {
  orvel_last_rx_band = 4;  // the band's gain word is in place
  tune(7.2);
  EXPECT_EQ(orvel_state, 1);
  // Load, two ticks per bit, latch and release: 4 + 5 + 5 bits.
  EXPECT_EQ(drain(), (3 + 2 * 4) + (3 + 2 * 5) * 2);
  const std::string golden = read_file(std::string(TAMREL_SOURCE_DIR) + "/tests/drivers/golden/orvel_7200khz_writes.txt");
  ASSERT_FALSE(golden.empty());
  const std::string writes = chain_.writes();
  EXPECT_EQ(writes, golden);
  // Receiving: every control byte of the words keeps bit value 2 high.
  size_t at = 0;
  while ((at = writes.find("C ", at)) != std::string::npos) {
    EXPECT_TRUE(std::stoi(writes.substr(at + 2)) & 2) << "at " << at;
    at += 2;
  }
  EXPECT_EQ(orvel_control_shadow, 3);
  // Transmitting stays so across a word as well.
  orvel_control_shadow = 0;
  tune(7.225);
  drain();
  EXPECT_EQ(orvel_control_shadow & 2, 0);
  EXPECT_EQ(chain_.latched(ORVEL_ORVR2), 2);
}

TEST_F(Orvel, SameTuningQueuesNothingAndARequeueMidWordResendsTheWord) {
  tune(7.2);
  drain();
  const int before = chain_.latch_count(ORVEL_ORVR2);
  tune(7.2);
  EXPECT_EQ(orvel_state, 0);
  EXPECT_EQ(orvel_queue_top, -1);
  // 7.225 changes only the 10.7 MHz unit; a further retune while its word
  // is half clocked sends the newer word, then the abandoned entry again.
  tune(7.225);
  for (int i = 0; i < 4; i++) run_orvel_state_machine();
  tune(7.25);
  drain();
  EXPECT_EQ(chain_.latch_count(ORVEL_ORVR2), before + 2);
  EXPECT_EQ(chain_.latched(ORVEL_ORVR2), 1);
  EXPECT_EQ(chain_.latch_count(ORVEL_ORVR3), 1);
}

TEST_F(Orvel, SilentUnitIsReportedOncePerWord) {
  chain_.reset(ORVEL_ORVR3);
  testing::internal::CaptureStdout();
  tune(7.2);
  drain();
  tune(7.35);  // n 15: the 70 MHz unit's next crystal
  drain();
  const std::string out = testing::internal::GetCapturedStdout();
  size_t count = 0;
  for (size_t at = out.find("  ERROR: ORVR3"); at != std::string::npos; at = out.find("  ERROR: ORVR3", at + 1))
    count++;
  EXPECT_EQ(count, 2u) << out;
  EXPECT_EQ(out.find("ERROR: ORVR2"), std::string::npos);
}

TEST_F(Orvel, GainStepsOnHfBandsOnly) {
  struct Case {
    double mhz;
    int32_t gain, expected, word;
  } cases[] = {
      {7.2, 12, 10, 13}, {7.2, -7, -5, 3}, {7.2, -40, -15, 6}, {7.2, 0, 0, 11}, {145.0, 12, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gain);
    use_port(888);
    chain_.reset(0);
    tune(c.mhz);
    drain();
    fg_par.gain = c.gain;
    set_orvel_gain();
    drain();
    EXPECT_EQ(fg_par.gain, c.expected);
    EXPECT_EQ(chain_.latched(ORVEL_GAIN), c.word);
  }
}

TEST_F(Orvel, TxTuning) {
  // Plain audio output: the TX frequency stays within an eighth of the rate.
  ui.tx_da_channels = 1;
  ui.tx_da_speed = 48000;
  tg_par.freq = 0.009;
  set_orvel_tx_frequency();
  EXPECT_NEAR(tg_par.freq, 0.006, 1e-12);
  EXPECT_NEAR(tx_offset_hz, 6000, 1e-6);
  // Through the converter: the signal 13 to 38 kHz off the LO, the words
  // queued and the crystals' corrections in the offset.
  ui.tx_da_channels = 2;
  tg_par.freq = 7.1;
  set_orvel_tx_frequency();
  drain();
  EXPECT_NEAR(tg_par.band_fq, 7.075, 1e-9);
  EXPECT_EQ(tg_par.direction, -1);
  EXPECT_NEAR(tg_par.freq, 7.1, 1e-9);
  EXPECT_NEAR(tx_offset_hz, 25000 + 700 + 25, 1e-6);
  EXPECT_EQ(chain_.latched(ORVEL_ORVT45), 4);
  EXPECT_EQ(chain_.latched(ORVEL_ORVT3), 8);
  EXPECT_EQ(chain_.latched(ORVEL_ORVT2), 8);
}

// At the queue limit a retune may still push its gain word and three more.
TEST_F(Orvel, QueueHoldsTheWordsOfAFullRetune) {
  TmverrRecorder errors;
  enter_critical(0);
  for (int i = 0; i < 128; i++) orvel_queue[++orvel_queue_top] = ORVEL_ORVR2;
  leave_critical(0);
  tune(7.2);  // with the new band's gain word: four
  EXPECT_EQ(orvel_queue_top, 131);
  EXPECT_TRUE(recorded_errors().empty());
  tune(14.2);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{213768});
  init_orvel_units();
}

// The USB2LPT adapter: the same chain behind libusb-1.0 or libusb-0.1.
class Usb2lpt : public Orvel {
 protected:
  void bind_adapter(const char* fake, const char* file) {
    adapter_ = dlopen((dir_.path() + file).c_str(), RTLD_NOW);
    ASSERT_NE(adapter_, nullptr);
    plug_ = reinterpret_cast<void (*)(int, int, int)>(dlsym(adapter_, "fake_usb2lpt_plug"));
    transfers_ = reinterpret_cast<int (*)()>(dlsym(adapter_, "fake_usb2lpt_transfers"));
    ASSERT_TRUE(plug_ && transfers_ && chain_.bind(adapter_));
    (void)fake;
  }
  void TearDown() override {
    usb2lpt_open_result = 0;
    unload_libusb0();
    unload_libusb1();
    if (adapter_) dlclose(adapter_);
    adapter_ = nullptr;
  }
  TestLibraryDir dir_{"usb2lpt_" + running_test_name()};
  void* adapter_ = nullptr;
  void (*plug_)(int, int, int) = nullptr;
  int (*transfers_)() = nullptr;
};

TEST_F(Usb2lpt, BothFlavoursCarryTheSameWords) {
  const std::string golden = read_file(std::string(TAMREL_SOURCE_DIR) + "/tests/drivers/golden/orvel_7200khz_writes.txt");
  struct Flavour {
    int32_t version;
    const char* fake;
    const char* file;
  } flavours[] = {{1, "libusb1", "libusb-1.0.so.0"}, {0, "libusb0", "libusb-0.1.so.4"}};
  for (const Flavour& f : flavours) {
    SCOPED_TRACE(f.fake);
    dir_.add_fake(f.fake);
    use_port(ORVEL_USB2LPT_PORT);
    orvel_par[ORVEL_LIBUSB_VERSION] = f.version;
    ASSERT_EQ(f.version == 1 ? load_libusb1(0) : load_libusb0(0), 1);
    bind_adapter(f.fake, f.file);
    plug_(1, 0, 0);
    EXPECT_EQ(f.version == 1 ? find_usb2lpt_usb1() : find_usb2lpt_usb0(), 0);
    EXPECT_EQ(check_parport(ORVEL_USB2LPT_PORT), 1);
    EXPECT_EQ(transfers_(), 5) << "the five set-up writes";
    chain_.reset(0);
    orvel_last_rx_band = 4;
    tune(7.2);
    drain();
    EXPECT_EQ(chain_.writes(), golden);
    EXPECT_EQ(read_parport(17) & 0x10, 0x10) << "register 1 is the status";
    // A mode start lets go of both USB libraries; the adapter keeps its
    // own open, and the words go on.
    unload_libusb0();
    unload_libusb1();
    const int transfers = transfers_();
    EXPECT_EQ(check_parport(ORVEL_USB2LPT_PORT), 1);
    EXPECT_EQ(transfers_(), transfers);
    chain_.reset(0);
    init_orvel_units();
    orvel_last_rx_band = 4;
    tune(7.2);
    drain();
    EXPECT_EQ(chain_.writes(), golden);
    // Refused opens and an absent adapter.
    plug_(1, 1, 0);
    EXPECT_EQ(f.version == 1 ? find_usb2lpt_usb1() : find_usb2lpt_usb0(), f.version == 1 ? 3 : 2);
    plug_(0, 0, 0);
    EXPECT_EQ(f.version == 1 ? find_usb2lpt_usb1() : find_usb2lpt_usb0(), 1);
    TearDown();
  }
}

// Freed and loaded again, libusb-0.1 needs its usb_init again.
TEST_F(Usb2lpt, Libusb0LoadedAgainIsInitialisedAgain) {
  dir_.add_fake("libusb0");
  use_port(ORVEL_USB2LPT_PORT);
  orvel_par[ORVEL_LIBUSB_VERSION] = 0;
  for (int load = 1; load <= 2; load++) {
    SCOPED_TRACE(load);
    ASSERT_EQ(load_libusb0(0), 1);
    bind_adapter("libusb0", "libusb-0.1.so.4");
    plug_(1, 0, 0);
    EXPECT_EQ(find_usb2lpt_usb0(), 0);
    TearDown();
  }
}

TEST_F(Usb2lpt, WriteAnsweredWithAByteFailsAfterSixTries) {
  dir_.add_fake("libusb1");
  use_port(ORVEL_USB2LPT_PORT);
  orvel_par[ORVEL_LIBUSB_VERSION] = 1;
  ASSERT_EQ(load_libusb1(0), 1);
  bind_adapter("libusb1", "libusb-1.0.so.0");
  plug_(1, 0, 0);
  ASSERT_EQ(check_parport(ORVEL_USB2LPT_PORT), 1);
  plug_(1, 0, 1);
  testing::internal::CaptureStdout();
  write_parport(0x55, 16);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(transfers_(), 6);
  EXPECT_NE(out.find("Error when writing to port=0, data=0x55"), std::string::npos) << out;
}

TEST_F(Usb2lpt, UnknownLibusbVersionMakesEveryAccessANoOp) {
  use_port(ORVEL_USB2LPT_PORT);
  orvel_par[ORVEL_LIBUSB_VERSION] = 2;
  EXPECT_EQ(open_usb2lpt(), 0);
  EXPECT_EQ(check_parport(ORVEL_USB2LPT_PORT), 0);
  write_parport(1, 18);
  EXPECT_EQ(read_parport(17), 0);
}

}  // namespace
