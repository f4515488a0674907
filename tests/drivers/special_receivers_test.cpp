// The Perseus, PCIe-9842, Kestrelon and ExtIO drivers without their
// threads: the tables they compute and the answers of scripted fakes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "drivers/extio_host.h"
#include "drivers/extio_types.h"
#include "drivers/hardware.h"
#include "drivers/kestrelon.h"
#include "drivers/pcie9842.h"
#include "drivers/perseus.h"
#include "drivers/sdr_input_common.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/freq_control.h"
#include "support.h"
#include "screen_reading.h"
#include "scripted_fakes.h"
#include "test_library_dir.h"

// Checks two layers of the receiver drivers: plain functions that turn numbers into tables, rates
// and samples, and whole open, tune, set-up and load sequences run against fake libraries. In the
// second kind a TestLibraryDir must exist and hold its fake before the driver loads anything. The
// fakes' answers are scripted through environment variables, and the calls they receive are
// logged. Settings pass through globals such as ui, fg_par, rx_device_state and
// sdr_sampling_clock, so a test sets those it depends on first and afterwards compares the log,
// the par files and the same globals.
extern double sdr_sampling_clock;

namespace {

// A test with the fakes it names, a log of their calls and a frame buffer
// for the screens.
class SpecialReceivers : public ScriptedFakesTest {
 protected:
  // Queues the answers before a set-up starts: the set-up runs on the test's own thread, so no key
  // could be pressed while it reads. Code 10 is the line end that closes a typed number.
  void keys(std::initializer_list<int32_t> codes) {
    for (int32_t code : codes) store_key(code);
  }
};

TEST(PerseusTables, TransferUnitsAndPreselectorFilters) {
  struct Version {
    int32_t major, minor, unit;
  };
  // The unit grows between minor versions 6 and 7 of major 3. Row 4.0 shows that the major number
  // is compared first, since a test of the minor number alone would give 1020.
  for (const Version& v : {Version{3, 5, 1020}, Version{3, 6, 1020}, Version{3, 7, 6144}, Version{4, 0, 6144}})
    EXPECT_EQ(perseus_transfer_unit(v.major, v.minor), v.unit) << v.major << "." << v.minor;
  EXPECT_EQ(perseus_transfer_bytes(6144, 3000), 6144) << "at least one unit";
  // 200000 bytes would hold 32 whole units, so the upper bound decides.
  EXPECT_EQ(perseus_transfer_bytes(6144, 200000), 16 * 6144) << "at most 16";
  // A size between the bounds is rounded down to whole units: 8192 / 1020 is 8.03, which gives 8
  // units or 8160 bytes.
  EXPECT_EQ(perseus_transfer_bytes(1020, 8192), 8 * 1020);
  struct Filter {
    double mhz;
    int32_t filter;
  };
  // 1.7 and 1.71 stand on the two sides of a band edge, and the edge itself still belongs to the
  // lower filter.
  for (const Filter& f : {Filter{7.05, 5}, Filter{40, 10}, Filter{1.7, 0}, Filter{1.71, 1}, Filter{32, 9}})
    EXPECT_EQ(perseus_preselector_filter(f.mhz), f.filter) << f.mhz;
}

TEST(Pcie9842Tables, RatesHalfBuffersAndAveraging) {
  EXPECT_EQ(pcie9842_sampling_rate(200, 0), 1000000);
  // 200 MHz divided by 3 is 66666666.67, and the fraction is dropped, not rounded.
  EXPECT_EQ(pcie9842_sampling_rate(3, 0), 66666666);
  EXPECT_EQ(pcie9842_sampling_rate(200, 1000), 1000010) << "1000 units of 10 ppb";
  struct Half {
    int32_t block_bytes, r;
    uint32_t kilobytes;
    int32_t h;
  };
  // The half buffer holds the input for one output block. At r 3 a block of 8192 bytes is 2048
  // 32-bit values of 8 samples each, so 16384 samples; at r 0 it is 4096 samples, and the 3000
  // samples of a 6000-byte block go up to 4096. The last two rows are limited by the memory: 16 kB
  // hold only 8192 samples of two bytes.
  for (const Half& c : {Half{8192, 1, 65536, 8192}, Half{8192, 3, 65536, 16384}, Half{8192, 0, 65536, 4096},
                        Half{6000, 0, 65536, 4096}, Half{8192, 3, 16, 8192}, Half{8192, 3, 8, 4096}}) {
    SCOPED_TRACE(testing::Message() << c.block_bytes << " bytes, r " << c.r << ", " << c.kilobytes << " kB");
    EXPECT_EQ(pcie9842_half_samples(c.block_bytes, c.r, c.kilobytes), c.h);
  }
  const int16_t p[8] = {-3, -4, 5, 7, 100, -100, 1, 3};
  int16_t out16[8];
  // The result counts bytes, not samples: 8 inputs averaged in pairs give four 16-bit values. The
  // inputs are interleaved in pairs of neighbours here, so out16[0] comes from p[0] and p[1].
  ASSERT_EQ(pcie9842_convert(p, 8, 1, out16), 8);
  EXPECT_EQ(out16[0], -3) << "-1 + -2, each half truncated toward zero";
  EXPECT_EQ(out16[1], 2 + 3);
  ASSERT_EQ(pcie9842_convert(p, 8, 2, out16), 4);
  // At r 2 each sample is shifted, which rounds toward minus infinity: -1 - 1 + 1 + 1 is 0.
  // Division as at r 1 would give 0 - 1 + 1 + 1, which is 1, so the two roundings must not be
  // exchanged.
  EXPECT_EQ(out16[0], (-3 >> 2) + (-4 >> 2) + (5 >> 2) + (7 >> 2));
  int32_t out32[2];
  ASSERT_EQ(pcie9842_convert(p, 8, 3, out32), 4);
  // The sum 9 becomes 73728. Eight 16-bit samples need 19 bits and the factor 8192 adds 13, so the
  // largest sums just fill 32 bits without overflow.
  EXPECT_EQ(out32[0], (-3 - 4 + 5 + 7 + 100 - 100 + 1 + 3) * 8192);
}

TEST(KestrelonTables, TuningAndMwFilter) {
  struct Tune {
    double centre, hz, centre_after;
  };
  // With a clock of 100 MHz the limit is 50 MHz. Both 60 and the negative centre are replaced by
  // 7.05, while frequencies in range stay. The returned value is 1 Hz above the centre in each
  // row.
  for (const Tune& t : {Tune{60, 7050001, 7.05}, Tune{7.05, 7050001, 7.05}, Tune{-1, 7050001, 7.05},
                        Tune{14.2, 14200001, 14.2}}) {
    SCOPED_TRACE(t.centre);
    double centre = t.centre;
    // The call changes centre through its reference, so it has to come before the check of centre
    // below.
    EXPECT_EQ(std::round(kestrelon_tuning(centre, 1e8)), t.hz);
    EXPECT_EQ(centre, t.centre_after);
  }
  struct Filter {
    double centre;
    int32_t rate;
    bool on;
  };
  // The rows follow the lower edge of the band, centre less half the rate, against the limit of
  // 1.8 MHz. At 200000 a centre of 1.9 gives exactly 1.8 and the filter is on; 1.899 gives 1.799
  // and it is off.
  for (const Filter& f : {Filter{1.9, 192000, true}, Filter{1.85, 192000, false}, Filter{1.9, 200000, true},
                          Filter{1.85, 200000, false}, Filter{1.899, 200000, false}}) {
    SCOPED_TRACE(testing::Message() << f.centre << " MHz at " << f.rate);
    EXPECT_EQ(kestrelon_mw_filter_on(f.centre, 1800000, f.rate), f.on);
  }
}

TEST(ExtioTables, FloatScalingAndBlockConversion) {
  struct Float {
    float value;
    int32_t stored;
  };
  // Full scale is 2 to the 31st, so 0.5 becomes 1073741824. 1.0 would be one more than an int32_t
  // holds and is clamped, while -1.0 fits exactly. NaN needs its own answer, because converting it
  // or an out-of-range float to an integer is undefined in C++.
  for (const Float& f : {Float{0.5f, 1073741824}, Float{-0.5f, -1073741824}, Float{1.0f, INT32_MAX},
                         Float{2.5f, INT32_MAX}, Float{-1.0f, INT32_MIN}, Float{-7.0f, INT32_MIN},
                         Float{NAN, 0}})
    EXPECT_EQ(extio_float_to_int32(f.value), f.stored) << f.value;
  const uint8_t int24[6] = {0x01, 0x02, 0x83, 0xff, 0xff, 0x7f};
  int32_t out[2];
  // A count of 1 is one pair, so six bytes are read. Each little-endian triple goes into the upper
  // three bytes of its result: 01 02 83 becomes 0x83020100, with the sign bit in place and the low
  // byte zero.
  convert_extio_block(EXTIO_INT24, int24, 1, reinterpret_cast<uint8_t*>(out));
  EXPECT_EQ(out[0], static_cast<int32_t>(0x83020100u));
  EXPECT_EQ(out[1], 0x7fffff00);
  const int16_t int16[2] = {-5, 7};
  int16_t copied[2];
  convert_extio_block(EXTIO_INT16_ALT, int16, 1, reinterpret_cast<uint8_t*>(copied));
  EXPECT_EQ(copied[1], 7);
}

TEST_F(SpecialReceivers, TheExtioNameIsTakenFromThePath) {
  struct Case {
    const char* path;
    const char* name;
  };
  char name[256];
  // The name is the file name without its directory, cut at the first dot, so V2.00.so leaves V2.
  // A file that does not begin with ExtIO_ in exactly that case gives an empty name.
  for (const Case& c : {Case{"/lib/tamrel/ExtIO_fake.so", "ExtIO_fake"}, Case{"/opt/radio/plugin.so", ""},
                        Case{"extio_lower.so", ""}, Case{"ExtIO_HVXR4_192k_V2.00.so", "ExtIO_HVXR4_192k_V2"}}) {
    write_file("par_extio_libname", std::string(c.path) + "\n");
    get_extio_name(name);
    EXPECT_STREQ(name, c.name) << c.path;
  }
  TmverrRecorder errors;
  // 300 characters without a line end are more than the 256 bytes of name can take, and the driver
  // answers with an error.
  write_file("par_extio_libname", std::string(300, 'x'));
  get_extio_name(name);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1317});
}

