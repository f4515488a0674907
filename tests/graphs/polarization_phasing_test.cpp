// The phasing window: amplitude and phase from the coefficients and back,
// its buttons, memories and typed values, its defaults and file.

#include <cmath>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "graphs/polarization_fixture.h"

namespace {

// The phasing window, opened from a saved record with enable_phasing set. The tests work through
// the coefficients: set_shown() writes them from an amplitude and a phase, a click changes them,
// and shown() converts them back.
class PhasingWindow : public PolarizationTest {
 protected:
  void SetUp() override {
    PolarizationTest::SetUp();
    PgParRecord p = valid_record();
    p.enable_phasing = 1;
    open_with(p);
    // A failed ASSERT in SetUp() keeps the test body from running without the window.
    ASSERT_EQ(xg_window_open, 1);
  }
  static void set_shown(float ampl, float phase) {
    set_current_polarization(polarization_from_ampl_phase(ampl, phase));
  }
  static AmplPhase shown() { return ampl_phase_of(current_polarization()); }
  // The row a one-character button is centred on.
  static int32_t row_of(int32_t box) { return xg_buttons[box].y1 + text_height / 2 + 1; }
};

// Phases are the same a whole turn apart.
double phase_distance(double a, double b) {
  // A difference of 359.9 degrees, as between 179.9 and -180, counts as 0.1, and one of 360 as 0.
  const double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360 - d);
}

TEST_F(PhasingWindow, AmplitudeAndPhaseRoundTripThroughTheCoefficients) {
  // The amplitudes reach both ends of the range, and the phases include those where the sine or
  // cosine is zero. -180 may come back as 180, which phase_distance() takes as equal.
  for (float a : {-50.0f, -20.0f, -0.3f, 0.0f, 0.1f, 7.5f, 49.9f, 50.0f})
    for (float p : {-180.0f, -135.0f, -90.0f, -45.5f, 0.0f, 0.1f, 89.9f, 90.0f, 135.0f, 179.9f, 180.0f}) {
      SCOPED_TRACE(std::to_string(a) + " dB " + std::to_string(p) + " deg");
      const Polarization c = polarization_from_ampl_phase(a, p);
      EXPECT_NEAR(norm(c), 1, 1e-6);
      const AmplPhase back = ampl_phase_of(c);
      EXPECT_NEAR(back.ampl, a, 0.1);
      EXPECT_LE(phase_distance(back.phase, p), 0.1);
      EXPECT_LE(std::abs(back.phase), 180);
    }
}

// Every polarization, whatever the sign of its coefficients, reads as an
// amplitude and phase that give it back.
TEST_F(PhasingWindow, EveryPolarizationReadsAsItsAmplitudeAndPhase) {
  // Angles above 90 degrees make c1 negative. Changing the sign of all three coefficients leaves
  // the polarization the same, so the result is compared by overlap(), which ignores a common
  // factor of -1, and not coefficient by coefficient.
  for (double t : {10.0, 60.0, 100.0, 170.0})
    for (double p : {-150.0, -60.0, 0.0, 45.0, 120.0}) {
      SCOPED_TRACE(std::to_string(t) + " " + std::to_string(p));
      const Polarization c = angle_phase(t, p);
      const AmplPhase v = ampl_phase_of(c);
      EXPECT_LE(std::abs(v.phase), 180);
      EXPECT_GT(overlap(c, polarization_from_ampl_phase(v.ampl, v.phase)), 0.999);
    }
}

struct ButtonCase {
  float ampl, phase;
  int32_t box;
  float ampl_after, phase_after;
};

