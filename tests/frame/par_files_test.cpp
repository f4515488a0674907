// Settings files: the generic reader on malformed files, the trailer, and
// the window parameter files of every kind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "frame/par_files.h"
#include "frame/run_state.h"
#include "io/replay.h"
#include "support.h"

namespace {

// Each test works in a directory of its own, as the program does in its
// working directory.
class ParFiles : public ::testing::Test {
 protected:
  // The old directory is kept before the change, because TearDown has to go back to it. MODE_SSB
  // makes the window files start with "par_ssb_", the names several tests spell out, and an empty
  // alt_parfile_name lets the mode decide the stem.
  void SetUp() override {
    home = std::filesystem::current_path();
    std::filesystem::current_path(make_scratch_dir(running_test_name()));
    rx_mode = MODE_SSB;
    alt_parfile_name.clear();
  }
  void TearDown() override {
    std::filesystem::current_path(home);
    alt_parfile_name.clear();
  }
  std::filesystem::path home;
};

// The reader wants the keys in this order: keys[k] fills values[k], and a failure at keys[k] is
// reported as k + 1.
const char* const keys[] = {"alpha", "beta", "gamma"};

// One file content with what read_par_file must make of it. The result is 0 on success, -2 for a
// file that is too long, or the number, from 1, of the key where reading stopped. Values read
// before that key stay stored.
struct Case {
  const char* what;
  std::string bytes;
  int32_t result;
  int32_t values[3];  // starting from {-1, -1, -1}
};

// Keeps NUL bytes inside the literal, where a plain conversion to std::string would end at the
// first one. sizeof counts the closing NUL too, hence the minus one; the argument must be a
// literal, since for a pointer sizeof gives the pointer's size.
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

// Brings a text to an exact length with blanks at its end, to test the size limit. A text longer
// than the size would be cut.
std::string padded(std::string text, size_t size) {
  text.resize(size, ' ');
  return text;
}

TEST_F(ParFiles, MalformedFilesGiveTheirResults) {
  const std::string good = "alpha [1]\nbeta [2]\ngamma [3]\n";
  // A result above 0 does not tell whether that key's own value was stored: without the final
  // newline gamma is already 3 when the result is 3, while "3x" leaves it at -1. With "beta 2" the
  // search finds the bracket of the gamma line, so beta becomes 3 and no line is left for gamma.
  const Case cases[] = {
      {"good", good, 0, {1, 2, 3}},
      {"4094 bytes", padded(good, 4094), 0, {1, 2, 3}},
      {"4095 bytes", padded(good, 4095), -2, {-1, -1, -1}},
      {"text after ]", "alpha [1] one\nbeta [2]]x\ngamma [3] [9]\n", 0, {1, 2, 3}},
      {"blank lines and leading blanks", "\n\n  alpha [1]\n\n\t beta [2]\n \ngamma [3]\n", 0,
       {1, 2, 3}},
      {"wrong order", "beta [2]\nalpha [1]\ngamma [3]\n", 1, {-1, -1, -1}},
      {"second key out of place", "alpha [1]\ngamma [3]\nbeta [2]\n", 2, {1, -1, -1}},
      {"no final newline", "alpha [1]\nbeta [2]\ngamma [3]", 3, {1, 2, 3}},
      {"CRLF line ends", "alpha [1]\r\nbeta [2]\r\n\r\ngamma [3]\r\n", 0, {1, 2, 3}},
      {"NUL in a key", BYTES("alpha [1]\nbe\0ta [2]\ngamma [3]\n"), 2, {1, -1, -1}},
      {"NUL in a value", BYTES("alpha [1]\nbeta [\0]\ngamma [3]\n"), 0, {1, -1, 3}},
      {"letters for a number", "alpha [1]\nbeta [two]\ngamma [3]\n", 0, {1, -1, 3}},
      // A number must be whole: its first digits are not taken for it.
      {"exponent", "alpha [1]\nbeta [1e5]\ngamma [3]\n", 2, {1, -1, -1}},
      {"fraction", "alpha [1.5]\nbeta [2]\ngamma [3]\n", 1, {-1, -1, -1}},
      {"digits and letters", "alpha [1]\nbeta [2]\ngamma [3x]\n", 3, {1, 2, -1}},
      {"two numbers", "alpha [1 2]\nbeta [2]\ngamma [3]\n", 1, {-1, -1, -1}},
      {"no closing bracket", "alpha [1\nbeta [2]\ngamma [3]\n", 1, {-1, -1, -1}},
      // The search for "[" runs on into the next line, as the format has it.
      {"no bracket on its line", "alpha [1]\nbeta 2\ngamma [3]\n", 3, {1, 3, -1}},
      {"no bracket at all", "alpha [1]\nbeta 2\n", 2, {1, -1, -1}},
      {"key as a prefix of the line", "alphabet [1]\nbeta: [2]\ngamma [3]\n", 0, {1, 2, 3}},
      {"signs and blanks in the brackets", "alpha [-1]\nbeta [+2]\ngamma [ 3 ]\n", 0, {-1, 2, 3}},
      {"too large for 32 bits", "alpha [99999999999]\nbeta [-99999999999]\ngamma [3]\n", 0,
       {INT32_MAX, INT32_MIN, 3}},
      {"cut inside the list", "alpha [1]\nbe", 2, {1, -1, -1}},
      {"empty", "", 1, {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("par_test_file", c.bytes);
    // Set anew for each case, so that a slot the reader did not touch still shows -1.
    int32_t values[3] = {-1, -1, -1};
    EXPECT_EQ(read_par_file("par_test_file", 3, keys, values), c.result);
    EXPECT_EQ(values[0], c.values[0]);
    EXPECT_EQ(values[1], c.values[1]);
    EXPECT_EQ(values[2], c.values[2]);
  }
  int32_t values[3];
  EXPECT_EQ(read_par_file("no_such_file", 3, keys, values), -1);
  // A directory exists under its name but has no text to read; it gives the same -1 as a missing
  // file.
  std::filesystem::create_directory("a_directory");
  EXPECT_EQ(read_par_file("a_directory", 3, keys, values), -1);
}

TEST_F(ParFiles, FaultsNameTheirLineAndWhy) {
  struct {
    std::string bytes;
    int32_t result;
    const char* text;
  } cases[] = {
      {"alpha [1]\nbeta [2]\n", 3, "line 3: the file ends before \"gamma\""},
      {"alpha [1]\n\n  betta [2]\ngamma [3]\n", 2, "line 3: \"beta\" expected, found \"betta [2]\""},
      {"alpha [1]\nbeta [1e5] kHz\ngamma [3]\n", 2,
       "line 2: the value \"1e5\" of \"beta\" is not a whole number"},
      {"alpha [1]\nbeta 2\n", 2, "line 2: no value in brackets after \"beta\""},
      {"alpha [1]\nbeta [2\ngamma [3]\n", 2, "line 2: the value of \"beta\" has no closing \"]\""},
      {"alpha [1]\nbeta [2]\ngamma [3]", 3, "line 3: no line end after the value of \"gamma\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    write_file("par_faults", c.bytes);
    ParText text;
    ASSERT_EQ(load_par_text("par_faults", text, 1003), 0);
    int32_t values[3] = {};
    ParFault fault;
    EXPECT_EQ(scan_int_keys(text, 3, keys, values, &fault), c.result);
    EXPECT_EQ(par_fault_text(fault), c.text);
  }
}

TEST_F(ParFiles, TrailerEndsTheFileWithTheVersionText) {
  FILE* file = fopen("par_trailer", "w");
  fprintf(file, "alpha [5]\n");
  EXPECT_TRUE(write_par_trailer(file));
  // The test reads the file without closing the stream itself, so the whole text must have left
  // the stream's buffer when write_par_trailer returns.
  EXPECT_EQ(read_file("par_trailer"),
            "alpha [5]\n"
            "\nChange only between brackets."
            "\nIf file has errors, Tamrel will ignore file and use defaults"
            "\nor prompt for a complete set of new parameters\n"
            "\nTamrel-04.15");
  // The reader stops after its keys and never reaches the trailer.
  int32_t value = 0;
  EXPECT_EQ(read_par_file("par_trailer", 1, keys, &value), 0);
  EXPECT_EQ(value, 5);
}

// Fills a record with values that differ in every field.
void fill_record(const WindowParLayout& layout, int32_t seed) {
  // The record is handled as raw bytes: 32-bit integers first, then the reals directly behind
  // them, all floats or all doubles.
  char* record = static_cast<char*>(layout.record);
  for (int32_t k = 0; k < layout.int_count; k++) {
    int32_t v = seed * 1000 - 7 * k - 3;
    memcpy(record + 4 * k, &v, 4);
  }
  char* reals = record + 4 * layout.int_count;
  for (int32_t k = 0; k < layout.real_count; k++) {
    // Mixes small, large negative and fractional values. With seed 1, field 0 is 0.1 and field 1
    // is 0.2 - 12345.678 + 0.001 = -12345.477.
    double v = (seed + k) * 0.1 - 12345.678 * (k % 3) + 1e-3 * k;
    if (layout.real_bytes == 8) {
      memcpy(reals + 8 * k, &v, 8);
    } else {
      // Narrowed before the copy, since the first four bytes of a double are not the float of the
      // same value.
      float f = static_cast<float>(v);
      memcpy(reals + 4 * k, &f, 4);
    }
  }
}

// Bytes in use by the layout that fill_record writes; the round trip saves, zeroes and compares
// exactly this many.
size_t record_size(const WindowParLayout& layout) {
  return 4 * layout.int_count + layout.real_bytes * layout.real_count;
}

// Compares bytes, not rounded numbers, so the decimal text in the file must carry enough digits to
// give back each real exactly.
TEST_F(ParFiles, EveryWindowKindRoundTrips) {
  for (int32_t kind = 0; kind < WINPAR_COUNT; kind++) {
    const WindowParLayout& layout = *window_par_layout(kind);
    SCOPED_TRACE(layout.code);
    fill_record(layout, kind + 1);
    std::string saved(static_cast<char*>(layout.record), record_size(layout));
    save_window_pars(kind);
    ASSERT_TRUE(std::filesystem::exists(std::string("par_ssb_") + layout.code));
    // Without this a reader that stored nothing would still pass the comparison.
    memset(layout.record, 0, record_size(layout));
    EXPECT_EQ(read_window_pars(kind), 1);
    EXPECT_EQ(std::string(static_cast<char*>(layout.record), record_size(layout)), saved);
  }
  // Kinds run from 0 to WINPAR_COUNT - 1; beyond either end there is no layout and nothing is
  // read.
  EXPECT_EQ(window_par_layout(WINPAR_COUNT), nullptr);
  EXPECT_EQ(read_window_pars(-1), 0);
}

TEST_F(ParFiles, WindowFileLinesAndNames) {
  rx_mode = MODE_WCW;
  wg_par = WgParRecord{};
  wg_par.ytop = 12;
  wg_par.yzero = 0.1f;
  save_window_pars(WINPAR_WG);
  std::string text = read_file("par_wcw_wg");
  // rfind with position 0 can match only at the start of the text, so this checks how the file
  // begins.
  EXPECT_EQ(text.rfind("ytop [12]\nybottom [0]\n", 0), 0u);
  // Floats are written with 15 decimals and doubles with 30, which shows the nearest binary value:
  // 0.1f appears as 0.100000001490116.
  EXPECT_NE(text.find("\nyzero [0.100000001490116]\n"), std::string::npos);
  fg_par = FgParRecord{};
  fg_par.center_freq = 14.2;
  save_window_pars(WINPAR_FG);
  EXPECT_NE(read_file("par_wcw_fg").find("\nCenter freq [14.199999999999999289457264239900]\n"),
            std::string::npos);

  // A replay's alternative parameter file gives the stem.
  alt_parfile_name = "par_ssb_x";
  EXPECT_EQ(window_par_file_name(WINPAR_WG), "par_ssb_x_wg");
  // Mode 11 has no stem of its own. While the alternative name is set the mode does not matter;
  // once it is cleared the file name is empty.
  rx_mode = 11;
  EXPECT_EQ(window_par_file_name(WINPAR_BG), "par_ssb_x_bg");
  alt_parfile_name.clear();
  EXPECT_EQ(window_par_file_name(WINPAR_BG), "");
}

TEST_F(ParFiles, LongStemsAreRefusedWithAMessage) {
  alt_parfile_name = std::string(PAR_STEM_MAX, 'a');
  save_window_pars(WINPAR_EG);
  EXPECT_TRUE(std::filesystem::exists(alt_parfile_name + "_eg"));
  EXPECT_EQ(read_window_pars(WINPAR_EG), 1);

  // One character over the limit: saving creates no file and reading returns 0. The capture spans
  // both calls, so the check asks for the message at least once.
  alt_parfile_name.push_back('a');
  ::testing::internal::CaptureStderr();
  save_window_pars(WINPAR_EG);
  EXPECT_EQ(read_window_pars(WINPAR_EG), 0);
  std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("Parameter file name longer than 99 characters"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(alt_parfile_name + "_eg"));
}

// This reader returns 1 for success and 0 for failure, unlike read_par_file, but has the same
// limit of 4094 bytes. Every key must be present, yet a real that cannot be used, such as 1e99 for
// a float, only leaves its field as it was.
TEST_F(ParFiles, WindowReaderRejectsBadFiles) {
  rg_par = RgParRecord{1, 2, 3, 4, 0.5f, 1.5f, 2.5f};
  save_window_pars(WINPAR_RG);
  std::string good = read_file("par_ssb_rg");
  struct {
    const char* what;
    std::string bytes;
    int32_t result;
  } cases[] = {
      {"as written", good, 1},
      {"4094 bytes", padded(good, 4094), 1},
      {"4095 bytes", padded(good, 4095), 0},
      {"a real key missing", "ytop [1]\nybottom [2]\nxleft [3]\nxright [4]\nTime [1]\nGain [2]\n",
       0},
      {"an integer key missing", "ytop [1]\nybottom [2]\nxright [4]\n", 0},
      {"no newline after the last real",
       "ytop [1]\nybottom [2]\nxleft [3]\nxright [4]\nTime [1]\nZero [2]\nGain [3]", 0},
      {"malformed reals keep their values",
       "ytop [1]\nybottom [2]\nxleft [3]\nxright [4]\nTime [x]\nZero [nan]\nGain [1e99]\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("par_ssb_rg", c.bytes);
    // Marker values that differ from those in the files, so that a field left alone can be told
    // from one that was read.
    rg_par = RgParRecord{9, 9, 9, 9, 7.0f, 8.0f, 9.0f};
    EXPECT_EQ(read_window_pars(WINPAR_RG), c.result);
  }
  // The last case read the integers and left the malformed reals alone.
  EXPECT_EQ(rg_par.xright, 4);
  EXPECT_EQ(rg_par.time, 7.0f);
  EXPECT_EQ(rg_par.zero, 8.0f);
  EXPECT_EQ(rg_par.gain, 9.0f);
  std::filesystem::remove("par_ssb_rg");
  EXPECT_EQ(read_window_pars(WINPAR_RG), 0);
}

TEST_F(ParFiles, WindowFileThatCannotBeCreatedIsFatal) {
  TmverrRecorder recorder;
  // A directory holding the file's name makes creating the file fail. The recorder has to exist
  // before the save, as it collects the error number that is checked afterwards.
  std::filesystem::create_directory("par_ssb_mg");
  save_window_pars(WINPAR_MG);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1164});
}

}  // namespace
