// The library receivers' faults, scripted in their fake libraries: each
// fatal error, the wait for a missing device, a device that stops
// delivering, short transfers, and the ends of the threads.
#include <future>

#include "drivers/airspy.h"
#include "drivers/airspyhf.h"
#include "drivers/bladerf.h"
#include "drivers/library_receiver_fixture.h"
#include "drivers/library_receiver_settings.h"
#include "drivers/mirics.h"
#include "drivers/rtl2832.h"
#include "frame/keyboard.h"
#include "io/sound_streams.h"

namespace {

constexpr int32_t RTL_RATE = 240000;

class LibraryReceiverFault : public LibraryReceiver {
 protected:
  // The screen's text of the line (without blanks) comes to hold `text`.
  static bool shows_on_line(int32_t line, const std::string& text) {
    return eventually([&] { return line_text(0, line, 60).find(text) != std::string::npos; });
  }
  void start_rtl() { start_receiver(RXDEV_RTL2832, THREAD_RTL, RTL_RATE, IQ_DATA, 100.0); }
  // The stop of the mode comes back within seconds.
  void expect_stop_ends() {
    auto stopping = std::async(std::launch::async, [this] { stop_all(); });
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the stop hangs";
  }
};

TEST_F(LibraryReceiverFault, RtlFatalErrorsCloseTheDongle) {
  struct Case {
    const char* script;
    int32_t direct;
    int32_t error;
  };
  for (const Case& c : {Case{"rate_fails", 0, 1339}, Case{"direct_fails", 1, 1358}, Case{"reset_fails", 0, 1340}}) {
    SCOPED_TRACE(c.script);
    add_fake("librtlsdr");
    script(c.script);
    write_rtl2832_settings(RTL_RATE, 1, 0, c.direct);
    start_rtl();
    ASSERT_TRUE(input_returned());
    EXPECT_TRUE(error_seen(c.error));
    EXPECT_TRUE(logged("close"));
    EXPECT_FALSE(logged("read_async 4 512")) << "no stream";
    TearDown();
    SetUp();
  }
}

TEST_F(LibraryReceiverFault, RtlSettingsThatDoNotMatchAndAMissingLibraryAreFatal) {
  add_fake("librtlsdr");
  write_rtl2832_settings(RTL_RATE, 1, 0, 0, 350);
  start_rtl();
  ASSERT_TRUE(input_returned());
  EXPECT_TRUE(error_seen(1356));
  TearDown();
  SetUp();
  libraries_->add_file("librtlsdr.so.0", "not a library");
  write_rtl2832_settings(RTL_RATE);
  start_rtl();
  // The failure screen waits for a key.
  sleep_us(300000);
  store_key(' ');
  ASSERT_TRUE(input_returned());
  EXPECT_TRUE(error_seen(1414));
}

// A refused gain mode ends the input thread after the streaming thread was
// started: both end, and the dongle is closed.
TEST_F(LibraryReceiverFault, RtlRefusedGainModeEndsBothThreadsAndClosesTheDongle) {
  add_fake("librtlsdr");
  script("gain_mode_result=-5");
  write_rtl2832_settings(RTL_RATE);
  start_rtl();
  ASSERT_TRUE(input_returned()) << log();
  EXPECT_EQ(thread_command[THREAD_RTLS], THRCMD_NONE) << "the streaming thread was joined";
  EXPECT_TRUE(logged("close"));
  EXPECT_TRUE(errors().empty());
}

TEST_F(LibraryReceiverFault, RtlMissingDongleIsWaitedForAndTheStopEndsTheWait) {
  add_fake("librtlsdr");
  script("devices=0");
  write_rtl2832_settings(RTL_RATE);
  start_rtl();
  EXPECT_TRUE(shows_on_line(5, "rtlsdrnotfound"));
  EXPECT_NE(thread_status[THREAD_RTL], THRSTAT_RETURNED);
  expect_stop_ends();
  EXPECT_TRUE(errors().empty());
}

// Transfers of a third of a block: only whole blocks are handed on, so the
// hand-over never passes what the library delivered.
TEST_F(LibraryReceiverFault, RtlShortTransfersHandOnOnlyWholeBlocks) {
  add_fake("librtlsdr");
  script("short,stall_after=4");
  write_rtl2832_settings(RTL_RATE);
  start_rtl();
  const int32_t start = timf1_wr;
  const int32_t block = snd[RXAD].block_bytes;
  ASSERT_EQ(rtl2832_buffer_bytes(), block / 2) << "a transfer is a block";
  ASSERT_TRUE(eventually([&] { return ((timf1_wr - start + timf1_bytes) & timf1_mask) == block; }));
  sleep_us(500000);
  EXPECT_EQ((timf1_wr - start + timf1_bytes) & timf1_mask, block);
  EXPECT_LT((timf1_callback_wr - timf1_wr + timf1_bytes) & timf1_mask, block);
  expect_stop_ends();
}

// A dongle that stops delivering: the input thread waits, and the stop
// ends the stream and closes it.
TEST_F(LibraryReceiverFault, RtlStalledDongleStopsWithoutAHang) {
  add_fake("librtlsdr");
  script("stall_after=10");
  write_rtl2832_settings(RTL_RATE);
  start_rtl();
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_RTL] == THRSTAT_RUNNING; }));
  sleep_us(500000);
  expect_stop_ends();
  EXPECT_TRUE(logged("cancel_async"));
  EXPECT_TRUE(logged("read_async returns"));
  EXPECT_TRUE(logged("close"));
}

