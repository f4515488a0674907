// The polarization graph: the checks of its file and what a mode start
// makes of it, the channel-2 correction, the set-up screen, the drawing,
// the mouse on its boxes and its help.

#include <cmath>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "frame/popups.h"
#include "graphs/polarization_fixture.h"

namespace {

using PolarizationGraph = PolarizationTest;

// The glyphs of a text as the screen readers give them: without blanks.
std::string glyphs(std::string text) {
  std::erase(text, ' ');
  return text;
}
// The word of the Adapt/Fixed button.
std::string adapt_word() {
  const int32_t y = pg_current.ybottom + (text_width / 2 + 1) / 2 - text_height - 4;
  return screen_text(pg_current.xleft + 2, pg_current.xright - 2, y);
}
// Angles of a line's direction are the same 180 degrees apart.
double line_angle_distance(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 180.0);
  return std::min(d, 180 - d);
}

struct FileCase {
  const char* what;
  void (*change)(PgParRecord&);
  bool accepted;
};

TEST_F(PolarizationGraph, TheFileIsCheckedAndABadOneLeadsToTheSetUp) {
  const FileCase cases[] = {
      {"as it is", [](PgParRecord&) {}, true},
      {"norm 1.04", [](PgParRecord& p) { p.c2 = 0.2f; }, false},
      {"norm 0.96", [](PgParRecord& p) { p.c1 = 0.98f; }, false},
      {"norm 1.0199", [](PgParRecord& p) { p.c1 = 1.0099f; }, true},
      {"no number", [](PgParRecord& p) { p.c1 = NAN; }, false},
      {"check", [](PgParRecord& p) { p.check = 9990025; }, false},
      {"avg 0", [](PgParRecord& p) { p.avg = 0; }, false},
      {"avg 1001", [](PgParRecord& p) { p.avg = 1001; }, false},
      {"adapt 2", [](PgParRecord& p) { p.adapt = 2; }, false},
      {"phasing 2", [](PgParRecord& p) { p.enable_phasing = 2; }, false},
      {"startpol 180", [](PgParRecord& p) { p.startpol = 180; }, false},
      {"angle 180", [](PgParRecord& p) { p.angle = 180; }, true},
      {"angle -1", [](PgParRecord& p) { p.angle = -1; }, false},
      {"ch2 amp 30.5", [](PgParRecord& p) { p.ch2_amp = 30.5f; }, false},
      {"ch2 phase -361", [](PgParRecord& p) { p.ch2_phase = -361; }, false},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    PgParRecord p = valid_record();
    c.change(p);
    mode_exit_code = 0;
    no_of_screen_windows = 0;
    open_with(p);
    EXPECT_EQ(pg_window_open, c.accepted ? 1 : 0);
    EXPECT_EQ(mode_exit_code, c.accepted ? 0 : -4);
    EXPECT_EQ(no_of_screen_windows, c.accepted ? 1 : 0);
    if (c.accepted) {
      EXPECT_EQ(screen_window_list[0].type, WINDOW_PG);
    } else {
      EXPECT_EQ(pg_par.avg, 8) << "the defaults for the set-up screen";
      EXPECT_EQ(pg_par.c1, 1);
    }
  }
  // No file at all.
  std::filesystem::remove("par_ssb_pg");
  mode_exit_code = 0;
  init_pg_window();
  EXPECT_EQ(mode_exit_code, -4);
}

// A file a little off the unit length is taken, and runs with unit
// coefficients: the drawing's own check would stop the run otherwise.
TEST_F(PolarizationGraph, CoefficientsAreLoadedAsAUnitVector) {
  TmverrRecorder recorder;
  PgParRecord p = valid_record();
  p.c1 = 0.6f * 1.009f;
  p.c2 = 0.8f * 1.009f;
  open_with(p);
  ASSERT_EQ(pg_window_open, 1);
  EXPECT_NEAR(norm(current_polarization()), 1, 1e-6);
  EXPECT_NEAR(current_polarization().c1, 0.6, 1e-6);
  draw_pg_polarization();
  EXPECT_TRUE(recorded_errors().empty());
  EXPECT_NEAR(saved_pg().c1, p.c1, 1e-6) << "the file keeps what the set-up wrote";
}

