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

// Lies below the range of rates from 300001 to 900000 that rtl2832_entered_rate refuses, so the
// rate in the settings and the input speed given to start_receiver can be the same number.
constexpr int32_t RTL_RATE = 240000;

// The tests follow one order: put fake libraries in place, script their faults, write the
// settings, start the input thread, then watch errors, the library's call log and thread states.
// What another thread does is waited for with input_returned or eventually; plain checks such as
// logged come once that thread has ended or got far enough.
class LibraryReceiverFault : public LibraryReceiver {
 protected:
  // The screen's text of the line (without blanks) comes to hold `text`.
  static bool shows_on_line(int32_t line, const std::string& text) {
    // Polled, because another thread writes the screen. The texts searched for must be given
    // without blanks as well: "rtlsdrnotfound", not "rtl sdr not found".
    return eventually([&] { return line_text(0, line, 60).find(text) != std::string::npos; });
  }
  // The library failure screen waits for a key.
  static void answer_failure_screen() {
    // The pause gives the starting thread time to reach the failure screen, so that the key is
    // stored while the screen waits for it.
    sleep_us(300000);
    store_key(' ');
  }
  // Settings and script have to be in place before this call, as the input thread reads them when
  // it starts. The last argument is the tuned frequency in MHz.
  void start_rtl() { start_receiver(RXDEV_RTL2832, THREAD_RTL, RTL_RATE, IQ_DATA, 100.0); }
  // The stop of the mode comes back within seconds.
  void expect_stop_ends() {
    // The policy launch::async forces a thread of its own. A deferred task would run only when
    // asked for its result, and wait_for would then never report ready.
    auto stopping = std::async(std::launch::async, [this] { stop_all(); });
    // An ASSERT in a helper leaves only the helper, so the checks that follow in the calling test
    // still run.
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the stop hangs";
  }
};

TEST_F(LibraryReceiverFault, RtlFatalErrorsCloseTheDongle) {
  struct Case {
    const char* script;
    int32_t direct;
    int32_t error;
  };
  // The script that refuses direct sampling is paired with a direct setting of 1, while the other
  // two cases run with 0.
  for (const Case& c : {Case{"rate_fails", 0, 1339}, Case{"direct_fails", 1, 1358}, Case{"reset_fails", 0, 1340}}) {
    SCOPED_TRACE(c.script);
    add_fake("librtlsdr");
    script(c.script);
    write_rtl2832_settings(RTL_RATE, 1, 0, c.direct);
    start_rtl();
    ASSERT_TRUE(input_returned());
    EXPECT_TRUE(error_seen(c.error));
    EXPECT_TRUE(logged("close"));
    // An absence check with an exact text: if the two numbers in the logged call change, it would
    // pass without testing anything, so keep it in step with the call.
    EXPECT_FALSE(logged("read_async 4 512")) << "no stream";
    // GoogleTest runs SetUp and TearDown once around the whole test, so each case renews the
    // fixture by hand. The order matters: the SetUp of the last pass is matched by the TearDown
    // that the framework runs at the end.
    TearDown();
    SetUp();
  }
}

TEST_F(LibraryReceiverFault, RtlSettingsThatDoNotMatchAndAMissingLibraryAreFatal) {
  add_fake("librtlsdr");
  // The last value, 350, is what the first half tests: the thread must end with 1356 although the
  // library is there.
  write_rtl2832_settings(RTL_RATE, 1, 0, 0, 350);
  start_rtl();
  ASSERT_TRUE(input_returned());
  EXPECT_TRUE(error_seen(1356));
  TearDown();
  SetUp();
  // A text file under the library's own name: the loader finds it but can't load it, which leads
  // to 1414 by way of the failure screen.
  libraries_->add_file("librtlsdr.so.0", "not a library");
  write_rtl2832_settings(RTL_RATE);
  with_screen_ = false;
  start_rtl();
  // Has to come before input_returned, since the thread stays in the failure screen until a key
  // arrives.
  answer_failure_screen();
  ASSERT_TRUE(input_returned());
  EXPECT_TRUE(error_seen(1414));
}