// Each fatal code of the Airspy and Airspy HF+ input threads, from its
// settings or its scripted library.
TEST_F(LibraryReceiverFault, AirspyFatalErrors) {
  struct Case {
    const char* name;
    AirspySettings settings;
    const char* script;
    int32_t error;
  };
  AirspySettings twice;
  twice.second = 0;
  AirspySettings negative;
  negative.ratenum = -1;
  AirspySettings beyond;
  beyond.ratenum = 2;
  AirspySettings wrong_check;
  wrong_check.check = 40325;
  AirspySettings other_rate;
  other_rate.ratenum = 1;
  const Case cases[] = {
      {"one unit named twice", twice, "devices=2", 1400},
      {"a negative rate number", negative, "", 1401},
      {"a rate number beyond the list", beyond, "", 1401},
      {"a wrong check", wrong_check, "", 1400},
      {"a rate other than the input speed", other_rate, "", 1401},
      {"rate refused", {}, "samplerate_fails", 1404},
      {"bias refused", {}, "bias_fails", 1405},
      {"sample type refused", {}, "type_fails", 1406},
      {"no stream", {}, "start_fails", 564998},
      {"tuner refuses the bandwidth", {}, "r820t_fails", 2311405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    add_fake("libusb1");
    add_fake("libairspy");
    script(c.script);
    write_airspy_settings(c.settings);
    start_receiver(RXDEV_AIRSPY, THREAD_AIR, 600000, IQ_DATA, 100.0);
    ASSERT_TRUE(input_returned()) << log();
    EXPECT_TRUE(error_seen(c.error)) << (errors().empty() ? 0 : errors()[0]);
    // Every unit that was opened is closed once.
    const std::string calls = log();
    for (const char* unit : {"0", "1"}) {
      const bool opened = calls.find(std::string("open ") + unit + "\n") != std::string::npos;
      EXPECT_EQ(opened, logged(std::string("close ") + unit)) << unit;
    }
    TearDown();
    SetUp();
  }
}

TEST_F(LibraryReceiverFault, AirspyHfFatalErrors) {
  struct Case {
    const char* name;
    AirspyhfSettings settings;
    const char* script;
    int32_t error;
  };
  AirspyhfSettings negative;
  negative.ratenum = -1;
  AirspyhfSettings beyond;
  beyond.ratenum = 2;
  AirspyhfSettings wrong_check;
  wrong_check.check = 1;
  const Case cases[] = {
      {"a negative rate number", negative, "", 1401},
      {"a rate number beyond the list", beyond, "", 1401},
      {"a wrong check", wrong_check, "", 1400},
      {"rate refused", {}, "samplerate_fails", 1404},
      {"processing refused", {}, "dsp_fails", 1463},
      {"AGC refused", {}, "agc_fails", 1464},
      {"no stream", {}, "start_fails", 564998},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    add_fake("libusb1");
    add_fake("libairspyhf");
    script(c.script);
    write_airspyhf_settings(c.settings);
    start_receiver(RXDEV_AIRSPYHF, THREAD_AIRSPYHF, 192000, IQ_DATA | DWORD_INPUT, 7.1);
    ASSERT_TRUE(input_returned()) << log();
    EXPECT_TRUE(error_seen(c.error)) << (errors().empty() ? 0 : errors()[0]);
    TearDown();
    SetUp();
  }
}

TEST_F(LibraryReceiverFault, AirspyMissingUnitsAreWaitedForUntilTheStop) {
  struct Case {
    const char* library;
    int32_t device, thread;
    const char* waiting;
  };
  for (const Case& c : {Case{"libairspy", RXDEV_AIRSPY, THREAD_AIR, "Airspynotfound"},
                        Case{"libairspyhf", RXDEV_AIRSPYHF, THREAD_AIRSPYHF, "SelectedAirspynotfound"}}) {
    SCOPED_TRACE(c.library);
    add_fake("libusb1");
    add_fake(c.library);
    script("devices=0");
    write_airspy_settings({});
    write_airspyhf_settings({});
    start_receiver(c.device, c.thread, 192000, IQ_DATA | (c.device == RXDEV_AIRSPYHF ? DWORD_INPUT : 0), 7.1);
    EXPECT_TRUE(shows_on_line(5, c.waiting));
    expect_stop_ends();
    EXPECT_TRUE(error_seen(23723));
    TearDown();
    SetUp();
  }
}

}  // namespace
