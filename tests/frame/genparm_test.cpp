// The mode parameters without screens: the file's keys, its writer and
// reader, the replay's header line, the defaults and the limits.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "app/mode_parameters.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "io/replay.h"
#include "support.h"
#include "wideband/rx_sizing.h"

namespace {

// Follows the receive parameters from their defaults through the text file and back, and checks
// the rules that adapt or refuse them. The record, the ui settings and the replay state are
// globals, so the fixture sets a known start before each test: SSB mode, a 48000 input, output
// speeds of 8000 to 48000 and both processor flags on. It also works in a scratch directory,
// because the files are written by relative names. Most of the reader's tests pass text straight
// to the parser, while two go through a written file.
class Genparm : public ::testing::Test {
 protected:
  std::filesystem::path previous_dir;
  void SetUp() override {
    previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(make_scratch_dir(running_test_name()));
    reset_mode_ui(0, 1, 48000);
    ui.rx_min_da_speed = 8000;
    ui.rx_max_da_speed = 48000;
    rx_mode = MODE_SSB;
    replay_state = 0;
    mmx_present = 1;
    simd_present = 1;
    set_genparm_defaults();
    // The check value is put in separately after the defaults; the written file shows it as Check
    // [415], and the record has to pass genparm_fault after it is read back.
    genparm[GENPARM_CHECK_INDEX] = GENPARM_CHECK;
  }
  void TearDown() override { std::filesystem::current_path(previous_dir); }
};

TEST_F(Genparm, KeysLimitsAndDefaults) {
  EXPECT_STREQ(genparm_keys[0], "First FFT bandwidth (Hz)");
  EXPECT_STREQ(genparm_keys[GENPARM_MIX1_BANDWIDTH_REDUCTION], "First mixer bandwidth reduction in powers of 2");
  EXPECT_STREQ(genparm_keys[GENPARM_AD_SPEED], "A/D speed");
  EXPECT_STREQ(genparm_keys[GENPARM_CHECK_INDEX], "Check");
  // The defaults of each mode are tested against one common table of limits, so tightening a limit
  // can break a mode other than the one in mind.
  for (int m = 0; m < MODE_COUNT; m++)
    for (int i = 0; i < GENPARM_TUNABLES; i++) {
      EXPECT_GE(genparm_defaults[m][i], genparm_min[i]) << m << " " << i;
      EXPECT_LE(genparm_defaults[m][i], genparm_max[i]) << m << " " << i;
    }
  EXPECT_EQ(genparm_defaults[MODE_AM][GENPARM_FIRST_FFT_STORAGE_TIME], 8);
  EXPECT_EQ(genparm_defaults[MODE_RADAR][GENPARM_FIRST_FFT_BANDWIDTH], 200);
}

TEST_F(Genparm, WrittenFileReadsBackWithoutFault) {
  genparm[GENPARM_FIRST_FFT_BANDWIDTH] = 77;
  ASSERT_TRUE(write_genparm_file("par_ssb", genparm, nullptr, false));
  const std::string text = read_file("par_ssb");
  // rfind with position 0 matches at the start of the text only, so this checks that the file
  // begins with these two lines.
  EXPECT_EQ(text.rfind("First FFT bandwidth (Hz) [77]\nFirst FFT window (power of sin) [2]\n", 0), 0u);
  EXPECT_NE(text.find("Check [415]\n"), std::string::npos);
  EXPECT_NE(text.find("Tamrel-04.15"), std::string::npos);
  // Starts from zeros, so the comparison with genparm proves that the values came from the file.
  GenparmRecord back{};
  ParText file;
  ASSERT_EQ(load_par_text("par_ssb", file, 1081), 0);
  EXPECT_EQ(parse_genparm_text(file.data.get(), back), "");
  EXPECT_EQ(back, genparm);
  EXPECT_EQ(genparm_fault(back), "");
}

TEST_F(Genparm, KeyFaultsOfTheReader) {
  GenparmRecord r{};
  // Keys are read in a fixed order and compared in full: the extra s in the second line is a
  // fault, and the message names the key that was expected, not the one found.
  EXPECT_EQ(parse_genparm_text("First FFT bandwidth (Hz) [5]\nFirst FFT windows [2]\n", r),
            "Error: First FFT window (power of sin)  ");
  EXPECT_EQ(r[0], 5);  // values before the fault are stored
  // The first key is read, then the text ends where the second key should be.
  EXPECT_EQ(parse_genparm_text("First FFT bandwidth (Hz) [5]\n", r), "Premature end of file");
  EXPECT_EQ(parse_genparm_text("First FFT bandwidth (Hz) 5\n", r), "Premature end of file");
  // Blanks and empty lines between keys, text after the bracket.
  std::string text;
  // Each key gets its own index as its value, so a value stored in the wrong place would show.
  for (int i = 0; i < GENPARM_COUNT; i++) text += std::string("\n  ") + genparm_keys[i] + " [" + std::to_string(i) + "] x";
  EXPECT_EQ(parse_genparm_text(text.c_str(), r), "");
  EXPECT_EQ(r[34], 34);
  // A number beyond the int range is held at its limit.
  EXPECT_EQ(parse_genparm_text("First FFT bandwidth (Hz) [99999999999]\n", r), "Premature end of file");
  EXPECT_EQ(r[0], INT32_MAX);
  // A value that is not a plain integer is the key's fault, not its first
  // digits; the fault names its line.
  r[0] = 7;
  ParFault fault;
  EXPECT_EQ(parse_genparm_text("\nFirst FFT bandwidth (Hz) [1e5]\n", r, &fault), "Error: First FFT bandwidth (Hz)  ");
  EXPECT_EQ(r[0], 7);
  EXPECT_EQ(par_fault_text(fault), "line 2: the value \"1e5\" of \"First FFT bandwidth (Hz)\" is not a whole number");
}

TEST_F(Genparm, AlternativeHeaderLine) {
  struct Case {
    const char* line;
    bool wav;
    int32_t result;
    AltParfileHeader header;
    const char* why = "";
  };
  // The result is the length of the header line with its newline, which is where the parameters
  // begin, or -1 for a refused line. The letter gives the mode from A = 0, in either case, so D is
  // 3 and k is 10. A WAV header has two more flag digits: A011 reads as repeat 0, IQ 1, invert 1.
  // Only the first pair of brackets counts, and a single number in it leaves the rate correction
  // at 0.
  const Case cases[] = {
      {"D1 [12 -34]\n", false, 12, {3, 1, 0, 0, 12, -34}},
      {"k0\n", false, 3, {10, 0, 0, 0, 0, 0}},
      {"A011 some words [5 6] more\n", true, 27, {0, 0, 1, 1, 5, 6}},
      {"B1\nFirst", false, 3, {1, 1, 0, 0, 0, 0}},
      {"B1 [-900000 +900000]\n", false, 21, {1, 1, 0, 0, -900000, 900000}},
      {"B1 [ 7 ] [8 9]\n", false, 15, {1, 1, 0, 0, 7, 0}},
      {"L1 [1 2]\n", false, -1, {}, "it does not begin with a mode letter A to K"},
      {"@1\n", false, -1, {}, "it does not begin with a mode letter A to K"},
      {"D2\n", false, -1, {}, "a flag after the mode letter is not 0 or 1"},
      {"D10\n", true, -1, {}, "the line is too short for its mode letter and flags"},
      {"D102\n", true, -1, {}, "a flag after the mode letter is not 0 or 1"},
      {"D", false, -1, {}, "the line is too short for its mode letter and flags"},
      {"D\n1", false, -1, {}, "the line is too short for its mode letter and flags"},
      {"", false, -1, {}, "the file is empty"},
      // The corrections the replay questions would refuse: a whole billion
      // ppb stops the input, two billion runs it backwards.
      {"B1 [2000000000 2000000000]\n", false, -1, {},
       "the centre frequency correction 2000000000 ppb is outside -900000 to 900000"},
      {"B1 [0 1000000000]\n", false, -1, {},
       "the sampling rate correction 1000000000 ppb is outside -900000 to 900000"},
      {"B1 [0 -99999999999999999999]\n", false, -1, {},
       "the sampling rate correction -99999999999999999999 ppb is outside -900000 to 900000"},
      {"B1 [1e5 0]\n", false, -1, {}, "the corrections in brackets are not two whole numbers"},
      {"B1 [1 2 3]\n", false, -1, {}, "the corrections in brackets are not two whole numbers"},
      {"B1 [1 2\n", false, -1, {}, "the corrections in brackets are not two whole numbers"},
  };
  for (const auto& c : cases) {
    AltParfileHeader h{};
    std::string why;
    int32_t got = parse_alt_parfile_header(c.line, static_cast<int32_t>(std::strlen(c.line)), c.wav, h, &why);
    EXPECT_EQ(got, c.result) << c.line;
    EXPECT_EQ(why, c.why) << c.line;
    // After a refusal the header's content is not defined by the test, only the result and the
    // reason.
    if (c.result < 0) continue;
    EXPECT_EQ(h.mode, c.header.mode) << c.line;
    EXPECT_EQ(h.repeat, c.header.repeat) << c.line;
    EXPECT_EQ(h.wav_iq, c.header.wav_iq) << c.line;
    EXPECT_EQ(h.wav_invert, c.header.wav_invert) << c.line;
    EXPECT_EQ(h.freq_ppb, c.header.freq_ppb) << c.line;
    EXPECT_EQ(h.rate_ppb, c.header.rate_ppb) << c.line;
  }
  AltParfileHeader h{3, 1, 1, 0, -900000, 42};
  ASSERT_TRUE(write_genparm_file("replay_parms", genparm, &h, true));
  ParText file;
  ASSERT_EQ(load_par_text("replay_parms", file, 1081), 0);
  // The header line takes 18 characters, and the first key follows at once.
  EXPECT_EQ(std::string(file.data.get(), 20), "D110 [-900000 42]\nFi");
  AltParfileHeader back{};
  int32_t start = parse_alt_parfile_header(file.data.get(), file.size, true, back);
  ASSERT_GT(start, 0);
  EXPECT_EQ(back.rate_ppb, 42);
  GenparmRecord r{};
  // The parameter reader knows nothing of the header line and has to be started behind it.
  EXPECT_EQ(parse_genparm_text(file.data.get() + start, r), "");
  EXPECT_EQ(r, genparm);
}

TEST_F(Genparm, MixerReductionFollowsTheInputSpeed) {
  struct Case {
    int32_t speed;
    int32_t flags;
    int32_t expected;
  };
  // SSB default 4; reference 192000 for real input, 96000 for I/Q.
  const Case cases[] = {
      {192000, 0, 4},          // at the reference: unchanged
      {576000, 0, 5},          // three times: raised by one (3 -> 1.5 stops)
      {768000, 0, 6},          // four times
      {96000, IQ_DATA, 4},     // I/Q reference
      {96000, 0, 2},           // half: doubled once, then lowered once more
      {48000, 0, 1},
      {8000, 0, 0},            // held at 0
      {0, 0, 4},               // no speed to adapt to: the default
      {-48000, 0, 4},
  };
  for (const auto& c : cases) {
    ui.rx_ad_speed = c.speed;
    ui.rx_input_mode = c.flags;
    set_genparm_defaults();
    EXPECT_EQ(genparm[GENPARM_MIX1_BANDWIDTH_REDUCTION], c.expected) << c.speed;
    EXPECT_EQ(genparm[GENPARM_AD_SPEED], c.speed);
  }
}

TEST_F(Genparm, OutputModeFollowsTheDeviceChannels) {
  struct Case {
    int32_t mode, min, max, expected;
  };
  // Only the bit of value 2 changes. A device that needs two channels sets it, 1 to 3; one that
  // has a single channel clears it, 3 to 1. In the last case both apply and clearing wins: 2 to 0.
  const Case cases[] = {{1, 1, 2, 1}, {3, 1, 2, 3}, {1, 2, 2, 3}, {3, 1, 1, 1}, {2, 2, 1, 0}};
  for (const auto& c : cases) {
    genparm[GENPARM_OUTPUT_MODE] = c.mode;
    ui.rx_min_da_channels = c.min;
    ui.rx_max_da_channels = c.max;
    update_output_mode();
    EXPECT_EQ(genparm[GENPARM_OUTPUT_MODE], c.expected) << c.mode << " " << c.min << " " << c.max;
  }
}

TEST_F(Genparm, LimitsNarrowWithTheChain) {
  // The limits below depend on fft1_n and fft1_size, so the sizes have to be computed first.
  compute_rx_buffer_sizes();
  int32_t max, min;
  // The maximum is the first argument and the minimum the second; swapping them would compile
  // without a word.
  get_parameter_limits(max, min, GENPARM_OUTPUT_SPEED);
  EXPECT_EQ(min, 8000);
  EXPECT_EQ(max, 48000);
  get_parameter_limits(max, min, GENPARM_MIX1_BANDWIDTH_REDUCTION);
  EXPECT_EQ(max, fft1_n - 3);
  get_parameter_limits(max, min, GENPARM_FIRST_BACKWARD_FFT_ATT);
  // The mask clears the lowest bit, so the limit is even.
  EXPECT_EQ(max, (fft1_n - 4) & ~1);
  get_parameter_limits(max, min, GENPARM_MAX_SPURS);
  EXPECT_EQ(max, 0);  // AFC/SPUR off in SSB
  genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
  get_parameter_limits(max, min, GENPARM_MAX_SPURS);
  EXPECT_EQ(max, 2 * fft1_size / 7);
  get_parameter_limits(max, min, GENPARM_SPUR_TIMECONSTANT);
  EXPECT_EQ(max, 5 * genparm[GENPARM_FIRST_FFT_STORAGE_TIME]);
  // A narrowed range that is empty falls back to the table.
  ui.rx_min_da_speed = 50000;
  get_parameter_limits(max, min, GENPARM_OUTPUT_SPEED);
  EXPECT_EQ(min, 5000);
  EXPECT_EQ(max, 1000000);
  // Versions by the processor: real input offers 2 without SSE.
  simd_present = 0;
  get_parameter_limits(max, min, GENPARM_FIRST_FFT_VERSION);
  EXPECT_EQ(max, 2);
}

TEST_F(Genparm, SpeedToleranceOfTheCheck) {
  // The difference is measured against the sum of both speeds: 19 / 96019 is 0.0198 %, and 20 /
  // 96020 in the next case is 0.0208 %, which is too much.
  genparm[GENPARM_AD_SPEED] = 48019;  // 0.0198 %
  EXPECT_EQ(genparm_fault(genparm), "");
  genparm[GENPARM_AD_SPEED] = 48020;
  EXPECT_EQ(genparm_fault(genparm), "Input sampling speed changed 48000  (old=48020)");
  genparm[GENPARM_AD_SPEED] = -48000;  // no division by a zero sum
  EXPECT_EQ(genparm_fault(genparm), "Input sampling speed changed 48000  (old=-48000)");
  replay_state = 4;  // the replay reopens its file instead
  EXPECT_EQ(genparm_fault(genparm), "");
}

}  // namespace