// The set-up writes c2 = sin(startpol + angle), negative past 180 degrees:
// that triple and its negative are the same polarization, and the graph
// shows the start polarization for every antenna angle.
TEST_F(PolarizationGraph, ShowsTheStartPolarizationWhateverTheAntennaAngle) {
  for (int32_t angle : {0, 45, 90})
    for (int32_t startpol : {0, 30, 100, 150, 179}) {
      SCOPED_TRACE("angle " + std::to_string(angle) + " startpol " + std::to_string(startpol));
      type_keys("A" + std::to_string(angle) + "\nE" + std::to_string(startpol) + "\nS");
      ASSERT_TRUE(returns_in_time(setup_polarization));
      init_pg_window();
      draw_pg_polarization();
      EXPECT_LT(line_angle_distance(pg_angle_shown, startpol), 0.01) << pg_angle_shown;
      EXPECT_GE(current_polarization().c2, 0);
      // A linear polarization: no phase, or half a turn with c1 < 0.
      EXPECT_EQ(std::fmod(std::abs(ampl_phase_of(current_polarization()).phase), 180.0f), 0);
    }
}

// The one-channel mode after a two-channel one with phasing keeps neither
// window: no window is placed around them and no updater draws them.
TEST_F(PolarizationGraph, AOneChannelModeClosesTheWindowsOfTheModeBefore) {
  PgParRecord p = valid_record();
  p.enable_phasing = 1;
  open_with(p);
  ASSERT_EQ(pg_window_open, 1);
  ASSERT_EQ(xg_window_open, 1);
  ui.rx_rf_channels = 1;
  no_of_screen_windows = 0;
  init_pg_window();
  make_xg_window();
  EXPECT_EQ(pg_window_open, 0);
  EXPECT_EQ(xg_window_open, 0);
  EXPECT_EQ(no_of_screen_windows, 0);
}

struct Correction {
  float amp_db, phase_deg;
  float cos, sin;
};

TEST_F(PolarizationGraph, Channel2CorrectionFromAmplitudeAndPhase) {
  const Correction cases[] = {
      {0, 0, 1, 0},
      {0, 360, 1, 0},
      {6.0206f, 0, 0.5f, 0},
      {0, 90, 0, 1},
      {-20, -180, -10, 0},
      // h cos q = 1, h sin q = 0.577: a correction all the same.
      {-1.2494f, 30, 1.0f, 0.5774f},
  };
  for (const Correction& c : cases) {
    SCOPED_TRACE(std::to_string(c.amp_db) + " dB " + std::to_string(c.phase_deg) + " deg");
    PgParRecord p = valid_record();
    p.ch2_amp = c.amp_db;
    p.ch2_phase = c.phase_deg;
    open_with(p);
    EXPECT_NEAR(ch2_gain_cos, c.cos, 1e-4);
    EXPECT_NEAR(ch2_gain_sin, c.sin, 1e-4);
  }
}

TEST_F(PolarizationGraph, SetUpScreenTakesItsKeysAndWritesTheFile) {
  type_keys("A45\nB-20.5\nC3\nDE30\nF5\nHXS");
  ASSERT_TRUE(returns_in_time(setup_polarization));
  const PgParRecord f = saved_pg();
  EXPECT_FLOAT_EQ(f.angle, 45);
  EXPECT_FLOAT_EQ(f.ch2_phase, -20.5f);
  EXPECT_FLOAT_EQ(f.ch2_amp, 3);
  EXPECT_EQ(f.adapt, 1);
  EXPECT_EQ(f.startpol, 30);
  EXPECT_EQ(f.avg, 5);
  EXPECT_EQ(f.enable_phasing, 1);
  EXPECT_EQ(f.check, PG_PAR_CHECK);
  EXPECT_NEAR(f.c1, std::cos(75 * M_PI / 180), 1e-6);
  EXPECT_NEAR(f.c2, std::sin(75 * M_PI / 180), 1e-6);
  EXPECT_EQ(f.c3, 0);
  // The screen it leaves, with the values typed.
  EXPECT_EQ(line_text(5, 5, 51), glyphs("INIT POLARISATION PARAMETERS FOR TWO CHANNEL RADIO"));
  EXPECT_EQ(cell_colour(5, 5), 14);
  EXPECT_EQ(line_text(5, 8, 46), glyphs("A => Angle for channel 1 (0=Hor.) 45.0 deg"));
  EXPECT_EQ(line_text(5, 9, 46), glyphs("B => Phase for channel 2          -20.5 deg"));
  EXPECT_EQ(line_text(5, 11, 38), glyphs("D => Toggle adjust mode           Man"));
  EXPECT_EQ(line_text(5, 14, 37), glyphs("H => Toggle phasing graph         ON"));
  EXPECT_EQ(line_text(5, 16, 26), glyphs("S => Save to disk and exit"));
  // Values out of range are held to the limits.
  type_keys("A99\nE555\nS");
  ASSERT_TRUE(returns_in_time(setup_polarization));
  EXPECT_FLOAT_EQ(saved_pg().angle, 90);
  EXPECT_EQ(saved_pg().startpol, 179);
}