TEST_F(SpecialReceivers, PerseusFirmwareAndFpgaAnswersGiveTheirErrors) {
  TestLibraryDir libraries("perseus_fpga");
  libraries.add_fake("perseususb");
  open_perseus();
  // The loop below calls into the opened library, so the test ends here if opening failed.
  ASSERT_EQ(rx_device_state, 0);
  struct Case {
    const char* firmware;
    const char* fpga;
    int32_t code;
  };
  // A firmware answer of 2 is no error, and the FPGA is still configured after it, as the row with
  // 2 for both shows by giving an FPGA error. The other non-zero firmware answers end with codes
  // of their own.
  for (const Case& c : {Case{"0", "0", 0}, Case{"2", "0", 0}, Case{"1", "0", 1084}, Case{"3", "0", 1085},
                        Case{"4", "0", 1089}, Case{"7", "0", 1090}, Case{"0", "1", 1092}, Case{"2", "2", 1096},
                        Case{"0", "5", 1097}}) {
    SCOPED_TRACE(testing::Message() << "firmware " << c.firmware << ", FPGA " << c.fpga);
    script("FAKE_FirmwareDownload", c.firmware);
    script("FAKE_FpgaConfig", c.fpga);
    EXPECT_EQ(load_perseus_fpga(4), c.code);
  }
  // The log gathers the calls of all rows, so the expected one may stand anywhere in it.
  EXPECT_NE(calls().find("FpgaConfig perseus192k24v31 04"), std::string::npos) << "the row's image and descriptor";
  close_perseus();
  EXPECT_EQ(rx_device_state, -1);
}

