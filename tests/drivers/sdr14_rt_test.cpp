// The SDR-IQ through a fake FTDI library in the test's library directory,
// in a receive chain: the AD6620 is programmed, both carriers stand on
// the wide graph, a retune and a gain change reach the receiver as their
// bytes, a gain reply in the stream is skipped, an overrun word restarts
// the receiver, a failed read is error 1343 and a close forced by the stop
// releases a read blocked in the library.
#include <dlfcn.h>

#include "drivers/control_items.h"
#include "drivers/sdr14.h"
#include "receiver_chain_fixture.h"
#include "test_library_dir.h"

namespace {

constexpr int32_t RATE = 166666;  // 10 x 10 x 4

class Sdr14Receiver : public ReceiverChain {
 protected:
  void SetUp() override {
    ReceiverChain::SetUp();
    // Copied once: a copy over the file while it is loaded would change
    // the mapped library under the process.
    if (!std::filesystem::exists(dir_.path() + "libftd2xx.so")) dir_.add_fake("libftd2xx");
    // The test's own hold on the fake keeps its state across the driver's
    // loads and frees.
    fake_ = dlopen((dir_.path() + "libftd2xx.so").c_str(), RTLD_NOW);
    ASSERT_NE(fake_, nullptr) << dlerror();
    bind("fake_ftd2xx_set_model", set_model_);
    bind("fake_ftd2xx_inject", inject_);
    bind("fake_ftd2xx_register", register_);
    bind("fake_ftd2xx_counts", counts_);
    bind("fake_ftd2xx_received", received_);
    set_model_("SDR-IQ", RATE);
    // No fault left over from an earlier test.
    inject_(0);
    write_settings(10, 10, 4);
  }
  // par_sdr14 with the decimations given.
  static void write_settings(int32_t cic2, int32_t cic5, int32_t rcf) {
    FILE* f = fopen("par_sdr14", "w");
    ASSERT_NE(f, nullptr);
    const int32_t values[12] = {cic2, cic5, rcf, 0, 0, 0, 20, 0, 0, 0, 0, 3380201};
    const char* const keys[12] = {"M_CIC2",  "M_CIC5",  "M_RCF",   "OL_RCF",      "Sampl. clk adjust", "Att",
                                  "Inp.sel", "sernum1", "sernum2", "sernum3", "device code", "Check"};
    for (int32_t i = 0; i < 12; i++) fprintf(f, "%s [%d]\n", keys[i], values[i]);
    ASSERT_TRUE(write_par_trailer(f));
  }
  void TearDown() override {
    ReceiverChain::TearDown();
    if (sdr14_device.load()) close_sdr14();
    if (fake_) dlclose(fake_);
  }
  template <typename F>
  void bind(const char* name, F& f) {
    void* p = dlsym(fake_, name);
    ASSERT_NE(p, nullptr) << name;
    memcpy(&f, &p, sizeof p);
  }
  bool received(const std::vector<uint8_t>& bytes) {
    return received_(bytes.data(), static_cast<int32_t>(bytes.size())) != 0;
  }
  int32_t runs() {
    int32_t opens, runs, acks;
    counts_(&opens, &runs, &acks);
    return runs;
  }