// Reached from the mode's menu before any mode read the file, the set-up
// starts from the defaults, so what it saves is a file the mode takes.
TEST_F(PolarizationGraph, SetUpWithoutAFileSavesOneTheModeTakes) {
  std::filesystem::remove("par_ssb_pg");
  pg_par = PgParRecord{};
  type_keys("S");
  ASSERT_TRUE(returns_in_time(setup_polarization));
  init_pg_window();
  EXPECT_EQ(mode_exit_code, 0);
  EXPECT_EQ(pg_window_open, 1);
  EXPECT_EQ(pg_current.avg, 8);
}

TEST_F(PolarizationGraph, LayoutBoxesAndTheAveragingLimit) {
  PgParRecord p = valid_record();
  p.adapt = 0;
  p.avg = 1000;
  open_with(p);
  const int32_t tw = text_width, th = text_height;
  EXPECT_EQ(pg_current.xright - pg_current.xleft, 7 * tw);
  EXPECT_EQ(pg_current.ybottom - pg_current.ytop, static_cast<int32_t>(3.5 * th + 7 * tw));
  EXPECT_EQ(pg_current.avg, pg_radius - 2) << "held to the bar in the adaptive mode";
  EXPECT_EQ(saved_pg().avg, 1000) << "the file keeps the set-up's averaging";
  EXPECT_EQ(saved_pg().xleft, pg_current.xleft);
  const ButtonBox& circle = pg_buttons[PG_CIRCLE];
  EXPECT_EQ(circle.x2 - circle.x1, 2 * pg_radius);
  EXPECT_EQ(adapt_word(), "Adapt");
  EXPECT_EQ(pixel_at(pg_cx + 1 + pg_current.avg, centre_y(pg_buttons[PG_AVERAGING])), 15) << "the marker";
  EXPECT_EQ(pixel_at(pg_cx + 2, centre_y(pg_buttons[PG_AVERAGING])), 43) << "the bar";
  EXPECT_GT(screen_request[SCREQ_PG_UPDATE], 0);
}