// A refused gain mode ends the input thread after the streaming thread was
// started: both end, and the dongle is closed.
TEST_F(LibraryReceiverFault, RtlRefusedGainModeEndsBothThreadsAndClosesTheDongle) {
  add_fake("librtlsdr");
  // The fake returns this value from the gain mode call; a negative result counts as a refusal.
  script("gain_mode_result=-5");
  write_rtl2832_settings(RTL_RATE);
  start_rtl();
  ASSERT_TRUE(input_returned()) << log();
  EXPECT_EQ(thread_command[THREAD_RTLS], THRCMD_NONE) << "the streaming thread was joined";
  EXPECT_TRUE(logged("close"));
  // Unlike the refusals of rate, direct sampling and reset, this one ends the thread without an
  // error code.
  EXPECT_TRUE(errors().empty());
}

TEST_F(LibraryReceiverFault, RtlMissingDongleIsWaitedForAndTheStopEndsTheWait) {
  add_fake("librtlsdr");
  script("devices=0");
  write_rtl2832_settings(RTL_RATE);
  start_rtl();
  // Seeing the text first proves that the thread has reached its wait, so the status check below
  // isn't made too early.
  EXPECT_TRUE(shows_on_line(5, "rtlsdrnotfound"));
  // Waiting for a dongle isn't an end: the thread stays alive until the stop, and no error is left
  // behind.
  EXPECT_NE(thread_status[THREAD_RTL], THRSTAT_RETURNED);
  expect_stop_ends();
  EXPECT_TRUE(errors().empty());
}

// Transfers of a third of a block: only whole blocks are handed on, so the
// hand-over never passes what the library delivered.
TEST_F(LibraryReceiverFault, RtlShortTransfersHandOnOnlyWholeBlocks) {
  add_fake("librtlsdr");
  // Four transfers of a third of a block make 4/3 blocks: one whole block is handed on and a third
  // stays behind. Then the fake falls silent, so the counts below can settle.
  script("short,stall_after=4");
  write_rtl2832_settings(RTL_RATE);
  start_rtl();
  // Distances in the ring are taken from here. Adding timf1_bytes and masking keeps them right
  // across the wrap: in a ring of 256 bytes, from 240 to 16 gives (16 - 240 + 256) & 255 = 32.
  const int32_t start = timf1_wr;
  const int32_t block = snd[RXAD].block_bytes;
  // Each byte from the dongle becomes a 16-bit sample, so a full transfer fills twice its size in
  // the ring. The assertion also rules out a block so small that the lower limit of 512 bytes sets
  // the transfer size.
  ASSERT_EQ(rtl2832_buffer_bytes(), block / 2) << "a transfer is a block";
  ASSERT_TRUE(eventually([&] { return ((timf1_wr - start + timf1_bytes) & timf1_mask) == block; }));
  // The wait above ends as soon as one block has arrived. The pause and the second look show that
  // the rest is not handed on later.
  sleep_us(500000);
  EXPECT_EQ((timf1_wr - start + timf1_bytes) & timf1_mask, block);
  // The callback's write position may lead the handed-on position by the unfinished block, but by
  // less than a whole one.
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
  // Gives the ten transfers time to run out, so that the stop meets a thread that is waiting for
  // data and not one that is still being fed.
  sleep_us(500000);
  expect_stop_ends();
  EXPECT_TRUE(logged("cancel_async"));
  EXPECT_TRUE(logged("read_async returns"));
  EXPECT_TRUE(logged("close"));
}

