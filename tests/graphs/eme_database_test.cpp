// The EME station files: the four station lists compiled into
// tamrel_dxdata, the own-station file, the loader of the compiled file and
// the set-up screen, in an EME folder of the test's own.
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "eme_records.h"
#include "graph_fixture.h"
#include "graphs/eme_database.h"
#include "graphs/eme_window.h"

namespace {

// The tests put station lists or an own-station file into a folder named to the program by
// TAMREL_EME_DIR, run the compiler, loader, reader or set-up screen on it, and compare the bytes
// written, the globals and the error numbers. The compiler writes own_info from eme_own_info, and
// the reader fills eme_own_info from that file. Keys are queued before the call that consumes
// them. Longitudes are positive to the east in own_info but to the west in tamrel_dxdata and
// dx_stations.
constexpr double DEGREE = EME_TEST_DEGREE;

class EmeFiles : public GraphTest {
 protected:
  // The globals outlive a test, so the state, the own station and any queued keys are reset; a
  // leftover key could answer the next test's screen.
  void SetUp() override {
    GraphTest::SetUp();
    eme_dir = dir_ + "emedir/";
    std::filesystem::create_directories(eme_dir);
    setenv("TAMREL_EME_DIR", eme_dir.c_str(), 1);
    eme_state = 0;
    eme_own_info = EmeOwnInfo{};
    reset_keyboard();
  }
  void TearDown() override {
    free_dx_stations();
    unsetenv("TAMREL_EME_DIR");
    GraphTest::TearDown();
  }

  void put(const std::string& name, const std::string& bytes) { write_file(eme_dir + name, bytes); }
  std::string got(const std::string& name) { return read_file(eme_dir + name); }
  static void press(const std::string& keys) {
    for (char c : keys) store_key(static_cast<unsigned char>(c));
  }

  // The errors of one compilation; the keys answer a fault screen.
  std::vector<int32_t> compile_errors() {
    TmverrRecorder recorder;
    press("    ");
    compile_eme_database();
    return recorded_errors();
  }
  std::vector<int32_t> load_errors() {
    TmverrRecorder recorder;
    load_dx_stations();
    return recorded_errors();
  }

