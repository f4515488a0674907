// Help and error text files: the entry reader and its faults, and the texts
// the program ships.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "frame/popups.h"
#include "support.h"

namespace {

using Lines = std::vector<std::string>;

// Each test gets its own scratch directory, writes one small file there and compares the lines
// read for one entry number.
class HelpFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_scratch_dir(running_test_name());
    path = dir + "help.tmv";
  }
  // Writes the file anew before each read, so one test can go through many file contents. The
  // version asked for stays 58 unless given, and the tests provoke a version fault by changing the
  // file's own first bytes.
  Lines entry(const std::string& bytes, int32_t n, int32_t version = 58) {
    write_file(path, bytes);
    return help_entry_lines(path.c_str(), n, version);
  }
  std::string dir, path;
};

// A failed read gives two lines: first the particular fault, then the general line with the number
// and the path. Callers thus get text to show in either case.
TEST_F(HelpFile, FaultsNameTheFileAndTheEntry) {
  const std::string missing = dir + "none.tmv";
  EXPECT_EQ(help_entry_lines(missing.c_str(), 7, 58),
            (Lines{"Could not find " + missing, "Error[7] No info available in " + missing}));
  // Three bytes are fewer than the six that the version takes, so the file counts as empty and not
  // as one of a wrong version.
  EXPECT_EQ(entry("58\n", 7), (Lines{"File " + path + " empty", "Error[7] No info available in " + path}));
  EXPECT_EQ(entry("57    \n[7] text\n", 7),
            (Lines{"Error 7. Wrong version number in " + path,
                   "Error[7] No info available in " + path}));
  // A version that is no number is reported in the same way as a different number.
  EXPECT_EQ(entry("help  \n[7] text\n", 7)[0], "Error 7. Wrong version number in " + path);
  // Entries 6 and 8 stand on both sides of 7: the number must match exactly, and no neighbour is
  // taken instead.
  EXPECT_EQ(entry("58    \n[6] text\n[8] text\n", 7),
            (Lines{"Could not find info no 7", "Error[7] No info available in " + path}));
}

TEST_F(HelpFile, EntryRunsToTheNextBracketOrTheEnd) {
  // The blank line ahead of [12] belongs to entry 1 and comes back as an empty string. [13] starts
  // in the middle of a line, so entry 12 ends at the bracket with "second", and [14] is the last
  // thing in the file.
  const std::string file = "58    \n[1] keys\nline two\n\n[12] twelve\nsecond[13] thirteen\n[14]";
  EXPECT_EQ(entry(file, 1), (Lines{"[1] keys", "line two", ""}));
  EXPECT_EQ(entry(file, 12), (Lines{"[12] twelve", "second"}));
  EXPECT_EQ(entry(file, 13), (Lines{"[13] thirteen"}));
  EXPECT_EQ(entry(file, 14), (Lines{"[14]"}));
  EXPECT_EQ(entry("58    \n[5] no newline at the end", 5), (Lines{"[5] no newline at the end"}));
  // The carriage returns are dropped from the line ends, so a DOS file gives the same lines as a
  // Unix one.
  EXPECT_EQ(entry("58    \r\n[5] dos\r\nlines\r\n", 5), (Lines{"[5] dos", "lines"}));
}

TEST_F(HelpFile, LongLinesComeInPiecesOf256) {
  std::string longline(300, 'a');
  // 300 characters come as 256 and 44. 512 is exactly two pieces, and no empty third one may
  // follow.
  Lines lines = entry("58    \n[3]\n" + longline + "\n" + std::string(512, 'b') + "\nend\n", 3);
  EXPECT_EQ(lines, (Lines{"[3]", std::string(256, 'a'), std::string(44, 'a'),
                          std::string(256, 'b'), std::string(256, 'b'), "end"}));
}

TEST_F(HelpFile, OnlyClosedShortTagsOpenEntries) {
  // A "[" without its "]" on the same line, or one too far away, opens no
  // entry; a "[" inside a broken tag may open the next one.
  EXPECT_EQ(entry("58    \n[7 text\n[x[7] found\n", 7), (Lines{"[7] found"}));
  EXPECT_EQ(entry("58    \n[" + std::string(300, '7') + "]\n[7] found\n", 7), (Lines{"[7] found"}));
  // Blanks around the number are accepted, and the tag in the first line comes back without them.
  EXPECT_EQ(entry("58    \n[ 7 ] spaced\n", 7), (Lines{"[7] spaced"}));
  EXPECT_EQ(entry("58    \n[7", 7)[0], "Could not find info no 7");
  // The version takes the first six bytes: a tag inside them is not seen.
  EXPECT_EQ(entry("58\n[7]\n", 7)[0], "Could not find info no 7");
}