// Each fatal code of the Airspy and Airspy HF+ input threads, from its
// settings or its scripted library.
TEST_F(LibraryReceiverFault, AirspyFatalErrors) {
  // A case fails either by its settings or by its script or by a junk library file. Entries
  // without a fifth value get the empty junk name and use the fakes as they are.
  struct Case {
    const char* name;
    AirspySettings settings;
    const char* script;
    int32_t error;
    const char* junk = "";  // a library's file that is none
  };
  // The settings below start from defaults that work and change a single member, so the expected
  // error can only come from that member.
  AirspySettings twice;
  twice.second = 0;
  AirspySettings negative;
  negative.ratenum = -1;
  AirspySettings beyond;
  // A rate number counts from 0 in the library's list. The fake offers two rates, so 2 is the
  // first number beyond it, while 1 is valid but doesn't fit the input speed of 600000.
  beyond.ratenum = 2;
  AirspySettings wrong_check;
  wrong_check.check = 40325;
  AirspySettings other_rate;
  other_rate.ratenum = 1;
  AirspySettings two_units;
  // Needs "devices=2" in the script; with start_fails_unit=1 the first unit streams already when
  // the second refuses, which has its own code, 564999 and not 564998.
  two_units.second = 1;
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
      {"no stream from the second unit", two_units, "devices=2,start_fails_unit=1", 564999},
      {"no USB library", {}, "", 1402, "libusb-1.0.so.0"},
      {"no Airspy library", {}, "", 1403, "libairspy.so.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    add_fake("libusb1");
    add_fake("libairspy");
    // Added after the fakes, so that the name the loader looks for ends up holding junk.
    if (*c.junk) libraries_->add_file(c.junk, "not a library");
    script(c.script);
    write_airspy_settings(c.settings);
    // Only the cases with a junk file run without the screen and need a key; the others end by
    // themselves.
    with_screen_ = *c.junk == 0;
    start_receiver(RXDEV_AIRSPY, THREAD_AIR, 600000, IQ_DATA, 100.0);
    if (*c.junk) answer_failure_screen();
    ASSERT_TRUE(input_returned()) << log();
    // The message shows the first error that was really raised, or 0 if there was none, as
    // errors()[0] must not be read from an empty list.
    EXPECT_TRUE(error_seen(c.error)) << (errors().empty() ? 0 : errors()[0]);
    // Every unit that was opened is closed once.
    const std::string calls = log();
    for (const char* unit : {"0", "1"}) {
      const bool opened = calls.find(std::string("open ") + unit + "\n") != std::string::npos;
      // Comparing for equality covers both directions: a unit that was opened must be closed, and
      // a unit that was never reached, such as unit 1 in a run with one unit, must not be.
      EXPECT_EQ(opened, logged(std::string("close ") + unit)) << unit;
    }
    TearDown();
    SetUp();
  }
}

