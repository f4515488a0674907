// Moon-bounce work in the whole program under an X server of the test's
// own, with an EME folder of the test's own: key M compiles hand-made
// station lists, then a receive mode shows the EME window, which takes a
// DX locator, searches calls and folds to its 'X' button.
#include <cmath>
#include <cstdio>
#include <string>

#include "eme_records.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "program_under_x.h"

namespace {

// Checks the path from raw station lists to a located station on screen. The fixture writes the
// lists and the saved settings before the program starts; the test then compares the compiled
// files with text it works out itself, and the window with great-circle geometry. Clicks are
// placed from eg_par, which is read back from the window's file, so it must be read again whenever
// the window opens, folds or unfolds. The steps of the test share one run, and later ones rely on
// the own locator and compiled list made earlier.
constexpr double DEGREE = EME_TEST_DEGREE;

class EmeProgram : public ProgramOnDisplay {
 protected:
  // The settings must be on disk before run_program, because the program is a separate process
  // that does not see this one's variables.
  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    eme_dir = dir + "emedir/";
    fs::create_directories(eme_dir);
    // The lists overlap on purpose: SM5ABC stands in two of them, W5XYZ in two with different
    // positions, and QQ5A has no position at all.
    write_file(eme_dir + "AllCalls.dta", "SM5ABC\nQQ5A\n");
    write_file(eme_dir + "EME.DTA", eme_record("SM5ABC Stockholm", "59.33N18.07E") +
                                        eme_record("W5XYZ(Texas)", "32.5N96.8W") + eme_record("\\", ""));
    write_file(eme_dir + "dir.skd", "SM6DEF,57.7N,12.0E\nW5XYZ,40.0N,80.0W\n");
    write_file(eme_dir + "Call3.txt", "/ stations\nK1JT,FN20,x\nZZZZZZ,AA00\n");
    // SSB on the synthetic input, its EME window shown in full.
    ui.rx_ad_device_no = 0;
    set_mode_input(IQ_DATA, 1, 48000);
    ui.rx_da_device_no = -2;
    ui.rx_min_da_channels = 1;
    ui.rx_max_da_channels = 2;
    use_mode_defaults(MODE_SSB);
    ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
    rx_mode = MODE_SSB;
    eg_par = EgParRecord{500, 600, 300, 400, 0};
    save_window_pars(WINPAR_EG);
    write_par_userint();
  }

  // Clicks the middle of a box of the window.
  void click_box(int32_t x1, int32_t x2, int32_t y1, int32_t y2) { click((x1 + x2) / 2, (y1 + y2) / 2); }
  // These offsets mirror the layout the window draws, in text cells with integer division: at a
  // text_width of 8 the locator box starts 9 * 8 / 2 - 1 = 35 pixels from the left edge.
  int32_t locator_x1() const { return eg_par.xleft + 9 * text_width / 2 - 1; }
  int32_t locator_y() const { return eg_par.ytop + 2 * text_height; }
  int32_t call_x1() const { return eg_par.xleft + 5 * text_width / 2 - 1; }
  int32_t call_y() const { return eg_par.ytop + 3 * text_height + 2; }

  std::string row(const ScreenPicture& p, int32_t y) { return glyphs_along(p, eg_par.xleft + 1, eg_par.xright - 1, y); }
  ::testing::AssertionResult row_shows(int32_t y, const std::string& text, const char* shot_name) {
    // Kept outside the polling lambda so that a failure reports the last row read.
    std::string seen;
    if (eventually([&] { return (seen = row(shot(shot_name), y)).find(text) != std::string::npos; }, 10000))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "row " << y << " reads \"" << seen << "\", not \"" << text << "\"";
  }

  std::string eme_dir;
};

