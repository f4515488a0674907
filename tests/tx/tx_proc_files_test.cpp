// The processor files: names by mode and number, what is written is read
// back, the files that are refused, and the keyed values brought into range.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "frame/fatal.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "support.h"
#include "tx/tx_menu.h"

namespace {

// Processor settings go out to a real file in a scratch directory and come back in, with rx_mode
// choosing between the SSB and the keyed record. Writing leaves the file's name in
// tx_proc_file_name, which write_with relies on, so a write must come before it. Reading returns 1
// for a file that is taken and 0 for one that is refused. The records, rx_mode and the processor
// number are globals, so the fixture sets defaults before each test and puts the mode and number
// back to 0 after it.
struct ProcFiles : ::testing::Test {
  std::string dir = make_test_scratch_dir();
  std::string old_dir;
  void SetUp() override {
    char here[4096];
    old_dir = getcwd(here, sizeof here);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ui = {};
    ui.tx_ad_device_no = ui.tx_da_device_no = 0;
    ui.tx_da_channels = 2;
    ui.tx_da_bytes = ui.tx_ad_bytes = 2;
    ui.tx_da_speed = 48000;
    tg_par.spproc_no = 7;
    set_cwproc_defaults();
    set_ssbproc_defaults();
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_dir.c_str()), 0);
    rx_mode = 0;
    tg_par.spproc_no = 0;
  }
  // The file as written, with one line changed to `line`.
  void write_with(const std::string& key, const std::string& line) {
    // The space and bracket are part of the search, so a longer name that starts with the key does
    // not match. The newline stays, so the lines below keep their places.
    std::string text = read_file(tx_proc_file_name);
    const size_t at = text.find(key + " [");
    ASSERT_NE(at, std::string::npos) << key;
    text.replace(at, text.find('\n', at) - at, line);
    write_file(tx_proc_file_name, text);
  }
};

TEST_F(ProcFiles, WrittenFileIsReadBackUnderTheNameOfTheModeAndNumber) {
  rx_mode = MODE_SSB;
  ssbproc.rf1_gain = 12;
  ssbproc.freq_shift = -300;
  write_tx_proc_file(0);
  EXPECT_EQ(tx_proc_file_name, "par_ssbproc07");
  // The 32 characters are the first line's 17, its newline and the 14 up to the bracket of the
  // second line.
  EXPECT_EQ(read_file("par_ssbproc07").substr(0, 32), "Lowest freq [200]\nHighest freq [");
  const SsbProc written = ssbproc;
  // Emptied so that the values compared below can only come from the file. Comparing the whole
  // record's bytes also shows a non-zero field that the file leaves out.
  ssbproc = {};
  ASSERT_EQ(read_tx_proc_file(), 1);
  EXPECT_EQ(std::memcmp(&ssbproc, &written, sizeof written), 0);
  for (int32_t mode : {MODE_WCW, MODE_CW, MODE_HSMS, MODE_QRSS, MODE_RADAR}) {
    rx_mode = mode;
    set_cwproc_defaults();
    // The mode is part of both values, so one left over from the mode before would not pass.
    cwproc.carrier_freq = 700 + mode;
    // Entry 1 of the pair comes back as rx_mute_off_blocks. The mute-on count is not touched here,
    // so the 5 expected below is what the defaults give.
    cwproc_mute_pair()[1] = 33 + mode;
    write_tx_proc_file(0);
    EXPECT_EQ(tx_proc_file_name, "par_cwproc07");
    cwproc = {};
    ASSERT_EQ(read_tx_proc_file(), 1) << mode;
    EXPECT_EQ(cwproc.carrier_freq, 700 + mode);
    EXPECT_EQ(cwproc.check, CWPROC_CHECK);
    EXPECT_EQ(rx_mute_on_blocks, 5);
    EXPECT_EQ(rx_mute_off_blocks, 33 + mode);
    EXPECT_EQ(sidetone_phasor, std::complex<double>(250, 0));
  }
}