// Works like the Airspy test, with the codes 1463 and 1464 for the processing and AGC calls that
// this library has in addition.
TEST_F(LibraryReceiverFault, AirspyHfFatalErrors) {
  struct Case {
    const char* name;
    AirspyhfSettings settings;
    const char* script;
    int32_t error;
    const char* junk = "";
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
      {"no USB library", {}, "", 1402, "libusb-1.0.so.0"},
      {"no Airspy HF+ library", {}, "", 1403, "libairspyhf.so.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    add_fake("libusb1");
    add_fake("libairspyhf");
    if (*c.junk) libraries_->add_file(c.junk, "not a library");
    script(c.script);
    write_airspyhf_settings(c.settings);
    with_screen_ = *c.junk == 0;
    // DWORD_INPUT goes with this receiver because its samples are handed on as 32-bit values.
    start_receiver(RXDEV_AIRSPYHF, THREAD_AIRSPYHF, 192000, IQ_DATA | DWORD_INPUT, 7.1);
    if (*c.junk) answer_failure_screen();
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
    // Both settings files are written in both passes, which keeps the loop free of a branch; each
    // receiver reads its own.
    write_airspy_settings({});
    write_airspyhf_settings({});
    start_receiver(c.device, c.thread, 192000, IQ_DATA | (c.device == RXDEV_AIRSPYHF ? DWORD_INPUT : 0), 7.1);
    EXPECT_TRUE(shows_on_line(5, c.waiting));
    expect_stop_ends();
    // Here the stop during the wait does leave an error, unlike the waits for the RTL, bladeRF and
    // Mirics devices, whose tests expect none.
    EXPECT_TRUE(error_seen(23723));
    TearDown();
    SetUp();
  }
}

// A count of the lines of the log that are `line`.
int32_t count_logged(const std::string& log, const std::string& line) {
  int32_t n = 0;
  // The newline put in front lets the first line of the log match like the others, as the search
  // text has a newline at both ends so that only whole lines count.
  const std::string text = "\n" + log;
  // The search goes on one character after the last hit and not behind it, because neighbouring
  // lines share a newline. In "\nA\nA\n" the hits are at 0 and 2, which gives 2.
  for (size_t at = text.find("\n" + line + "\n"); at != std::string::npos; at = text.find("\n" + line + "\n", at + 1))
    n++;
  return n;
}

// With input_ends false the input thread isn't expected to return by itself, so only the error is
// waited for and the stop has to end the thread.
TEST_F(LibraryReceiverFault, BladerfFatalErrors) {
  struct Case {
    const char* name;
    BladerfSettings settings;
    const char* script;
    int32_t error;
    bool input_ends;
  };
  BladerfSettings wrong_check;
  wrong_check.check = 1;
  BladerfSettings factor3;
  factor3.factor = 3;
  const Case cases[] = {
      {"a wrong check", wrong_check, "", 1379, true},
      {"a factor beyond 2", factor3, "", 1379, true},
      {"no device list", {}, "list_fails", 1543962, true},
      {"a serial too long", {}, "long_serial", 1543962, true},
      {"FPGA state unknown", {}, "fpga_error", 1380, true},
      {"FPGA not loaded", {}, "fpga_unloaded", 1381, true},
      {"a bladeRF 2.0", {}, "sampling_fails", 1383, true},
      {"rate refused", {}, "rate_fails", 1385, true},
      {"another rate", {}, "rate_differs", 1386, true},
      {"no stream", {}, "init_stream_fails", 2376712, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    add_fake("libbladerf");
    script(c.script);
    write_bladerf_settings(c.settings);
    start_receiver(RXDEV_BLADERF, THREAD_BLAD, c.settings.rate, IQ_DATA, 100.0);
    if (c.input_ends) ASSERT_TRUE(input_returned()) << log();
    // Polled even when the thread has returned, so that one check serves both kinds of case.
    EXPECT_TRUE(eventually([&] { return error_seen(c.error); })) << (errors().empty() ? 0 : errors()[0]);
    expect_stop_ends();
    // A case that fails before the device is opened, such as a refused device list, must log
    // neither call.
    EXPECT_EQ(logged("open 0"), logged("close")) << "an opened device is closed";
    TearDown();
    SetUp();
  }
}

// Every retune has thread Sys calibrate the DC offset, but only when a
// filter bandwidth is set.
TEST_F(LibraryReceiverFault, BladerfCalibratesDcOnlyWithAFilterBandwidth) {
  for (const int32_t bandwidth : {1500000, 0}) {
    SCOPED_TRACE(bandwidth);
    add_fake("libbladerf");
    BladerfSettings b;
    b.bandwidth = bandwidth;
    write_bladerf_settings(b);
    start_receiver(RXDEV_BLADERF, THREAD_BLAD, b.rate, IQ_DATA, 100.0);
    ASSERT_TRUE(eventually_logged("set_frequency 0 100000000")) << "the first tuning";
    // The retune has to meet a running input thread; sent earlier, it could merge with the first
    // tuning and spoil the count below.
    ASSERT_TRUE(eventually([] { return thread_status[THREAD_BLAD] == THRSTAT_RUNNING; }));
    retune(101);
    ASSERT_TRUE(eventually_logged("set_frequency 0 101000000"));
    // The calibration follows the tuning call, so seeing the new frequency in the log isn't
    // enough. The pause lets the later calls be logged before the snapshot.
    sleep_us(200000);
    const std::string calls = log();
    // Two tunings, to 100 and to 101 MHz, make two calibrations of each kind; with bandwidth 0
    // there are none.
    EXPECT_EQ(count_logged(calls, "calibrate_dc 2"), bandwidth != 0 ? 2 : 0);
    EXPECT_EQ(count_logged(calls, "calibrate_dc 0"), bandwidth != 0 ? 2 : 0);
    // The second number is libbladeRF's filter mode: 0 is normal, 1 is bypassed.
    EXPECT_TRUE(logged(bandwidth != 0 ? "set_lpf_mode 0 0" : "set_lpf_mode 0 1"));
    expect_stop_ends();
    TearDown();
    SetUp();
  }
}

TEST_F(LibraryReceiverFault, BladerfMissingOrStalledDeviceStopsWithoutAHang) {
  for (const char* s : {"devices=0", "stall_after=10"}) {
    SCOPED_TRACE(s);
    add_fake("libbladerf");
    script(s);
    write_bladerf_settings({});
    start_receiver(RXDEV_BLADERF, THREAD_BLAD, 800000, IQ_DATA, 100.0);
    // One condition for both scripts: without a device, three passes over the device list show
    // that the thread keeps looking; with a device that stalls later, the thread reaches its
    // running state.
    ASSERT_TRUE(eventually([] { return count_logged(read_file("fake_calls.log"), "get_device_list") >= 3 ||
                                       thread_status[THREAD_BLAD] == THRSTAT_RUNNING; }));
    sleep_us(500000);
    expect_stop_ends();
    EXPECT_TRUE(errors().empty());
    TearDown();
    SetUp();
  }
}

// The gain counts 0 and 257 lie on either side of what is accepted and share code 1413. The failed
// buffer reset is the case where the input thread is left for the stop to end.
TEST_F(LibraryReceiverFault, MiricsFatalErrors) {
  struct Case {
    const char* name;
    MiricsSettings settings;
    const char* script;
    int32_t error;
    bool input_ends;
  };
  MiricsSettings wrong_check;
  wrong_check.check = 1;
  const Case cases[] = {
      {"a wrong check", wrong_check, "", 1377, true},
      {"rate refused", {}, "rate_fails", 1368, true},
      {"no gains", {}, "gain_count=0", 1413, true},
      {"too many gains", {}, "gain_count=257", 1413, true},
      {"no buffer reset", {}, "reset_fails", 1378, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    add_fake("libmirisdr");
    script(c.script);
    write_mirics_settings(c.settings);
    start_receiver(RXDEV_MIRICS, THREAD_MIRI, c.settings.rate, IQ_DATA, 100.0);
    if (c.input_ends) ASSERT_TRUE(input_returned()) << log();
    EXPECT_TRUE(eventually([&] { return error_seen(c.error); })) << (errors().empty() ? 0 : errors()[0]);
    expect_stop_ends();
    EXPECT_EQ(logged("open 0 flavour 0"), logged("close")) << "an opened dongle is closed";
    TearDown();
    SetUp();
  }
}

// The library with the two-argument open, and a missing dongle that is
// waited for with its line from the fifth pass on.
TEST_F(LibraryReceiverFault, MiricsOpensByTheLibrarysFormAndWaitsForAMissingDongle) {
  // Builds the fake without this one function, by which the program recognises the library's form.
  // The open is then logged as "open 0" and not as "open 0 flavour 0".
  add_fake("libmirisdr", "OMIT_mirisdr_get_band");
  write_mirics_settings({});
  start_receiver(RXDEV_MIRICS, THREAD_MIRI, 1500000, IQ_DATA, 100.0);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_MIRI] == THRSTAT_RUNNING; }));
  EXPECT_TRUE(logged("open 0"));
  expect_stop_ends();
  TearDown();
  SetUp();
  add_fake("libmirisdr");
  script("devices=0");
  write_mirics_settings({});
  start_receiver(RXDEV_MIRICS, THREAD_MIRI, 1500000, IQ_DATA, 100.0);
  EXPECT_TRUE(shows_on_line(5, "MiricsUSBnotfound"));
  expect_stop_ends();
  EXPECT_TRUE(errors().empty());
}