// A linear polarization is a line through the centre at its angle; the
// angle and the sense of rotation are written below and in the middle.
TEST_F(PolarizationGraph, DrawsTheEllipseTheAngleAndTheSense) {
  struct DrawCase {
    double t, p, antenna;
    int32_t shown;
    const char* sense;
  };
  const DrawCase cases[] = {{30, 0, 0, 30, "L"}, {30, 0, 20, 10, "L"}, {10, 0, 20, 170, "L"},
                            {60, 45, 0, 60, "R"}, {60, -45, 0, 60, "L"}, {120, 45, 0, 120, "L"}};
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.t) + " " + std::to_string(c.p) + " " + std::to_string(c.antenna));
    PgParRecord p = valid_record();
    p.angle = static_cast<float>(c.antenna);
    open_with(p);
    set_current_polarization(angle_phase(c.t, c.p));
    draw_pg_polarization();
    EXPECT_NEAR(pg_angle_shown, c.shown, 1e-3);
    EXPECT_NEAR(pg_phase, c.p * M_PI / 180, 1e-5);
    const ButtonBox& bar = pg_buttons[PG_PHASE_BAR];
    EXPECT_EQ(screen_text(bar.x1, bar.x2, bar.y2 + 1), std::to_string(static_cast<int32_t>(pg_angle_shown)));
    EXPECT_EQ(screen_text(pg_cx - text_width, pg_cx + text_width, pg_cy - text_height / 3), c.sense);
    if (c.p == 0) {
      // A point of the line at 0.6 of its half length.
      const double a = c.shown * M_PI / 180, e = 0.6 * 0.9 * pg_radius;
      const int32_t x = pg_cx + static_cast<int32_t>(std::lround(e * std::cos(a)));
      const int32_t y = pg_cy - static_cast<int32_t>(std::lround(e * std::sin(a)));
      bool lit = false;
      for (int32_t dy = -1; dy <= 1; dy++)
        for (int32_t dx = -1; dx <= 1; dx++) lit |= pixel_at(x + dx, y + dy) == 7;
      EXPECT_TRUE(lit) << "the line at " << x << "," << y;
    }
    // The phase marker.
    const int32_t marker = pg_cx + static_cast<int32_t>(2 * pg_radius * pg_phase * 0.2801126998417358);
    EXPECT_EQ(pixel_at(marker, bar.y1 + 1), 15);
  }
}

// A rounding above 1 is no reason for acos to give up.
TEST_F(PolarizationGraph, ACoefficientAHairAboveOneIsDrawnAsOne) {
  TmverrRecorder recorder;
  open_with(valid_record());
  set_current_polarization({std::nextafter(1.0f, 2.0f), 0, 0});
  draw_pg_polarization();
  EXPECT_TRUE(recorded_errors().empty());
  EXPECT_LT(line_angle_distance(pg_angle_shown, 0), 1e-3);
  EXPECT_EQ(ampl_phase_of({std::nextafter(1.0f, 2.0f), 0, 0}).ampl, -50);
}

TEST_F(PolarizationGraph, ANonUnitPolarizationStopsTheRun) {
  TmverrRecorder recorder;
  open_with(valid_record());
  set_current_polarization({1, 0.2f, 0});
  draw_pg_polarization();
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{887999});
}

// Each mouse action keeps the coefficients a unit vector.
TEST_F(PolarizationGraph, MouseActionsSetThePolarization) {
  PgParRecord p = valid_record();
  p.angle = 20;
  open_with(p);
  // The exact centre: the first antenna, whatever its angle.
  set_current_polarization(angle_phase(50, 30));
  click(WINDOW_PG, pg_cx, pg_cy);
  EXPECT_EQ(current_polarization().c1, 1);
  EXPECT_EQ(current_polarization().c2, 0);
  // Straight up: 90 degrees on the screen, 110 from the first antenna;
  // the phase stays.
  set_current_polarization(angle_phase(50, 30));
  click(WINDOW_PG, pg_cx, pg_cy - pg_radius / 2);
  EXPECT_NEAR(std::acos(current_polarization().c1) * 180 / M_PI, 110, 1e-3);
  EXPECT_NEAR(polarization_phase(current_polarization()) * 180 / M_PI, 30, 1e-3);
  EXPECT_NEAR(norm(current_polarization()), 1, 1e-6);
  // The phase bar: c1 stays, the phase follows x.
  const ButtonBox& bar = pg_buttons[PG_PHASE_BAR];
  set_current_polarization(angle_phase(50, 30));
  click(WINDOW_PG, pg_cx + (bar.x2 - bar.x1) / 4, centre_y(bar));
  EXPECT_NEAR(current_polarization().c1, std::cos(50 * M_PI / 180), 1e-6);
  EXPECT_NEAR(polarization_phase(current_polarization()), (bar.x2 - bar.x1) / 4 * 3.7699111843077517 / (bar.x2 - bar.x1),
              1e-5);
  EXPECT_NEAR(norm(current_polarization()), 1, 1e-6);
  // Near its end the phase is held below 90 degrees.
  click(WINDOW_PG, bar.x1 + 3, centre_y(bar));
  EXPECT_NEAR(polarization_phase(current_polarization()), -1.5676547, 1e-5);
  // With c1 = 0 the bar first makes c1 0.0001.
  set_current_polarization({0, 1, 0});
  click(WINDOW_PG, pg_cx, centre_y(bar));
  EXPECT_FLOAT_EQ(current_polarization().c1, 0.0001f);
  EXPECT_NEAR(norm(current_polarization()), 1, 1e-6);
  // Adapt / Fixed.
  click_pg(PG_ADAPT);
  EXPECT_EQ(pg_current.adapt, 0);
  EXPECT_EQ(adapt_word(), "Adapt");
  // The averaging bar.
  click(WINDOW_PG, pg_cx + 5, centre_y(pg_buttons[PG_AVERAGING]));
  EXPECT_EQ(pg_current.avg, 5);
  click(WINDOW_PG, pg_cx + pg_radius - 4, centre_y(pg_buttons[PG_AVERAGING]));
  EXPECT_EQ(pg_current.avg, pg_radius - 4);
  EXPECT_EQ(saved_pg().adapt, 1) << "mouse changes live in the running record only";
  EXPECT_EQ(mouse_handler_installed, 0);
}