TEST_F(EmeProgram, SetUpCompilesTheListsAndTheWindowFindsTheDx) {
  run_program({build_dir + "tamrel_synthetic"}, {{"TAMREL_EME_DIR", eme_dir}});
  await_window();
  keys("m");
  ASSERT_TRUE(shows("Enter line number to change.")) << log();
  // Four characters suffice for the locator: it is completed with "ll", the subsquare at the
  // middle of the square.
  keys("4 j o 6 5 Return 1 1 Return 0 1 Return");
  ASSERT_TRUE(shows("JO65ll"));
  shot("setup_screen");
  keys("9");
  ASSERT_TRUE(eventually([&] { return !read_file(eme_dir + "own_info").empty(); }, 10000)) << log();
  char expected[256];
  // The casts matter to the text: 55 + 11.5 / 24 prints as 55.479168 from a float but 55.479167
  // from a double.
  std::snprintf(expected, sizeof expected,
                "Auto init [1]\nUTC correction [1]\nLatitude (+ for N) [%f]\nLongitude (+ for E) [%f]\n",
                static_cast<float>(55 + 11.5 / 24), static_cast<float>(12 + 11.5 / 12));
  EXPECT_EQ(read_file(eme_dir + "own_info"), expected);
  // Longitudes are positive to the west here, unlike in own_info. FN20 becomes FN20ll, 40.48 N and
  // 75.04 W; W5XYZ gets the mean of its two positions, (32.5 + 40) / 2 = 36.25 and (96.8 + 80) / 2
  // = 88.40; 1000.00 marks a call without a position. ZZZZZZ at AA00 is left out, and the count
  // stands at both ends.
  EXPECT_EQ(read_file(eme_dir + "tamrel_dxdata"),
            "5\n" + dx_line("K1JT", "40.48 75.04") + dx_line("QQ5A", "1000.00 1000.00") +
                dx_line("SM5ABC", "59.33 -18.07") + dx_line("SM6DEF", "57.70 -12.00") +
                dx_line("W5XYZ", "36.25 88.40") + "5\n");
  // The averaged call is also reported, padded to 12 characters.
  EXPECT_NE(read_file(eme_dir + "location_errors.txt").find("W5XYZ       "), std::string::npos);

  keys("d");
  // Fills eg_par with the place of the open window, which the box coordinates below depend on.
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_EG) == 1 && eg_par.minim == 0; }, 10000)) << log();
  ASSERT_TRUE(row_shows(eg_par.ytop + 2, "az=", "moon")) << log();

  click_box(locator_x1(), locator_x1() + 13 * text_width / 2, locator_y(), locator_y() + text_height);
  // Gives the click time to open the input box; keys sent earlier could miss it.
  usleep(300000);
  keys("f n 3 0 Return");
  ASSERT_TRUE(row_shows(locator_y() + 2, "FN30ll", "dx_locator"));
  // The cast truncates, so km + 1 is accepted as well in case the window rounds up.
  const int km = static_cast<int>(haversine_km(55 + 11.5 / 24, 12 + 11.5 / 12, 40 + 11.5 / 24, -74 + 11.5 / 12));
  const std::string locator_row = row(shot("dx_locator"), locator_y() + 2);
  EXPECT_TRUE(locator_row.find(std::to_string(km)) != std::string::npos ||
              locator_row.find(std::to_string(km + 1)) != std::string::npos)
      << locator_row << " for " << km << " km";
  // The bearing in whole degrees opens the row.
  const double p1 = (55 + 11.5 / 24) * DEGREE, p2 = (40 + 11.5 / 24) * DEGREE;
  // DX minus own longitude, -86 degrees: both subsquare offsets cancel.
  const double dl = (-74 + 11.5 / 12 - 12 - 11.5 / 12) * DEGREE;
  const double bearing =
      std::atan2(std::sin(dl) * std::cos(p2), std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
  // atan2 gives about -66.9 degrees for this westward path, so adding 360 yields 293, which must
  // be the row's first characters.
  EXPECT_EQ(locator_row.rfind(std::to_string(static_cast<int>(360 + bearing / DEGREE)), 0), 0u) << locator_row;
  EXPECT_TRUE(row_shows(eg_par.ytop + text_height + 1, "az=", "dx_moon"));

  click_box(call_x1(), call_x1() + 25 * text_width / 2, call_y(), call_y() + text_height);
  usleep(300000);
  keys("S M asterisk Return");
  // Both calls that begin with SM are listed in the row below the box, run together because blanks
  // are left out of the text read.
  EXPECT_TRUE(row_shows(call_y() + text_height + 3, "SM5ABCSM6DEF", "matches"));
  click_box(call_x1(), call_x1() + 25 * text_width / 2, call_y(), call_y() + text_height);
  usleep(300000);
  keys("asterisk 5 A B C Return");
  EXPECT_TRUE(row_shows(call_y() + 2, "SM5ABC", "one_match"));
  // A single match also fills in the locator: 59.33 N, 18.07 E lies in square JO99, with 0.07 * 12
  // = 0.84 giving "a" and 0.33 * 24 = 7.92 giving "h".
  EXPECT_TRUE(row_shows(locator_y() + 2, "JO99ah", "one_match"));

  // 'X' folds the window to its button and unfolds it.
  const EgParRecord full = eg_par;
  click(eg_par.xleft + text_width - 1, call_y() + text_height / 2);
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_EG) == 1 && eg_par.minim == 1; }, 10000));
  EXPECT_EQ(eg_par.xright - eg_par.xleft, 2 * text_width - 1);
  EXPECT_TRUE(eventually(
      [&] { return glyphs_along(shot("reduced"), full.xleft + 1, full.xright - 1, full.ytop + 2).empty(); }, 10000))
      << "the moon line stays beside the reduced window";
  // Uses the folded window's own corner and bottom edge, just read from its file.
  click(eg_par.xleft + text_width - 1, eg_par.ybottom - text_height / 2 - 1);
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_EG) == 1 && eg_par.minim == 0; }, 10000));
  EXPECT_TRUE(row_shows(eg_par.ytop + 2, "az=", "restored"));
  keys("x x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

}  // namespace