TEST_F(SpecialReceivers, PerseusRetunesAboveHalfTheClockAndPicksThePreselector) {
  TestLibraryDir libraries("perseus_tune");
  libraries.add_fake("perseususb");
  open_perseus();
  ASSERT_EQ(rx_device_state, 0);
  // Half of 80 MHz is 40 MHz, so the 60 MHz set below cannot be tuned.
  sdr_sampling_clock = 80e6;
  perseus_par[PERSEUS_PRESELECTOR] = 1;
  // Opening the receiver has logged calls of its own; they must go before the exact comparison
  // below.
  clear_calls();
  ui.rx_input_mode = IQ_DATA;
  fg_par.center_freq = 60;
  set_perseus_frequency();
  EXPECT_EQ(fg_par.center_freq, 7.05);
  EXPECT_NEAR(spectrum_centre_mhz, 7.05, 1e-9) << "the spectrum's frequencies follow the box";
  // The second call is needed to see the right preselector: the first one still picks filter 10
  // for the 60 MHz it was given, though it already tunes to 7.05. Only now does 7.05 lead to
  // filter 5.
  set_perseus_frequency();
  // The tuning word is the frequency as a fraction of the clock, scaled to 2 to the 32nd and
  // truncated: 7.05 / 80 gives 378493992.
  const uint32_t nco = static_cast<uint32_t>(7050000 * 4294967296.0 / 80e6);
  EXPECT_EQ(calls(), "SetPreselector 10\nSio 0 " + std::to_string(nco) + " 5\nSetPreselector 5\nSio 0 " +
                         std::to_string(nco) + " 5\n");
  clear_calls();
  fg_par.gain = -30;
  set_perseus_att();
  // The gain is sent without its sign and in steps of ten.
  EXPECT_EQ(calls(), "SetAttenuator 3\n");
  close_perseus();
}