// A click at the right angle to the polarization shown gives the
// orthogonal one, whatever the phase and the antenna angle.
TEST_F(PolarizationGraph, AClickAtRightAnglesGivesTheOrthogonalPolarization) {
  for (double antenna : {0.0, 35.0})
    for (double phase : {0.0, 40.0, -70.0}) {
      SCOPED_TRACE(std::to_string(antenna) + " " + std::to_string(phase));
      PgParRecord p = valid_record();
      p.angle = static_cast<float>(antenna);
      open_with(p);
      const Polarization before = angle_phase(30, phase);
      set_current_polarization(before);
      draw_pg_polarization();
      const double a = (pg_angle_shown + 90) * M_PI / 180, d = 0.8 * pg_radius;
      click(WINDOW_PG, pg_cx + static_cast<int32_t>(std::lround(d * std::cos(a))),
            pg_cy - static_cast<int32_t>(std::lround(d * std::sin(a))));
      EXPECT_LT(overlap(before, current_polarization()), 0.05);
      EXPECT_NEAR(norm(current_polarization()), 1, 1e-6);
    }
}

TEST_F(PolarizationGraph, AnEdgeMovesTheWholeGraph) {
  open_with(valid_record());
  const PgParRecord before = pg_current;
  drag_box(WINDOW_PG, pg_buttons[0], -30, 12);
  EXPECT_EQ(pg_current.xleft, before.xleft - 30);
  EXPECT_EQ(pg_current.ytop, before.ytop + 12);
  EXPECT_EQ(pg_current.xright - pg_current.xleft, before.xright - before.xleft);
  EXPECT_EQ(saved_pg().xleft, before.xleft - 30);
  EXPECT_EQ(screen_window_list[0].x1, before.xleft - 30);
  EXPECT_EQ(no_of_screen_windows, 1);
  EXPECT_EQ(pixel_at(before.xright, before.ybottom - 5), 0) << "the old place is cleared";
  EXPECT_EQ(pixel_at(pg_current.xright, pg_current.ybottom - 5), 7) << "the frame at the new one";
}

TEST_F(PolarizationGraph, HelpByBox) {
  open_with(valid_record());
  const std::pair<int32_t, int32_t> cases[] = {{0, 101}, {3, 101}, {PG_CIRCLE, 55}, {PG_PHASE_BAR, 56},
                                               {PG_ADAPT, 54}, {PG_AVERAGING, 57}};
  for (const auto& [box, help] : cases) {
    mouse_cursor_x = box == 3 ? pg_current.xright : centre_x(pg_buttons[box]);
    mouse_cursor_y = centre_y(pg_buttons[box]);
    EXPECT_EQ(pg_help_number(), help) << "box " << box;
    EXPECT_GE(help_entry_lines((std::string(TAMREL_SOURCE_DIR) + "/frame/texts/help.tmv").c_str(), help,
                               HELP_FILE_VERSION)
                  .size(),
              2u);
  }
  mouse_cursor_x = pg_current.xleft + 4;
  mouse_cursor_y = pg_buttons[PG_CIRCLE].y2 + 1;
  EXPECT_EQ(pg_help_number(), -1) << "no help between the boxes";
}

}  // namespace