  TestLibraryDir dir_{"Sdr14Receiver"};
  void* fake_ = nullptr;
  void (*set_model_)(const char*, int32_t) = nullptr;
  void (*inject_)(int32_t) = nullptr;
  uint32_t (*register_)(int32_t) = nullptr;
  int32_t (*counts_)(int32_t*, int32_t*, int32_t*) = nullptr;
  int32_t (*received_)(const uint8_t*, int32_t) = nullptr;
};

TEST_F(Sdr14Receiver, StreamsTheCarriersAndFollowsRetuneGainAndOverruns) {
  ASSERT_TRUE(start_chain(THREAD_SR14, RXDEV_SDRIQ, RATE, 1, false));
  EXPECT_EQ(tmverr_code, 0);
  struct Register {
    int32_t reg;
    uint32_t value;
  };
  for (const Register& r : {Register{0x30B, 28}, Register{0x30C, 199}, Register{0x306, 9}, Register{0x308, 9},
                            Register{0x30A, 3}, Register{0x305, 5}, Register{0x307, 12}, Register{0x300, 0},
                            Register{128, 524287}})
    // One-byte writes leave the buffer's other data bytes as they were.
    EXPECT_EQ(register_(r.reg) & (r.reg >= 0x300 ? 0xFF : 0xFFFFFFFF), r.value)
        << std::hex << r.reg;
  expect_carriers();
  EXPECT_NEAR(measured_ad_rate, RATE, RATE * 0.02);

  retune_and_change_gain(7.1, -6);
  uint8_t m[10];
  const std::vector<uint8_t> tuned(m, m + build_frequency(m, 0, sdr14_frequency_word(7.1, sdr_sampling_clock, nullptr), 1));
  EXPECT_TRUE(eventually([&] { return received(tuned); })) << "the retune";
  EXPECT_TRUE(eventually([&] { return received({0x06, 0x00, 0x38, 0x00, 0x01, 64}); })) << "the gain code of -6 dB";

  // A length-6 word is a reply: read past, no restart.
  inject_(2);
  const int32_t drawn = screen_done[SCREQ_WG_SPECTRUM];
  EXPECT_TRUE(eventually([&] { return screen_done[SCREQ_WG_SPECTRUM] > drawn + 5; }));
  EXPECT_EQ(runs(), 1);
  // A length-12 word is an overrun: stopped, closed and started again.
  inject_(1);
  EXPECT_TRUE(eventually([&] { return runs() == 2; }, 10000)) << "restarted";
  EXPECT_TRUE(eventually([] {
    for (const std::string& line : text_lines(frame_buffer_picture()))
      if (line.find("RX OVERRUN_ERROR 1") != std::string::npos) return true;
    return false;
  })) << "the overrun on the wide graph";
  EXPECT_TRUE(eventually([] { return thread_status[THREAD_SR14] == THRSTAT_RUNNING; }));
  EXPECT_EQ(tmverr_code, 0);
}

TEST_F(Sdr14Receiver, AFailedReadIsError1343AndAForcedCloseReleasesABlockedRead) {
  TmverrRecorder recorder;
  for (int32_t what : {3, 4}) {
    SCOPED_TRACE(what == 3 ? "failed read" : "blocked read");
    ASSERT_TRUE(start_chain(THREAD_SR14, RXDEV_SDRIQ, RATE, 1, false));
    inject_(what);
    if (what == 3) {
      EXPECT_TRUE(eventually([] {
        const std::vector<int32_t> e = recorded_errors();
        return std::find(e.begin(), e.end(), 1343) != e.end();
      }));
    } else {
      sleep_us(300000);
    }
    // The stop closes the device after its polls when the read blocks.
    stop_chain();
    EXPECT_EQ(rx_device_state, -1);
    EXPECT_EQ(sdr14_device.load(), nullptr);
    TearDown();
    SetUp();
  }
}

// A rate above the receiver's top, or one that is not the input's rate,
// ends the thread before the receiver runs.
TEST_F(Sdr14Receiver, ARateAboveTheTopOrNotTheInputsIsFatal) {
  TmverrRecorder recorder;
  struct Case {
    const char* name;
    int32_t cic2, cic5, rcf, input_rate, error;
  };
  for (const Case& c : {Case{"3333333 Hz", 2, 2, 5, 3333333, 1165}, Case{"2 % below the input's", 10, 10, 4, 170000, 1345}}) {
    SCOPED_TRACE(c.name);
    write_settings(c.cic2, c.cic5, c.rcf);
    const int32_t runs_before = runs();
    ASSERT_TRUE(begin_chain(THREAD_SR14, RXDEV_SDRIQ, c.input_rate, 1, false));
    EXPECT_TRUE(eventually([&] {
      const std::vector<int32_t> e = recorded_errors();
      return std::find(e.begin(), e.end(), c.error) != e.end();
    })) << (recorded_errors().empty() ? 0 : recorded_errors()[0]);
    EXPECT_EQ(runs(), runs_before) << "never set running";
    stop_chain();
    TearDown();
    SetUp();
  }
}

}  // namespace