TEST_F(SpecialReceivers, KestrelonListsItsUnitsAndOpensTheChosenOne) {
  TestLibraryDir libraries("kestrelon_units");
  libraries.add_fake("vt84rxapi");
  // Room for 16 serial numbers of eight characters, each with its terminating zero.
  char serials[16][9];
  ASSERT_EQ(find_kestrelon_units(serials), 3);
  EXPECT_STREQ(serials[2], "KS000103");
  // The set-up: line 2 chosen, the rate of type 9, then the clock shift,
  // the MW filter's limit and dither.
  ui.operator_skill = 2;
  keys({'2', 10, '9', 10, '0', 10, '1', '8', '0', '0', '0', '0', '0', 10, '1', 10});
  init_kestrelon();
  EXPECT_EQ(read_file("par_kestrelon_sernum"), "KS000103");
  EXPECT_NE(calls().find("OpenDevice KS000103"), std::string::npos);
  const char* const par_keys[KESTRELON_PAR_COUNT] = {"Rate no",           "Sampl. rate", "Sampl. clk adjust",
                                                     "MW filter maxfreq", "Dither",      "Check"};
  // The file is read back into the global kestrelon_par, so the checks below test what was stored
  // and not what the set-up left in memory.
  EXPECT_EQ(read_par_file("par_kestrelon", KESTRELON_PAR_COUNT, par_keys, kestrelon_par), 0);
  EXPECT_EQ(kestrelon_par[KESTRELON_SAMPLE_RATE], 200000);
  EXPECT_EQ(kestrelon_par[KESTRELON_MW_MAXFREQ], 1800000);
  EXPECT_EQ(ui.rx_ad_speed, 200000);
  EXPECT_EQ(ui.rx_ad_device_no, RXDEV_KESTRELON);
  EXPECT_EQ(ui.rx_input_mode, 0x25) << "32-bit samples";
  EXPECT_EQ(rx_device_state, -1) << "closed again";
  // The rate list stands on lines of its own, below the library's line.
  const ScreenPicture screen = frame_buffer_picture();
  EXPECT_EQ(text_line(screen, 7), "");
  EXPECT_EQ(text_line(screen, 10), "No  Sampl.Rate   Bandwidth    Bits");
  EXPECT_EQ(text_line(screen, 11), " 0      25000       20000      32");
}