TEST_F(PhasingWindow, ButtonsStepWrapAndTurnThePolarization) {
  // Steps go to the next mark, not by a fixed amount: the fine amplitude button takes both 2.0 and
  // 2.1 to 2.2. Amplitudes stop at 50 dB either way, while phases wrap at a half turn. The
  // orthogonal button negates the amplitude and turns the phase by 180 degrees, so 6 dB at 30
  // degrees becomes -6 dB at -150.
  const ButtonCase cases[] = {
      {2.0f, 10, XG_AMPL_FINE_UP, 2.2f, 10},       {2.1f, 10, XG_AMPL_FINE_UP, 2.2f, 10},
      {49.9f, 10, XG_AMPL_FINE_UP, 50, 10},        {50, 10, XG_AMPL_FINE_UP, 50, 10},
      {-2.1f, 10, XG_AMPL_FINE_DOWN, -2.2f, 10},   {-49.9f, 10, XG_AMPL_FINE_DOWN, -50, 10},
      {3.4f, 10, XG_AMPL_UP, 4, 10},               {49.5f, 10, XG_AMPL_UP, 50, 10},
      {-3.4f, 10, XG_AMPL_DOWN, -4, 10},           {-49.5f, 10, XG_AMPL_DOWN, -50, 10},
      {0, 178.5f, XG_PHASE_FINE_UP, 0, 179},       {0, 179, XG_PHASE_FINE_UP, 0, -180},
      {0, -178.5f, XG_PHASE_FINE_DOWN, 0, -179},   {0, -179, XG_PHASE_FINE_DOWN, 0, 180},
      {0, 12, XG_PHASE_UP, 0, 15},                 {0, 176, XG_PHASE_UP, 0, -180},
      {0, -12, XG_PHASE_DOWN, 0, -15},             {0, -176, XG_PHASE_DOWN, 0, 180},
      {6, 30, XG_ORTHOGONAL, -6, -150},            {6, -30, XG_ORTHOGONAL, -6, 150},
      {6, 30, XG_NEGATE_PHASE, 6, -30},            {6, 30, XG_INVERT, 6, -150},
      {6, -150, XG_INVERT, 6, 30},
  };
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE("box " + std::to_string(c.box) + " from " + std::to_string(c.ampl) + " dB " +
                 std::to_string(c.phase) + " deg");
    set_shown(c.ampl, c.phase);
    click_xg(c.box);
    const AmplPhase v = shown();
    EXPECT_NEAR(v.ampl, c.ampl_after, 0.051);
    EXPECT_LE(phase_distance(v.phase, c.phase_after), 0.051) << v.phase;
    EXPECT_NEAR(norm(current_polarization()), 1, 1e-6);
    EXPECT_EQ(mouse_handler_installed, 0);
  }
}

TEST_F(PhasingWindow, OrthogonalButtonGivesTheOrthogonalPolarization) {
  for (float a : {-12.0f, 0.0f, 3.0f})
    for (float p : {-170.0f, -30.0f, 0.0f, 75.0f}) {
      SCOPED_TRACE(std::to_string(a) + " " + std::to_string(p));
      set_shown(a, p);
      // The polarization is kept before the click because the button replaces it. The bound is not
      // zero, to leave room for rounding in dB and degrees.
      const Polarization before = current_polarization();
      click_xg(XG_ORTHOGONAL);
      EXPECT_LT(overlap(before, current_polarization()), 2e-3);
    }
}

TEST_F(PhasingWindow, TestButtonAlternatesBetweenTheEnds) {
  set_shown(5, 40);
  // The first press goes from 5 dB to the lower end and the next ones swap ends; the phase of 40
  // degrees becomes 0.
  for (float expected : {-50.0f, 50.0f, -50.0f}) {
    click_xg(XG_TEST);
    EXPECT_EQ(shown().ampl, expected);
    EXPECT_EQ(std::abs(shown().phase), 0);
  }
}

TEST_F(PhasingWindow, MemoriesKeepAndRecallAPolarization) {
  set_shown(5, 20);
  click_xg(XG_STORE_1 + 1);
  EXPECT_FLOAT_EQ(xg_par.m2_ampl, 5);
  EXPECT_FLOAT_EQ(xg_par.m2_phase, 20);
  // A second memory gets different values before either is recalled, so a button that reached the
  // wrong one would show. Setting 0 dB and 0 degrees in between makes sure that the recall itself
  // brings the values back.
  set_shown(-7, -100);
  click_xg(XG_STORE_1 + 2);
  set_shown(0, 0);
  click_xg(XG_RECALL_1 + 1);
  EXPECT_NEAR(shown().ampl, 5, 0.051);
  EXPECT_NEAR(shown().phase, 20, 0.051);
  click_xg(XG_RECALL_1 + 2);
  EXPECT_NEAR(shown().ampl, -7, 0.051);
  EXPECT_NEAR(shown().phase, -100, 0.051);
  // The file keeps them for the next start.
  const XgParRecord kept = xg_par;
  // Reading the file overwrites xg_par, so the live record is set aside first and put back before
  // the values are drawn.
  ASSERT_EQ(read_window_pars(WINPAR_XG), 1);
  EXPECT_FLOAT_EQ(xg_par.m2_ampl, 5);
  EXPECT_FLOAT_EQ(xg_par.m3_phase, -100);
  xg_par = kept;
  show_xg_values();
  EXPECT_EQ(screen_text(xg_par.xleft + 19 * text_width, xg_par.xright, xg_par.ytop + 5 * text_height),
            "+5.0-7.0");
}