TEST_F(HelpFile, ConsoleOutputFormat) {
  write_file(path, "58    \n[4] four\nmore\n");
  int32_t line = 3;
  ::testing::internal::CaptureStdout();
  read_help_entry(path.c_str(), line, 4, HELP_TO_CONSOLE, 58);
  read_help_entry(path.c_str(), line, 5, HELP_TO_CONSOLE, 58);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n[4] four\nmore\nCould not find info no 5\nError[5] No info available in " + path +
                "\n");
  // The counter began at 3 and four lines of text were printed: two of entry 4 and two for the
  // missing entry 5. The newline ahead of entry 4 is not counted.
  EXPECT_EQ(line, 7);
}

// Every fatal error and help number that the code names has a text; so has
// every number of the frame whose caller is not written yet (the lists in
// the test).
std::set<int32_t> numbers_in_code(const std::string& expression) {
  std::set<int32_t> numbers;
  const std::regex pattern(expression);
  for (const char* folder : {"frame", "wideband", "graphs", "narrowband", "io", "drivers", "tx", "app"}) {
    std::filesystem::path dir = std::filesystem::path(TAMREL_SOURCE_DIR) / folder;
    // A folder that does not exist is passed over silently and adds no numbers.
    if (!std::filesystem::exists(dir)) continue;
    for (const auto& file : std::filesystem::recursive_directory_iterator(dir)) {
      std::string ext = file.path().extension();
      if (ext != ".cpp" && ext != ".h") continue;
      const std::string text = read_file(file.path());
      // Group 1 of the expression must hold the digits alone, because std::stoi converts it. The
      // files are searched as plain text, so a match inside a comment counts too; the set drops
      // duplicates.
      for (std::sregex_iterator m(text.begin(), text.end(), pattern), end; m != end; ++m)
        numbers.insert(std::stoi((*m)[1]));
    }
  }
  return numbers;
}

void expect_entries(const char* name, int32_t version, std::set<int32_t> numbers) {
  std::string file = std::string(TAMREL_SOURCE_DIR) + "/frame/texts/" + name;
  for (int32_t n : numbers) {
    Lines lines = help_entry_lines(file.c_str(), n, version);
    // rfind from position 0 can match only at the very start of the line. This is the check that
    // finds a missing entry: the two fault lines that come back for one would pass the size check
    // below.
    EXPECT_EQ(lines[0].rfind("[" + std::to_string(n) + "]", 0), 0u) << name << ": " << lines[0];
    EXPECT_GE(lines.size(), 2u) << name << " entry " << n << " has no text";
  }
}

TEST(HelpTexts, EveryNumberInTheCodeHasAnEntry) {
  // A call of tmverr, or an error kept in tmverr_code for the end of the run.
  std::set<int32_t> errors = numbers_in_code(R"(tmverr\s*\(\s*(\d+)\s*\))");
  // The first digit must be 1 to 9, so setting the code back to 0 asks for no entry. A comparison
  // with == does not match either, as the second equals sign is no digit.
  errors.merge(numbers_in_code(R"(tmverr_code\s*=\s*([1-9]\d*))"));
  errors.insert({8, 89, 436, 1003, 1029, 1033, 1034, 1035, 1074, 1078, 1081, 1082, 1136, 1158, 1164,
                 1167, 1201, 1215, 1216, 1224, 1240, 1281, 1284, 1450, 3641, 8877, 10002,
                 10003, 10007, 10008, 28877, 42977, 116711, 234177, 296143, 452975, 744521,
                 765934, 887322, 8877221, 8877222, 8877223, 8877224, 8877225, 8877226, 8877227, 9871201});
  expect_entries(ERROR_FILE, ERROR_FILE_VERSION, errors);
  // Only calls with a literal number are found. Numbers that reach show_help in a variable have to
  // be listed by hand below.
  std::set<int32_t> help = numbers_in_code(R"(show_help\s*\(\s*(\d+)\s*\))");
  help.insert(1);
  for (int32_t n = 200; n <= 233; n++) help.insert(n);
  for (int32_t n = 280; n <= 290; n++) help.insert(n);
  help.insert({300, 302, 303, 304, 305, 307, 308, 309, 310, 311, 312, 313, 314});
  help.insert({68, 69, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 101, 102, 341});
  expect_entries(HELP_FILE, HELP_FILE_VERSION, help);
}

}  // namespace