TEST_F(SpecialReceivers, KestrelonTuningAndAttenuatorReachTheLibrary) {
  TestLibraryDir libraries("kestrelon_tune");
  libraries.add_fake("vt84rxapi");
  // Stands in for the set-up: opening takes the serial number from this file.
  write_file("par_kestrelon_sernum", "KS000101");
  open_kestrelon();
  ASSERT_EQ(rx_device_state, 0);
  EXPECT_EQ(kestrelon_ddc_type_count, 21);
  sdr_sampling_clock = 1e8;
  kestrelon_par[KESTRELON_MW_MAXFREQ] = 1800000;
  ui.rx_ad_speed = 200000;
  ui.rx_input_mode = 0x25;
  // Above half the clock: the box moves to 7.05 MHz, and the spectrum's
  // frequencies with it.
  fg_par.center_freq = 60;
  set_kestrelon_frequency();
  EXPECT_EQ(fg_par.center_freq, 7.05);
  EXPECT_NEAR(spectrum_centre_mhz, 7.05, 1e-9);
  struct Case {
    double centre;
    const char* sent;
  };
  // The filter is sent with every tuning, even when it does not change, as between the first two
  // rows. Its answers use the limit and rate set above: 1.9 MHz less 0.1 just reaches 1.8, 1.85
  // does not.
  for (const Case& c : {Case{60, "SetDDC1Frequency 7050001\nSetMWFilter 1\n"},
                        Case{1.9, "SetDDC1Frequency 1900001\nSetMWFilter 1\n"},
                        Case{1.85, "SetDDC1Frequency 1850001\nSetMWFilter 0\n"}}) {
    clear_calls();
    fg_par.center_freq = c.centre;
    set_kestrelon_frequency();
    EXPECT_EQ(calls(), c.sent) << c.centre;
  }
  clear_calls();
  fg_par.gain = -7;
  set_kestrelon_att();
  // -7 is not kept: the box is corrected to -6, and the library receives the corrected value
  // without its sign.
  EXPECT_EQ(fg_par.gain, -6);
  EXPECT_EQ(calls(), "SetAttenuator 6\n");
  close_kestrelon();
  EXPECT_EQ(rx_device_state, -1);
}

TEST_F(SpecialReceivers, KestrelonOpenFailuresStopWithTheirErrors) {
  TestLibraryDir libraries("kestrelon_open");
  libraries.add_fake("vt84rxapi");
  TmverrRecorder errors;
  // There is no serial file yet, which gives 1333, the first of the two recorded errors.
  open_kestrelon();
  write_file("par_kestrelon_sernum", "");
  open_kestrelon();
  EXPECT_EQ(rx_device_state, 0) << "an empty serial still goes on";
  // The empty serial did open the device, so it is closed before the scripted failure is tried.
  close_kestrelon();
  write_file("par_kestrelon_sernum", "KS000101");
  script("FAKE_OpenDevice", "-1");
  open_kestrelon();
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{1333, 1335}));
  EXPECT_EQ(rx_device_state, -1);
}

// A set-up whose settings file cannot be created stops with its error.
TEST_F(SpecialReceivers, SetUpsThatCannotWriteTheirFileGiveTheirErrors) {
  struct Case {
    const char* fake;
    const char* file;
    std::vector<int32_t> keys;
    void (*set_up)();
    int32_t error;
  };
  const Case cases[] = {
      {"wd_dask", "par_pcie9842", {'2', '0', '0', 10, '1', '5', 10, '2', 10}, init_pcie9842, 382268},
      {"vt84rxapi", "par_kestrelon_sernum", {'2', 10}, init_kestrelon, 281667},
      // The library that cannot be named does not load: a key after that.
      {"extio", "par_extio_libname", {'0', 10, ' '}, init_extio, 1236},
  };
  ui.operator_skill = 2;
  ui.rx_ad_speed = 192000;
  // The test stands for the main thread.
  const ExtioMainThreadRequests posting = extio_main_thread_requests;
  // Only loading returns a result, which the set-up finds in extio_load_result; hence the wrapper
  // around the first function.
  extio_main_thread_requests = {[] { extio_load_result = load_extio_library(); }, start_extio, stop_extio,
                                unload_extio_library};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TestLibraryDir libraries(std::string("unwritable_") + c.fake);
    libraries.add_fake(c.fake);
    // A directory under the file's name makes every attempt to open it for writing fail, even for
    // a user whom file permissions would not stop.
    std::filesystem::create_directory(c.file);
    TmverrRecorder errors;
    for (int32_t key : c.keys) store_key(key);
    c.set_up();
    EXPECT_EQ(recorded_errors(), std::vector<int32_t>{c.error});
    std::filesystem::remove(c.file);
    // A set-up that stops early may leave keys unread, and the next one would take them as its
    // answers.
    drain_keys();
  }
  // The requests are global and would otherwise stay replaced for later tests.
  extio_main_thread_requests = posting;
}