// A press right of the values opens the entry of the row; the typed value
// is held to its range and takes effect through '<' only.
TEST_F(PhasingWindow, TypedValuesAreHeldAndAppliedByTheirButton) {
  set_shown(1, 2);
  const int32_t x = xg_par.xleft + 30 * text_width;
  const int32_t ampl_row = row_of(XG_AMPL_UP), phase_row = row_of(XG_PHASE_UP);
  struct TypedCase {
    int32_t y;
    double typed;
    float ampl, phase;
  };
  // The rows build on each other, since a typed value stays until its field is typed again. Phases
  // are held to -179.9 .. 180, which leaves one way to write a half turn. The first rows expect
  // phase 0 because the typed pair dates from the window's opening, before set_shown(1, 2).
  const TypedCase cases[] = {{ampl_row, 70, 50, 0},        {ampl_row, -12.5, -12.5, 0}, {phase_row, -180, -12.5, -179.9f},
                             {phase_row, 200, -12.5, 180}, {phase_row, 33, -12.5, 33}};
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.typed));
    click(WINDOW_XG, x, c.y);
    ASSERT_EQ(entry_field_kind, ENTRY_FLOAT);
    EXPECT_EQ(entry_field_y, c.y == ampl_row ? ampl_row - text_height / 2 : phase_row - text_height / 2);
    finish_entry(c.typed);
    EXPECT_FLOAT_EQ(xg_typed_ampl, c.ampl);
    EXPECT_FLOAT_EQ(xg_typed_phase, c.phase);
    EXPECT_NEAR(shown().ampl, 1, 0.051) << "not applied yet";
  }
  click_xg(XG_APPLY_TYPED);
  EXPECT_NEAR(shown().ampl, -12.5, 0.051);
  EXPECT_NEAR(shown().phase, 33, 0.051);
}

TEST_F(PhasingWindow, ShowsTheValuesOfTheCoefficients) {
  set_shown(3, -45);
  refresh_xg_values();
  EXPECT_FLOAT_EQ(xg_par.ampl_ratio, 3);
  EXPECT_FLOAT_EQ(xg_par.phase_shift, -45);
  const int32_t x = xg_par.xleft + 4 * text_width + 6;
  const int32_t ampl_top = row_of(XG_AMPL_UP) - text_height / 2;
  const int32_t phase_top = row_of(XG_PHASE_UP) - text_height / 2;
  EXPECT_EQ(screen_text(x, x + 14 * text_width, ampl_top), "[dB]+3.0");
  EXPECT_EQ(screen_text(x, x + 14 * text_width, phase_top), "[deg]-45.0");
}

// With the input coming from another instance the buttons only redraw.
TEST_F(PhasingWindow, NetworkInputKeepsThePolarization) {
  // The flag holds back the buttons, not set_current_polarization(), so the start values can still
  // be set after it.
  ui.network_flag = 1 << 16;
  set_shown(4, 20);
  for (int32_t box : {XG_AMPL_UP, XG_ORTHOGONAL, XG_TEST, XG_RECALL_1}) {
    click_xg(box);
    EXPECT_NEAR(shown().ampl, 4, 0.051);
    EXPECT_NEAR(shown().phase, 20, 0.051);
  }
  EXPECT_EQ(xg_window_open, 1);
}

TEST_F(PhasingWindow, AnUnknownButtonStopsTheRun) {
  TmverrRecorder recorder;
  // This number lies past the last box, so the callback is called directly, with the state of a
  // released button. The recorder catches the error for the check below.
  mouse_button_number = XG_BUTTON_COUNT + 1;
  mouse_left_state = 2;
  xg_button_callback();
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{211053});
}

TEST_F(PhasingWindow, DefaultsBesideThePolarizationGraphAndTheLayout) {
  const int32_t tw = text_width;
  EXPECT_EQ(xg_par.xright - xg_par.xleft, 41 * tw);
  // The height is cut to whole pixels: a text height of 16 would give 137.6 and thus 137.
  EXPECT_EQ(xg_par.ybottom - xg_par.ytop, static_cast<int32_t>(8.6 * text_height));
  EXPECT_GT(xg_par.xleft, pg_current.xright) << "right of the polarization graph";
  EXPECT_EQ(no_of_screen_windows, 2);
  EXPECT_EQ(screen_window_list[1].type, WINDOW_XG);
  for (int32_t box = 0; box < XG_BUTTON_COUNT; box++) EXPECT_GE(xg_buttons[box].x1, 0) << "box " << box;
  const int32_t top = xg_buttons[XG_TEST].y1 + 2;
  EXPECT_EQ(screen_text(xg_par.xleft, xg_par.xright, top), "O-IT<");
  EXPECT_EQ(screen_text(xg_par.xleft, xg_par.xright, xg_buttons[XG_STORE_1].y1 + 2), "<M<M<M");
  // The typed values start at the shown ones.
  EXPECT_FLOAT_EQ(xg_typed_ampl, shown().ampl);
  EXPECT_FLOAT_EQ(xg_typed_phase, shown().phase);
  // The frame moves with a held edge, the values stay away meanwhile.
  const XgParRecord before = xg_par;
  // Box 2 acts as the top edge: moving it up 20 pixels changes ytop and leaves xleft. The read
  // that follows checks that the release saved the new position.
  drag_box(WINDOW_XG, xg_buttons[2], 0, -20);
  EXPECT_EQ(xg_par.ytop, before.ytop - 20);
  EXPECT_EQ(xg_par.xleft, before.xleft);
  ASSERT_EQ(read_window_pars(WINPAR_XG), 1);
  EXPECT_EQ(xg_par.ytop, before.ytop - 20);
}

}  // namespace