  std::string eme_dir;
};

TEST_F(EmeFiles, FourListsCompileIntoOneSortedFileAndTheOwnStation) {
  // The names of other origin in any case.
  put("ALLCALLS.DTA", "SM5ABC\r\nQQ5A\nK1JT");
  // The call ends at a blank or an opening bracket. The record that starts with a backslash ends
  // the list before AFTEREND.
  put("eme.dta", eme_record("SM5ABC Stockholm", "59.33N18.07E") + eme_record("W5XYZ(Texas)", "32.5n96.8w") +
                     eme_record("\\end", "") + eme_record("AFTEREND", "10N10E"));
  // A blank line is passed over, but a line that starts with a comma ends the list before LATE.
  // Numbers without a letter count as north and west.
  put("dir.skd", "DL1AAA,50.1N,8.7E,ignored\n\nK1JT,40.0N,74.0W\nW5XYZ,40.0,80.0,more\n,\nLATE,1N,1E\n");
  // Slash lines are comments only at the head of the list: after JA1XYZ, /SLASH is a call. ZZZZZZ
  // ends the list before AFTER.
  put("call3.txt", "/ comment\n/ another\nJA1XYZ,PM95vr,x\n/SLASH,JO65\nZZZZZZ,AA00aa\nAFTER,JO65\n");
  eme_own_info = EmeOwnInfo{1, -3, 59.5f, 18.25f};
  ASSERT_TRUE(compile_errors().empty());
  // W5XYZ has two positions and gets their mean: (32.5 + 40) / 2 = 36.25 and (96.8 + 80) / 2 =
  // 88.40. SM5ABC and K1JT take the one position they have, while QQ5A has none and gets 1000. The
  // station count stands at both ends.
  EXPECT_EQ(got("tamrel_dxdata"), "7\n" + dx_line("/SLASH", "55.48 -12.96") + dx_line("DL1AAA", "50.10 -8.70") +
                                      dx_line("JA1XYZ", "35.73 -139.79") + dx_line("K1JT", "40.00 74.00") +
                                      dx_line("QQ5A", "1000.00 1000.00") + dx_line("SM5ABC", "59.33 -18.07") +
                                      dx_line("W5XYZ", "36.25 88.40") + "7\n");
  EXPECT_EQ(got("own_info"),
            "Auto init [1]\nUTC correction [-3]\nLatitude (+ for N) [59.500000]\nLongitude (+ for E) [18.250000]\n");
  std::smatch m;
  // The match results point into this string, so it needs a name and must outlive them.
  const std::string log = got("location_errors.txt");
  ASSERT_TRUE(std::regex_match(
      log, m,
      std::regex("W5XYZ        ([0-9]+) km   lon 96\\.80 lat 32\\.50          \\[lon 80\\.00 lat 40\\.00\\]\n")))
      << log;
  EXPECT_NEAR(std::stoi(m[1]), haversine_km(32.5, -96.8, 40, -80), 2);
  EXPECT_EQ(eme_state, 2);
}

TEST_F(EmeFiles, CloseDuplicatesAreMergedWithoutALogAndAFreshFolderIsMade) {
  std::filesystem::remove_all(eme_dir);
  ASSERT_TRUE(compile_errors().empty());
  EXPECT_EQ(got("tamrel_dxdata"), "0\n0\n");
  EXPECT_FALSE(got("own_info").empty());
  // These positions lie about 65 km apart and are averaged without a log entry; the W5XYZ pair
  // above, about 1700 km apart, is logged.
  put("eme.dta", eme_record("G3AAA", "52.0N1.0W") + eme_record("G3AAA", "52.5N1.5W"));
  // A position of 0,0 counts as none. As a third value it would pull the mean latitude from 52.25
  // down to 34.83.
  put("dir.skd", "G3AAA,0,0\n");
  ASSERT_TRUE(compile_errors().empty());
  EXPECT_EQ(got("tamrel_dxdata"), "1\n" + dx_line("G3AAA", "52.25 1.25") + "1\n");
  EXPECT_FALSE(std::filesystem::exists(eme_dir + "location_errors.txt"));
}

TEST_F(EmeFiles, EveryListsOverLongFieldIsItsFatalError) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t code;
  };
  std::string many;
  for (int i = 0; i < 10000; i++) many += "C" + std::to_string(i) + "\n";
  // Twelve characters are too many for a call, seven for a locator and ten for a coordinate. A
  // dir.skd line without its commas also ends in 1124.
  const Case cases[] = {
      {"allcalls.dta", "SM5ABC\nABCDEFGHIJKL\n", 1122},
      {"allcalls.dta", many, 1123},
      {"eme.dta", eme_record("ABCDEFGHIJKL", "59N18E"), 1125},
      {"dir.skd", "ABCDEFGHIJKL,50N,8E\n", 1124},
      {"dir.skd", "DL1AAA,50.123456N,8E\n", 1124},
      {"dir.skd", "DL1AAA,50N,8.1234567E\n", 1124},
      {"dir.skd", "DL1AAA\nDL2BBB,50N,8E\n", 1124},
      {"CALL3.TXT", "ABCDEFGHIJKL,JO65aa\n", 1230},
      {"CALL3.TXT", "SM5ABC,JO65aaa\n", 1230},
  };
  for (const Case& c : cases) {
    // With the folder emptied, the error can come only from this case's list, and no earlier
    // output can pass for a new one.
    std::filesystem::remove_all(eme_dir);
    std::filesystem::create_directories(eme_dir);
    put(c.name, c.bytes);
    EXPECT_EQ(compile_errors(), std::vector<int32_t>{c.code}) << c.name << ": " << c.bytes.substr(0, 40);
    EXPECT_FALSE(std::filesystem::exists(eme_dir + "tamrel_dxdata")) << c.name;
  }
}