// The stream's last read goes to a buffer of its own, so the ring keeps
// the samples that the chain reads; a dongle that stopped delivering is
// cancelled all the same.
TEST_F(LibraryReceiverFault, MiricsEndLeavesTheRingAndEndsAStalledStream) {
  for (const char* s : {"", "stall_after=10"}) {
    SCOPED_TRACE(s);
    add_fake("libmirisdr");
    script(s);
    write_mirics_settings({});
    start_receiver(RXDEV_MIRICS, THREAD_MIRI, 1500000, IQ_DATA, 100.0);
    ASSERT_TRUE(eventually([] { return thread_status[THREAD_MIRI] == THRSTAT_RUNNING; }));
    // Lets samples reach the start of the ring, which the count of zeros below relies on, and lets
    // the stalled script run dry.
    sleep_us(500000);
    expect_stop_ends();
    EXPECT_TRUE(logged("read_async returns"));
    EXPECT_TRUE(logged("close"));
    // The ring is looked at after the stop but before TearDown. Had the last read gone to the
    // ring, the samples at its start could have been overwritten.
    const int32_t bytes = mirics_buffer_bytes();
    int32_t zeros = 0;
    for (int32_t k = 0; k < bytes; k++) zeros += timf1_buf[k] == 0;
    EXPECT_LT(zeros, bytes / 2) << "the ring's start holds samples";
    TearDown();
    SetUp();
  }
}