TEST_F(SpecialReceivers, ExtioLoadResults) {
  struct Case {
    const char* variant;  // nullptr: junk under the library's name
    int32_t use_extio;
    const char* script;
    int32_t result;
  };
  // Each row breaks one step: extio switched off, a file that does not load, six missing entries
  // in turn, then an InitHW that answers 0. Only the last row gets through and returns 0.
  const Case cases[] = {{"full", 0, nullptr, 1},         {nullptr, 2, nullptr, 2},
                        {"OMIT_OpenHW", 2, nullptr, 3},  {"OMIT_SetHWLO", 2, nullptr, 4},
                        {"OMIT_CloseHW", 2, nullptr, 5}, {"OMIT_SetCallback", 2, nullptr, 6},
                        {"OMIT_InitHW", 2, nullptr, 7},  {"OMIT_StopHW", 2, nullptr, 8},
                        {"full", 2, "FAKE_InitHW", 9},   {"full", 1, nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.variant ? c.variant : "junk") << (c.script ? " scripted" : ""));
    // The added s keeps the scripted full library apart from the plain one.
    TestLibraryDir libraries(std::string("extio_load_") + (c.variant ? c.variant : "junk") + (c.script ? "s" : ""));
    if (c.variant)
      libraries.add_fake("extio", c.variant);
    else
      libraries.add_file("ExtIO_fake.so", "not a library");
    if (c.script) script(c.script, "0");
    write_file("par_extio_libname", libraries.path() + "ExtIO_fake.so\n");
    ui.use_extio = c.use_extio;
    EXPECT_EQ(load_extio_library(), c.result);
    // A failed load must leave no handle behind, whichever step failed.
    EXPECT_EQ(extio_library != nullptr, c.result == 0);
    if (c.result == 0) {
      EXPECT_STREQ(extio_name, "Fake radio");
      EXPECT_EQ(ui.extio_type, EXTIO_FLOAT32);
      TmverrRecorder errors;
      // A second load is refused with a fault, and the first library stays in use.
      EXPECT_EQ(load_extio_library(), 99) << "loaded already";
      EXPECT_EQ(recorded_errors(), std::vector<int32_t>{675433});
    }
    // Runs after failed loads too, when extio_library is already null.
    unload_extio_library();
    // The last row loads the full library and needs an InitHW that succeeds.
    if (c.script) unsetenv(c.script);
  }
}

}  // namespace