TEST_F(EmeFiles, ListsEndAtTheirTerminators) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string compiled;
  };
  // An empty first line ends allcalls.dta, as a leading comma ends dir.skd and CALL3.TXT. A
  // latitude without N or S in eme.dta costs the station its position, not its place in the file.
  // The last line of dir.skd counts only with its newline.
  const Case cases[] = {
      {"allcalls.dta", "\nSM5ABC\n", "0\n0\n"},
      {"eme.dta", eme_record("\\", "") + eme_record("SM5ABC", "59N18E"), "0\n0\n"},
      // Less than a whole record is no record.
      {"eme.dta", eme_record("SM5ABC", "59N18E").substr(0, 276), "0\n0\n"},
      {"eme.dta", eme_record("SM5ABC", "59.0 18E"), "1\n" + dx_line("SM5ABC", "1000.00 1000.00") + "1\n"},
      {"dir.skd", ",SM5ABC,59N,18E\n", "0\n0\n"},
      {"dir.skd", "SM5ABC,59N,18", "0\n0\n"},
      {"dir.skd", "SM5ABC,59S,18\n", "1\n" + dx_line("SM5ABC", "-59.00 18.00") + "1\n"},
      {"CALL3.TXT", ",JO65\nSM5ABC,JO65\n", "0\n0\n"},
      {"CALL3.TXT", "SM5ABC\n", "1\n" + dx_line("SM5ABC", "1000.00 1000.00") + "1\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(eme_dir);
    std::filesystem::create_directories(eme_dir);
    put(c.name, c.bytes);
    EXPECT_TRUE(compile_errors().empty()) << c.name << ": " << c.bytes.substr(0, 40);
    EXPECT_EQ(got("tamrel_dxdata"), c.compiled) << c.name << ": " << c.bytes.substr(0, 40);
  }
}

TEST_F(EmeFiles, CompiledFileLoadsAndItsFaultsAreError1131) {
  put("tamrel_dxdata", "2\n" + dx_line("K1JT", "40.00 74.00") + "\r\n" + dx_line("SM5ABC", "59.33 -18.07") + "2\n");
  ASSERT_TRUE(load_errors().empty());
  ASSERT_EQ(dx_station_count, 2);
  EXPECT_EQ(std::string(dx_stations[1].call, 12), "SM5ABC      ");
  EXPECT_FLOAT_EQ(dx_stations[1].latitude, 59.33f);
  EXPECT_FLOAT_EQ(dx_stations[1].west_longitude, -18.07f);
  // Loading on top of a loaded table is refused with an error of its own, so the table has to be
  // freed before the next load.
  EXPECT_EQ(load_errors(), std::vector<int32_t>{81975});
  free_dx_stations();

  const std::string station = dx_line("K1JT", "40.00 74.00");
  // The opening count may be absent, overlong, above 10000, negative or no number; stations or the
  // closing count may be missing; a station line may have its call unpadded, lack a coordinate,
  // hold nan or be too long.
  const std::string faults[] = {
      "",
      "\n" + station,
      std::string(80, '1') + "\n",
      "10001\n",
      "many\n" + station,
      "-1\n",
      "2\n" + station + "2\n",
      "1\n" + station.substr(0, station.size() - 1),
      "1\nK1JT 40 74\n1\n",
      "1\nK1JT          40.00\n1\n",
      "1\nK1JT          nan 74\n1\n",
      "1\n" + std::string(80, 'K') + " 40 74\n1\n",
  };
  for (const std::string& f : faults) {
    put("tamrel_dxdata", f);
    EXPECT_EQ(load_errors(), std::vector<int32_t>{1131}) << f.substr(0, 40);
    EXPECT_EQ(dx_stations, nullptr) << f.substr(0, 40);
  }
  std::filesystem::remove(eme_dir + "tamrel_dxdata");
  EXPECT_EQ(load_errors(), std::vector<int32_t>{1130});
}

const std::string good_own_info =
    "Auto init [1]\nUTC correction [2]\nLatitude (+ for N) [59.330000]\nLongitude (+ for E) [18.070000]\n";

