// The EME window on the in-memory screen: its layout, the DX by locator,
// the call search with its wildcards, and the moon lines.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "graph_fixture.h"
#include "graphs/eme_database.h"
#include "graphs/eme_window.h"
#include "libnova_moon.h"

namespace {

// The window is driven through the globals its routines read: text goes into the entry field or
// the mouse globals are set, the routine is called, and the result is read from the window's
// variables and the glyphs in the frame buffer. Stations arrive by way of a file, so use_stations
// comes before open_window or load_dx_stations. For a click the cursor and the pending command are
// set, pick_eg_mouse_handler chooses the target, and eg_button_callback runs with the button state
// set.
constexpr double DEGREE = 3.14159265358979323846 / 180;

// West longitude comes first here and is negative in the east; a line of the station file has the
// latitude first.
struct Station {
  const char* call;
  float west, lat;
};

// The stations as the loader would hold them.
class EmeWindow : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    eme_dir = dir_ + "emedir/";
    std::filesystem::create_directories(eme_dir);
    setenv("TAMREL_EME_DIR", eme_dir.c_str(), 1);
    eme_own_info = EmeOwnInfo{1, 0, 59.33f, 18.07f};
    // In state 2 the window loads the station file as it opens; in state 1 it does not.
    eme_state = 2;
    pg_angle_shown = 0;
  }
  void TearDown() override {
    free_dx_stations();
    unsetenv("TAMREL_EME_DIR");
    GraphTest::TearDown();
  }

  // Writes the loader's format but loads nothing: the count, a line for each station with its call
  // padded to twelve characters, and the count again. The stations are not sorted, and matches are
  // expected in the order of this list.
  void use_stations(const std::vector<Station>& list) {
    std::string file = std::to_string(list.size()) + "\n";
    for (const Station& s : list) {
      char line[80];
      std::snprintf(line, sizeof line, "%-12s  %.2f %.2f\n", s.call, s.lat, s.west);
      file += line;
    }
    write_file(eme_dir + "tamrel_dxdata", file + std::to_string(list.size()) + "\n");
  }

  void open_window() {
    eg_par = EgParRecord{200, 300, 100, 300, 0};
    save_window_pars(WINPAR_EG);
    init_eg_window();
  }

  static void type_entry(const char* text) {
    // The field is padded with blanks and gets no terminator after the text, so the count has to
    // be set along with it.
    std::memset(entry_field_text, ' ', ENTRY_FIELD_MAX_WIDTH);
    std::memcpy(entry_field_text, text, std::strlen(text));
    entry_field_count = static_cast<int32_t>(std::strlen(text));
  }

  std::vector<std::string> found(const char* pattern) {
    int32_t matches[EG_MAX_MATCHES];
    const int32_t n = find_eg_calls(pattern, matches, EG_MAX_MATCHES);
    std::vector<std::string> calls;
    for (int32_t i = 0; i < n; i++) {
      std::string c(dx_stations[matches[i]].call, 12);
      // A call of twelve characters has no blank; find then gives npos and substr keeps the whole
      // call.
      calls.push_back(c.substr(0, c.find(' ')));
    }
    return calls;
  }

  std::string row_text(int32_t y) { return glyphs_along(frame_buffer_picture(), eg_par.xleft + 1, eg_par.xright - 1, y); }

  std::string eme_dir;
};

TEST_F(EmeWindow, CallPatterns) {
  use_stations({{"SM5ABC", -18, 59}, {"QQ5A", 0, 0}, {"Q5Q5A", 0, 0}, {"SM0A", 0, 0}, {"SM1B", 0, 0},
                {"SM2C", 0, 0}, {"SM3D", 0, 0}, {"SM4E", 0, 0}, {"SM6F", 0, 0}, {"K1", 0, 0},
                {"ABCDEFGHIJKL", 0, 0}, {"W1AW", 0, 0}});
  ASSERT_TRUE(load_dx_stations());
  struct Case {
    const char* pattern;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"SM*", {"SM5ABC", "SM0A", "SM1B", "SM2C", "SM3D", "SM4E"}},
      {"*5A", {"QQ5A"}},
      {"K?", {}},
      {"K1", {}},
      {"W1AW", {"W1AW"}},
      {"W1A", {}},
      {"W?AW", {"W1AW"}},
      {"SM5ABC", {"SM5ABC"}},
      {"SM**", {"SM5ABC", "SM0A", "SM1B", "SM2C", "SM3D", "SM4E"}},
      {"S??*5*C", {"SM5ABC"}},
      {"*JKL", {"ABCDEFGHIJKL"}},
      {"ABCDEFGHIJKL", {"ABCDEFGHIJKL"}},
      {"*M?E", {"SM4E"}},
      {"Q*Q5A", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.pattern), c.calls) << c.pattern;
}