namespace {

const char* const perseus_keys[PERSEUS_PAR_COUNT] = {"Rate no", "Sampl. clk adjust", "Preselector",
                                                     "Preamp",  "Dither",            "Check"};

TEST_F(SpecialReceivers, PerseusSetUpByKeys) {
  TestLibraryDir libraries("perseus_setup");
  libraries.add_fake("perseususb");
  struct Case {
    int32_t skill;
    std::vector<int32_t> keys;
    std::vector<int32_t> stored;
    int32_t speed;
  };
  // In the second row 9 is refused and asked again, so 7 is taken. No keys follow for the clock
  // shift and the options, because those questions are not asked at that skill.
  const Case cases[] = {
      // Yes, a key after the identity, rate 9, a clock shift of 20 Hz,
      // preselector on, preamplifier off, dither on.
      {2, {'Y', ' ', '9', 10, '2', '0', 10, '1', 10, '0', 10, '1', 10}, {9, 20, 1, 0, 1, 245}, 2000001},
      // A newcomer chooses at most rate 7 and gets every option on.
      {1, {'Y', ' ', '9', 10, '7', 10}, {7, 0, 1, 1, 1, 245}, 1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skill);
    // Without this the second case could pass on the file of the first.
    std::filesystem::remove("par_perseus");
    ui.operator_skill = c.skill;
    keys({});
    for (int32_t key : c.keys) store_key(key);
    init_perseus();
    int32_t stored[PERSEUS_PAR_COUNT] = {};
    ASSERT_EQ(read_par_file("par_perseus", PERSEUS_PAR_COUNT, perseus_keys, stored), 0);
    EXPECT_EQ(std::vector<int32_t>(stored, stored + PERSEUS_PAR_COUNT), c.stored);
    // 20 Hz on a clock of 80 MHz is a quarter of a millionth, or 0.5 Hz at 2 MHz, which agrees
    // with the 2000001 of the first case.
    EXPECT_EQ(ui.rx_ad_speed, c.speed);
    EXPECT_EQ(ui.rx_ad_device_no, RXDEV_PERSEUS);
    EXPECT_EQ(ui.rx_input_mode, 37);
    EXPECT_EQ(rx_device_state, 0) << "ended normally";
    drain_keys();
  }
  // No receiver: nothing is chosen.
  script("FAKE_Open", "0");
  ui.rx_ad_device_no = RXDEV_PERSEUS;
  store_key(' ');
  init_perseus();
  EXPECT_EQ(rx_device_state, -1);
}

TEST_F(SpecialReceivers, Pcie9842SetUpByKeys) {
  TestLibraryDir libraries("pcie_setup");
  libraries.add_fake("wd_dask");
  // The questions come in the order dividend, frequency adjustment, resampling factor, but the
  // file stores the factor before the adjustment.
  keys({'2', '0', '0', 10, '1', '5', 10, '2', 10});
  init_pcie9842();
  const char* const keys_of_file[PCIE9842_PAR_COUNT] = {"Rate dividend", "Resampling factor", "Freq adjust", "Check"};
  int32_t stored[PCIE9842_PAR_COUNT] = {};
  ASSERT_EQ(read_par_file("par_pcie9842", PCIE9842_PAR_COUNT, keys_of_file, stored), 0);
  EXPECT_EQ(std::vector<int32_t>(stored, stored + PCIE9842_PAR_COUNT), (std::vector<int32_t>{200, 2, 1, 10350}))
      << "15 ppb are stored as 1";
  // 200 MHz / 200 is 1 MHz, and a factor of 2 averages four samples into one. The stored
  // adjustment of 10 ppb is too small to show.
  EXPECT_EQ(ui.rx_ad_speed, 250000);
  EXPECT_EQ(ui.rx_input_mode, 0) << "16-bit samples at r 2";
  EXPECT_EQ(ui.rx_ad_device_no, RXDEV_PCIE9842);
  EXPECT_NE(calls().find("WD_Release_Card"), std::string::npos);
  int32_t line = 3;
  EXPECT_EQ(show_pcie9842_parms(&line), 0);
  EXPECT_EQ(line, 3) << "the line counter stays";
}

TEST_F(SpecialReceivers, ExtioSetUpFindsLibrariesOfAnyCaseAndTriesThem) {
  TestLibraryDir libraries("extio_setup");
  libraries.add_fake("extio");
  // The copy differs in the case of both its beginning and its ending, so it is listed only if
  // neither is compared exactly. The text file must not be counted.
  std::filesystem::copy_file(libraries.path() + "ExtIO_fake.so", libraries.path() + "extio_Second.SO");
  libraries.add_file("readme.txt", "not a library");
  ui.rx_ad_speed = 192000;
  // The test stands for the main thread.
  const ExtioMainThreadRequests posting = extio_main_thread_requests;
  extio_main_thread_requests = {[] { extio_load_result = load_extio_library(); }, start_extio, stop_extio,
                                unload_extio_library};
  // The second of the two, normal spectrum, a key after its settings.
  keys({'1', 10, 'N', ' '});
  init_extio();
  extio_main_thread_requests = posting;
  EXPECT_EQ(read_file("par_extio_libname"), libraries.path() + "extio_Second.SO\n");
  EXPECT_EQ(ui.use_extio, 2);
  EXPECT_EQ(ui.extio_type, EXTIO_FLOAT32);
  EXPECT_EQ(ui.rx_ad_device_no, RXDEV_EXTIO);
  EXPECT_EQ(ui.rx_input_mode, 69);
  EXPECT_EQ(extio_library, nullptr) << "unloaded after the trial";
  const std::string log = calls();
  // The trial really starts the radio, at 144 MHz, and stops it before closing it.
  EXPECT_NE(log.find("OpenHW\nStartHW 144000000\n"), std::string::npos) << log;
  EXPECT_NE(log.find("StopHW\nCloseHW\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("ShowGUI"), std::string::npos) << "no window in the trial";
}

}  // namespace

namespace {

TEST_F(SpecialReceivers, SettingsDisplaysEndOnTheirLastLine) {
  write_file("par_perseus", "Rate no [9]\nSampl. clk adjust [-5]\nPreselector [1]\nPreamp [0]\nDither [1]\nCheck [245]\n");
  write_file("par_kestrelon", "Rate no [9]\nSampl. rate [200000]\nSampl. clk adjust [0]\n"
                              "MW filter maxfreq [1800000]\nDither [1]\nCheck [316]\n");
  struct Case {
    const char* name;
    int32_t (*show)(int32_t*);
    int32_t last_line;
  };
  // The counter goes in as the first free line and comes back moved on by the lines shown: four
  // for one receiver, three for the other.
  for (const Case& c : {Case{"Perseus", show_perseus_parms, 14}, Case{"Kestrelon", show_kestrelon_parms, 13}}) {
    SCOPED_TRACE(c.name);
    int32_t line = 10;
    EXPECT_EQ(c.show(&line), 0);
    EXPECT_EQ(line, c.last_line);
  }
  std::filesystem::remove("par_perseus");
  int32_t line = 10;
  EXPECT_EQ(show_perseus_parms(&line), -1) << "no file";
  // The unit follows the size of the rate, and the number keeps three decimals in a fixed width:
  // 192307.7 Hz rounds to 192.308 kHz.
  EXPECT_EQ(rate_number_text(9, 2e6), "rate number        = 9 (   2.000 MHz)");
  EXPECT_EQ(rate_number_text(4, 192307.7), "rate number        = 4 ( 192.308 kHz)");
}

TEST_F(SpecialReceivers, AFailedExtioLoadTurnsExtioOff) {
  write_file("par_extio_libname", "/nowhere/ExtIO_gone.so\n");
  ui.use_extio = 1;
  EXPECT_EQ(load_extio_library(), 2);
  // The failure message waits for a key, so one is stored before it is shown.
  store_key(' ');
  show_extio_failure();
  EXPECT_EQ(ui.use_extio, 0);
}

}  // namespace

namespace {

TEST_F(SpecialReceivers, KestrelonLibraryFaultsGiveTheirErrors) {
  struct Case {
    const char* variant;
    const char* entry;
    int32_t error;
  };
  // A missing entry is found while opening; a start call that answers 0 shows up only in
  // start_kestrelon.
  for (const Case& c : {Case{"OMIT_StopDDC1", nullptr, 1336}, Case{"OMIT_GetDDCInfo", nullptr, 1336},
                        Case{"full", "FAKE_StartDDC1", 61125}, Case{"full", "FAKE_StartIF", 61126}}) {
    SCOPED_TRACE(c.entry ? c.entry : c.variant);
    TestLibraryDir libraries(std::string("kestrelon_fault_") + (c.entry ? c.entry : c.variant));
    libraries.add_fake("vt84rxapi", c.variant);
    write_file("par_kestrelon_sernum", "KS000101");
    if (c.entry) script(c.entry, "0");
    TmverrRecorder errors;
    open_kestrelon();
    // After a failed open there is nothing to start, and a second error would spoil the
    // comparison.
    if (rx_device_state == 0) start_kestrelon();
    EXPECT_EQ(recorded_errors(), std::vector<int32_t>{c.error});
    close_kestrelon();
    // Left set, a failing StartDDC1 would also spoil the row for StartIF.
    if (c.entry) unsetenv(c.entry);
  }
}

TEST_F(SpecialReceivers, ExtioCallsOutOfTurnAreFaults) {
  TmverrRecorder errors;
  // Starting without a loaded library is the first fault; stopping in state 1 is the second.
  start_extio();
  extio_state = 1;
  stop_extio();
  {
    TestLibraryDir libraries("extio_no_rate");
    libraries.add_fake("extio", "OMIT_GetHWSR");
    write_file("par_extio_libname", libraries.path() + "ExtIO_fake.so\n");
    ui.use_extio = 2;
    ASSERT_EQ(load_extio_library(), 0);
    // A count of -1 marks a status message instead of samples. The driver would have to ask
    // GetHWSR for the new rate, which this library lacks.
    extio_callback(-1, EXTIO_STATUS_RATE_CHANGED, 0, nullptr);
    unload_extio_library();
  }
  {
    TestLibraryDir libraries("extio_type_9");
    libraries.add_fake("extio");
    // The unknown sample type does not prevent loading; it is reported when the settings are
    // shown.
    script("FAKE_Type", "9");
    write_file("par_extio_libname", libraries.path() + "ExtIO_fake.so\n");
    ASSERT_EQ(load_extio_library(), 0);
    show_extio_parms();
    unload_extio_library();
  }
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{522156, 659473, 131600, 1341}));
}

}  // namespace