TEST_F(EmeFiles, OwnInfoGivesTheStateAndTheLocator) {
  read_own_info();
  EXPECT_EQ(eme_state, 0);
  put("own_info", good_own_info);
  read_own_info();
  EXPECT_EQ(eme_state, 2);
  EXPECT_EQ(eme_own_info.utc_correction, 2);
  EXPECT_FLOAT_EQ(eme_own_info.longitude, 18.07f);
  // 18.07 + 180 = 198.07 gives J and 9, and 0.07 * 12 = 0.84 gives a; 59.33 + 90 = 149.33 gives O
  // and 9, and 0.33 * 24 = 7.92 gives h.
  EXPECT_STREQ(locator_buf, "JO99ah");
  // "Auto init" 0 stops the first read after that key; the next read
  // takes the whole file.
  eme_state = 0;
  eme_own_info = EmeOwnInfo{};
  put("own_info", "  \nAuto init [0]\r\nUTC correction [x]\n");
  read_own_info();
  EXPECT_EQ(eme_state, 1);
  put("own_info", "Auto init [0]\nUTC correction [-5]\nLatitude (+ for N) [-33.9]\nLongitude (+ for E) [151.2]\n");
  read_own_info();
  EXPECT_EQ(eme_state, 2);
  EXPECT_EQ(eme_own_info.utc_correction, -5);
}

TEST_F(EmeFiles, BadOwnInfoShowsTheDataErrorAndLeavesState0) {
  // Labels must match to the character, values must be bracketed and in range, and the file has a
  // greatest length. The explicit length in the last case carries the NUL into the string.
  const std::string faults[] = {
      "Auto init 1\n",
      "Auto  init [1]\n",
      "Auto init [1]\nUTC correction [2]\nLatitude (+ for N) []\nLongitude (+ for E) [18]\n",
      "Auto init [1]\nUTC correction [24]\nLatitude (+ for N) [1]\nLongitude (+ for E) [18]\n",
      "Auto init [1]\nUTC correction [2]\nLatitude (+ for N) [91]\nLongitude (+ for E) [18]\n",
      "Auto init [1]\nUTC correction [2]\nLatitude (+ for N) [nan]\nLongitude (+ for E) [18]\n",
      "Auto init [1]\nUTC correction [2]\nLatitude (+ for N) [1]\nLongitude (+ for E) [-181]\n",
      "Auto init [2]\n",
      good_own_info + std::string(4096, ' '),
      std::string("Auto init [1]\nUTC\0correction [2]\n", 32),
  };
  for (const std::string& f : faults) {
    put("own_info", f);
    // Starting from 2 shows that the 0 afterwards comes from this read.
    eme_state = 2;
    press(" ");
    read_own_info();
    EXPECT_EQ(eme_state, 0) << f.substr(0, 60);
    EXPECT_EQ(text_line(frame_buffer_picture(), 5, 5, 18), "Data error in file") << f.substr(0, 60);
  }
}

TEST_F(EmeFiles, SetUpScreenTakesTypedValuesAndCompiles) {
  // Locator jo65, UTC correction 24 (none), then 3, latitude beyond 90
  // (0), then the longitude typed; '9' saves.
  press("4jo65\n1" "24\n" "13\n" "2" "95\n" "x9");
  setup_eme_database();
  // The longitude is the locator's, 12 + 11.5 / 12 = 12.958333, while the refused 95 replaces the
  // locator's latitude by 0. The x has no effect.
  EXPECT_EQ(got("own_info"),
            "Auto init [0]\nUTC correction [3]\nLatitude (+ for N) [0.000000]\nLongitude (+ for E) [12.958333]\n");
  EXPECT_EQ(got("tamrel_dxdata"), "0\n0\n");
  EXPECT_STREQ(locator_buf, "JJ60la");
  // With the file read in full the screen asks first: any key but M
  // keeps the old data.
  std::filesystem::remove(eme_dir + "tamrel_dxdata");
  press("N");
  setup_eme_database();
  EXPECT_FALSE(std::filesystem::exists(eme_dir + "tamrel_dxdata"));
  // A lower-case m answers the question too. The 9 compiles again, which brings back the file
  // removed above.
  press("m0" "5\n" "9");
  setup_eme_database();
  EXPECT_EQ(eme_own_info.auto_init, 1);
  EXPECT_TRUE(std::filesystem::exists(eme_dir + "tamrel_dxdata"));
}

}  // namespace