TEST_F(ProcFiles, RefusedFiles) {
  // Each of these lines makes the reader refuse the whole file: a value it does not accept,
  // another check number, a misspelled key (Slop) or a key with no value.
  struct Case {
    int32_t mode;
    std::string key, line;
  } cases[] = {
      {MODE_SSB, "Block time", "Block time [4]"},
      {MODE_SSB, "Delay margin", "Delay margin [0]"},
      {MODE_SSB, "Highest freq", "Highest freq [8001]"},
      {MODE_SSB, "Check", "Check [5300124]"},
      {MODE_SSB, "Slope", "Slop [6]"},
      {MODE_RADAR, "Check", "Check [1]"},
      {MODE_RADAR, "Rise time", "Rise time [999]"},
      {MODE_RADAR, "Radar interval", "Radar interval [39]"},
      {MODE_CW, "Carrier freq", "Carrier freq"},
  };
  for (const Case& c : cases) {
    rx_mode = c.mode;
    // Written anew for each case, because write_with has spoilt the file on disk.
    write_tx_proc_file(0);
    write_with(c.key, c.line);
    EXPECT_EQ(read_tx_proc_file(), 0) << c.line;
  }
  // The keyed modes other than RADAR take a file whatever its check says.
  rx_mode = MODE_CW;
  write_tx_proc_file(0);
  write_with("Check", "Check [1]");
  EXPECT_EQ(read_tx_proc_file(), 1);
  // Missing, too long, or no processor for the mode.
  std::remove("par_cwproc07");
  EXPECT_EQ(read_tx_proc_file(), 0);
  write_file("par_cwproc07", std::string(PAR_FILE_LIMIT, ' '));
  EXPECT_EQ(read_tx_proc_file(), 0);
  rx_mode = MODE_AM;
  EXPECT_EQ(read_tx_proc_file(), 0);
  // Reading in a mode without a processor just returns 0, but writing reports an error, so the
  // recorder has to be in place before the call.
  TmverrRecorder recorder;
  write_tx_proc_file(0);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{918453});
}

// A keyed file that the keyer cannot work with is brought into the ranges
// of the CW set-up screen instead of being taken as it stands.
TEST_F(ProcFiles, KeyedValuesOutOfRangeAreClampedOnReading) {
  rx_mode = MODE_CW;
  // The same lines can be treated differently by mode: RADAR refuses a rise time of 999, while
  // here a 3 is raised to 1000 and the file is taken.
  struct Case {
    std::string key, line;
    // A pointer to the member that the line fills, so that one loop can check different fields of
    // cwproc.
    int32_t CwProc::*field;
    int32_t read;
  } cases[] = {
      {"Rise time", "Rise time [3]", &CwProc::rise_time, 1000},
      {"Rise time", "Rise time [5000000]", &CwProc::rise_time, 100000},
      {"Delay margin", "Delay margin [100000]", &CwProc::delay_margin, 25},
      {"Delay margin", "Delay margin [-4]", &CwProc::delay_margin, 1},
      {"Carrier freq", "Carrier freq [90000]", &CwProc::carrier_freq, 24000},
      {"Sidetone freq", "Sidetone freq [0]", &CwProc::sidetone_freq, 50},
      {"ncw mute on", "ncw mute on [-5]", &CwProc::ncw_mute_on, 0},
      {"ncw mute off", "ncw mute off [20000]", &CwProc::ncw_mute_off, 9999},
  };
  for (const Case& c : cases) {
    // The case before left its clamped value in cwproc, and without the defaults it would go into
    // the next file.
    set_cwproc_defaults();
    write_tx_proc_file(0);
    write_with(c.key, c.line);
    ASSERT_EQ(read_tx_proc_file(), 1) << c.line;
    EXPECT_EQ(cwproc.*c.field, c.read) << c.line;
  }
  // The last case wrote 20000: the clamped count, not the one in the file, is what reaches the
  // running block count.
  EXPECT_EQ(rx_mute_off_blocks, 9999);
}

// Each refused row spoils one value of the first row. Device 159 is still taken while 160 and -1
// are not, and three channels, one byte an output sample and five bytes an input sample are
// refused as well.
TEST(TxSetupValid, DevicesChannelsAndSampleSizes) {
  struct Case {
    int32_t ad, da, channels, da_bytes, ad_bytes, valid;
  } cases[] = {
      {0, 0, 1, 2, 2, 1}, {159, 159, 2, 4, 4, 1}, {160, 0, 1, 2, 2, 0}, {0, -1, 1, 2, 2, 0},
      {0, 0, 3, 2, 2, 0}, {0, 0, 1, 1, 2, 0},     {0, 0, 1, 2, 5, 0},
  };
  for (const Case& c : cases) {
    ui = {};
    ui.tx_ad_device_no = c.ad;
    ui.tx_da_device_no = c.da;
    ui.tx_da_channels = c.channels;
    ui.tx_da_bytes = c.da_bytes;
    ui.tx_ad_bytes = c.ad_bytes;
    EXPECT_EQ(tx_setup_valid(), c.valid) << c.ad << " " << c.da << " " << c.channels;
  }
}

}  // namespace