// Behind a mirroring converter the dispatch turns the spectrum; a retune by
// the receiver's input thread keeps that direction.
TEST_F(LibraryReceiverFault, AirspyRetunesKeepTheConvertersDirection) {
  struct Case {
    const char* library;
    int32_t device, thread, flags;
    const char* tuned;
    const char* retuned;
  };
  for (const Case& c : {Case{"libairspy", RXDEV_AIRSPY, THREAD_AIR, IQ_DATA, "set_freq 0 100000000", "set_freq 0 101000000"},
                        Case{"libairspyhf", RXDEV_AIRSPYHF, THREAD_AIRSPYHF, IQ_DATA | DWORD_INPUT, "set_freq 100000000",
                             "set_freq 101000000"}}) {
    SCOPED_TRACE(c.library);
    add_fake("libusb1");
    add_fake(c.library);
    write_airspy_settings({});
    write_airspyhf_settings({});
    start_receiver(c.device, c.thread, c.device == RXDEV_AIRSPY ? 600000 : 192000, c.flags, 100.0);
    ASSERT_TRUE(eventually_logged(c.tuned)) << "the first tuning";
    // The streams run once the first tuning is done.
    ASSERT_TRUE(eventually([&] {
      // Each receiver shows in its own way that it runs: the Airspy by its state, the HF+ by a
      // cleared stop flag.
      return c.device == RXDEV_AIRSPY ? airspy_state == AIRSPY_RUNNING : airspyhf_stop_flag == 0;
    }));
    // Changed only now, after the first tuning, so that it is the retune by the input thread that
    // has to respect the direction.
    ui.converter_mode = 1;
    converter_direction = -1;
    retune(101);
    ASSERT_TRUE(eventually_logged(c.retuned));
    // The direction may be set after the library call that the log shows, so the thread gets time
    // to finish the retune.
    sleep_us(100000);
    EXPECT_EQ(fg_par.direction, -1);
    EXPECT_EQ(fft1_direction, -1);
    expect_stop_ends();
    // Globals, put back by hand so that the next case again starts without a converter.
    ui.converter_mode = 0;
    converter_direction = 1;
    TearDown();
    SetUp();
  }
}

}  // namespace