TEST_F(EmeWindow, LayoutLocatorAndMoonLines) {
  use_stations({{"W5XYZ", 96.8f, 32.5f}, {"SM5ABC", -18.07f, 59.33f}, {"SM6DEF", -12, 57.7f}, {"K1JT", 74, 40}});
  open_window();
  ASSERT_EQ(no_of_screen_windows, 1);
  EXPECT_EQ(screen_window_list[0].type, WINDOW_EG);
  EXPECT_EQ(eme_window_open, 1);
  EXPECT_EQ(eg_par.xright - eg_par.xleft, 18 * text_width);
  EXPECT_EQ(eg_par.ybottom - eg_par.ytop, 6 * text_height + 3);
  update_eg_moon();
  EXPECT_EQ(row_text(eg_par.ytop + 2).substr(0, 3), "az=");

  type_entry("fn30");
  set_eg_dx_locator();
  EXPECT_STREQ(eg_dx_locator, "FN30ll");
  EXPECT_EQ(eg_dx_selected, 1);
  // F is 5 and N is 13: 5 * 20 - 180 + 3 * 2 = -74 and 13 * 10 - 90 = 40. The ll filled in adds
  // the centre of that sub-square.
  const double lat = 40 + 11.5 / 24, lon = -74 + 11.5 / 12;
  const double p1 = 59.33 * DEGREE, p2 = lat * DEGREE, dl = (lon - 18.07) * DEGREE;
  const double h = std::pow(std::sin((p2 - p1) / 2), 2) + std::cos(p1) * std::cos(p2) * std::pow(std::sin(dl / 2), 2);
  EXPECT_NEAR(eg_dx_distance, 2 * 6366 * std::asin(std::sqrt(h)), 1);
  const double bearing =
      std::atan2(std::sin(dl) * std::cos(p2), std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
  EXPECT_NEAR(std::remainder(eg_dx_bearing - bearing, 2 * 3.14159265358979323846), 0, 1e-6);
  const std::string locator_row = row_text(eg_par.ytop + 2 * text_height + 2);
  EXPECT_NE(locator_row.find("FN30ll"), std::string::npos) << locator_row;
  EXPECT_NE(locator_row.find(std::to_string(static_cast<int>(eg_dx_distance))), std::string::npos) << locator_row;
  update_eg_moon();
  // Once a DX is selected, the second line gets an azimuth too.
  EXPECT_EQ(row_text(eg_par.ytop + text_height + 1).substr(0, 3), "az=");

  // Two matches are listed and hold the moon lines off; one selects.
  type_entry("SM*");
  search_eg_calls();
  EXPECT_EQ(eg_match_count, 2);
  EXPECT_EQ(row_text(eg_par.ytop + 4 * text_height + 5), "SM5ABCSM6DEF");  // the glyphs, without the blanks
  // The star takes SM and the question marks take B and C, which leaves one station and selects
  // it. It lies where the own station does, so the distance is 0.
  type_entry("*5A??");
  search_eg_calls();
  EXPECT_EQ(eg_match_count, 1);
  EXPECT_EQ(std::string(eg_dx_call, 6), "SM5ABC");
  EXPECT_STREQ(eg_dx_locator, "JO99ah");
  EXPECT_EQ(eg_dx_distance, 0);
  // A search without a match drops the earlier selection.
  type_entry("K?");
  search_eg_calls();
  EXPECT_EQ(eg_dx_selected, 0);
}

TEST_F(EmeWindow, MoonLineIsForTheCorrectedTime) {
  // The own station where the moon stands high an hour and a half from
  // now; the window is told that the system's clock runs that far behind.
  const double later = get_utc_seconds() + 5400.0;
  // The longitude is chosen for 90 minutes ahead but checked for 60. In that half hour the sky
  // turns by about 7.5 degrees, so a moon at 30 degrees or more is still well up.
  double east = -180;
  while (east < 180 && libnova_sight(later, 20, east).elevation < 30 * DEGREE) east += 10;
  ASSERT_LT(east, 180);
  eme_own_info = EmeOwnInfo{1, 0, 20, static_cast<float>(east)};
  use_stations({});
  open_window();
  eme_own_info.utc_correction = 1;
  double az = 0, el = 0;
  // A second may pass between the clock's two reads.
  for (int attempt = 0; attempt < 3; attempt++) {
    const int32_t before = get_utc_seconds();
    update_eg_moon();
    if (before != get_utc_seconds()) continue;
    const std::string line = row_text(eg_par.ytop + 2);
    const size_t el_at = line.find("el=");
    ASSERT_TRUE(line.rfind("az=", 0) == 0 && el_at != std::string::npos) << line;
    az = std::stod(line.substr(3, el_at - 3));
    el = std::stod(line.substr(el_at + 3));
    // A correction of 1 puts the window an hour ahead of the system's clock. With the sign
    // reversed the sky would be two hours, nearly 30 degrees, off.
    const MoonSight theirs = libnova_sight(before + 3600.0, 20, east);
    EXPECT_NEAR(std::remainder(az - theirs.azimuth / DEGREE, 360) * std::cos(theirs.elevation), 0, 0.2);
    EXPECT_NEAR(el, theirs.elevation / DEGREE, 0.2);
    return;
  }
  FAIL() << "the clock kept moving";
}

TEST_F(EmeWindow, XReducesAndRestoresTheWindow) {
  use_stations({});
  open_window();
  // The box is copied because the window's layout changes in the callback; after the reduction it
  // is fetched again to find its new place.
  const ButtonBox x = eg_buttons[4];
  mouse_cursor_x = (x.x1 + x.x2) / 2;
  mouse_cursor_y = (x.y1 + x.y2) / 2;
  pending_mouse_command = WINDOW_EG;
  pick_eg_mouse_handler();
  mouse_left_state = 2;
  eg_button_callback();
  EXPECT_EQ(eme_window_open, 0);
  EXPECT_EQ(eg_par.minim, 1);
  EXPECT_EQ(eg_par.xright - eg_par.xleft, 2 * text_width - 1);
  // Reading the stored record back shows that the reduction was saved and not just drawn.
  ASSERT_EQ(read_window_pars(WINPAR_EG), 1);
  EXPECT_EQ(eg_par.minim, 1);
  const ButtonBox small = eg_buttons[4];
  mouse_cursor_x = (small.x1 + small.x2) / 2;
  mouse_cursor_y = (small.y1 + small.y2) / 2;
  pending_mouse_command = WINDOW_EG;
  pick_eg_mouse_handler();
  mouse_left_state = 2;
  eg_button_callback();
  EXPECT_EQ(eme_window_open, 1);
  EXPECT_EQ(eg_par.xright - eg_par.xleft, 18 * text_width);
}

TEST_F(EmeWindow, WithoutAutomaticLoadingOnlyTheButtonIsShown) {
  // No station file: state 1 loads none.
  eme_state = 1;
  open_window();
  EXPECT_EQ(no_of_screen_windows, 1);
  EXPECT_EQ(eme_window_open, 0);
  EXPECT_EQ(dx_stations, nullptr);
  EXPECT_EQ(eg_par.xright - eg_par.xleft, 2 * text_width - 1);
}

TEST_F(EmeWindow, AnEdgeDragsTheWholeWindow) {
  use_stations({});
  open_window();
  const EgParRecord before = eg_par;
  const ButtonBox top = eg_buttons[0];
  mouse_cursor_x = (top.x1 + top.x2) / 2;
  mouse_cursor_y = top.y1 + 1;
  pending_mouse_command = WINDOW_EG;
  pick_eg_mouse_handler();
  // State 1 is the button held down: the first callback takes hold at this point and the second
  // moves the window by the cursor's travel. State 2 lets go, after which the place is stored and
  // the moon line is back.
  mouse_left_state = 1;
  eg_button_callback();
  mouse_cursor_x = mouse_cursor_x + 40;
  mouse_cursor_y = mouse_cursor_y + 30;
  eg_button_callback();
  update_eg_moon();
  EXPECT_EQ(glyphs_along(frame_buffer_picture(), eg_par.xleft + 1, eg_par.xright - 1, eg_par.ytop + 2), "")
      << "no moon line while the window is dragged";
  mouse_left_state = 2;
  eg_button_callback();
  EXPECT_EQ(eg_par.xleft, before.xleft + 40);
  EXPECT_EQ(eg_par.ytop, before.ytop + 30);
  EXPECT_EQ(eg_par.xright - eg_par.xleft, before.xright - before.xleft);
  EXPECT_EQ(row_text(eg_par.ytop + 2).substr(0, 3), "az=");
  ASSERT_EQ(read_window_pars(WINPAR_EG), 1);
  EXPECT_EQ(eg_par.xleft, before.xleft + 40);
}

TEST_F(EmeWindow, StationFileFaultStopsTheWindowAndAReplayListHasNone) {
  // The station line has no coordinates, which the loader refuses.
  write_file(eme_dir + "tamrel_dxdata", "1\nK1JT\n1\n");
  {
    TmverrRecorder recorder;
    open_window();
    EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1131});
  }
  EXPECT_EQ(no_of_screen_windows, 0);
  alt_parfile_name = "par_other";
  init_eg_window();
  // No window is made while this name is set. It is a global, so it is cleared again as soon as
  // the call is done.
  alt_parfile_name.clear();
  EXPECT_EQ(no_of_screen_windows, 0);
}

}  // namespace
