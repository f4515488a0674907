// The calibration menu: its mode parameters, the checks of the measured
// pulses, the calibration memory block and the menus of each input.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "frame/genparm.h"
#include "frame/threads.h"
#include "frame/run_state.h"
#include "frame/screen_support.h"
#include "frame/ui_params.h"
#include "calibration_fixture.h"
#include "screen_reading.h"
#include "support.h"
#include "wideband/calibration.h"
#include "wideband/calibration_menu.h"
#include "wideband/filter_calibration.h"
#include "wideband/filter_shape_editor.h"
#include "frame/events.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// The user's window decides how far the bandwidth shrinks: 2000 becomes 500 if the window is
// already 4, the value the calibration itself sets, but 687 if it is 2. A bandwidth of 0 ends at
// the parameter's minimum.
TEST(CalibrationParameters, BandwidthKeepsTheResolutionOfTheUsersWindow) {
  struct Case {
    int32_t bandwidth, window, expected;
  };
  for (const Case& c : {Case{2000, 2, 687}, Case{2000, 4, 500}, Case{0, 4, genparm_min[GENPARM_FIRST_FFT_BANDWIDTH]}}) {
    EXPECT_EQ(calibration_fft1_bandwidth(c.bandwidth, c.window), c.expected) << c.bandwidth << " " << c.window;
  }
}

TEST(CalibrationParameters, TunablesAtTheirMinimumButTheFirstFft) {
  use_mode_defaults(MODE_SSB);
  genparm[GENPARM_FIRST_FFT_BANDWIDTH] = 2000;
  genparm[GENPARM_FIRST_FFT_WINDOW] = 2;
  genparm[GENPARM_FIRST_FFT_VERSION] = 3;
  // Must turn the user's bandwidth into the calibration's before it overwrites the window. Taken
  // in the other order, 2000 would be judged with window 4 and give 500, not the 687 expected
  // below.
  set_calibration_genparm();
  EXPECT_EQ(genparm[GENPARM_FIRST_FFT_BANDWIDTH], 687);
  EXPECT_EQ(genparm[GENPARM_FIRST_FFT_WINDOW], 4);
  // The FFT version stays as the user chose it; it is not reset to the minimum as the second FFT
  // and the amplitude are.
  EXPECT_EQ(genparm[GENPARM_FIRST_FFT_VERSION], 3);
  EXPECT_EQ(genparm[GENPARM_ENABLE_SECOND_FFT], genparm_min[GENPARM_ENABLE_SECOND_FFT]);
  EXPECT_EQ(genparm[GENPARM_FIRST_FFT_AMPLITUDE], genparm_min[GENPARM_FIRST_FFT_AMPLITUDE]);
}

// The spacing as C_fi uses it (real input halved already), at N = 1024.
TEST(CalibrationParameters, PulsesAreJudgedBeforeTheCollection) {
  // refuse_pulses gets only the spacing and the ratio; the transform size reaches it through this
  // global, so it has to be set first.
  fft1_size = 1024;
  struct Case {
    float spacing, ratio;
    const char* refusal;
  };
  // The pairs sit close around the limits: a ratio of 0.9 passes and 0.91 does not, a spacing of
  // 59 passes and 58 does not.
  const Case cases[] = {
      {150, 0.5f, nullptr},
      {210, 0.5f, "Pulse repetition frequency too low."},
      {150, 0.9f, nullptr},
      {150, 0.91f, "Pulses too strong (above 90%)"},
      // No pattern seen, or none left by the bands: no size to work with.
      {0, 0.5f, "No pulse pattern found."},
      {NAN, 0.5f, "No pulse pattern found."},
      {INFINITY, 0.5f, "No pulse pattern found."},
      // Fewer than 128 points leave no smoothing at all.
      {58, 0.5f, "Pulse repetition frequency too high."},
      {59, 0.5f, nullptr},
  };
  for (const Case& c : cases) {
    const char* refusal = refuse_pulses(c.spacing, c.ratio);
    // Null means accepted. Both sides become strings so that texts are compared, not addresses,
    // and so that no std::string is built from a null pointer.
    EXPECT_EQ(refusal == nullptr ? std::string("accepted") : std::string(refusal),
              c.refusal == nullptr ? std::string("accepted") : std::string(c.refusal))
        << c.spacing << " " << c.ratio;
  }
}

// Sizes are powers of two with some room above the spacing: 100 fits in 128, but 117 already takes
// 256. 128 is the smallest size whose integer quotient by 128 is not zero. A spacing that is not a
// number gives size 0.
TEST(CalibrationParameters, SizeOfTheCalibrationFunction) {
  EXPECT_EQ(cal_size_for_spacing(100), 128);
  EXPECT_EQ(cal_size_for_spacing(100) / 128, 1);
  EXPECT_EQ(cal_size_for_spacing(117), 256);
  EXPECT_EQ(cal_size_for_spacing(204), 256);
  EXPECT_EQ(cal_size_for_spacing(NAN), 0);
}

// A chain sized by the calibration's own parameters.
class CalibrationChain : public ::testing::Test {
 protected:
  void make_chain(int32_t input_mode, int32_t rf_channels) {
    ASSERT_TRUE(make_calibration_chain(input_mode, rf_channels));
  }
  // Also runs after tests that have already released the block or the chain, so the release has to
  // cope with finding nothing left.
  void TearDown() override { end_calibration_chain(); }
  // As a member it outlives TearDown, so it is still in place while the chain is released.
  TmverrRecorder errors;
};

TEST_F(CalibrationChain, BlockHoldsEveryArrayAndItsGuardsAreCheckedAtTheEnd) {
  make_chain(IQ_DATA | TWO_CHANNELS, 2);
  ASSERT_NE(cal_block, nullptr);
  for (void* array : {static_cast<void*>(cal_trace_coords), static_cast<void*>(cal_work),
                      static_cast<void*>(pulse_time), static_cast<void*>(cal_response),
                      static_cast<void*>(cal_result_corr), static_cast<void*>(cal_result_ampl),
                      static_cast<void*>(pulse_cut_smooth), static_cast<void*>(cal_sincos)})
    EXPECT_NE(array, nullptr);
  // Nothing measured yet: U must wait.
  EXPECT_LT(cal_response[0], 0);
  // One float past the amplitudes lands in the guard zone behind them.
  cal_result_ampl[fft1_size] = 1;
  // Capturing starts only now, so the report searched below comes from the release and not from
  // building the chain.
  testing::internal::CaptureStderr();
  free_cal_block();
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("199"), std::string::npos) << report;
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1240});
  // A damaged guard is reported but does not stop the release: the block is gone and the pointers
  // into it are cleared.
  EXPECT_EQ(cal_block, nullptr);
  EXPECT_EQ(cal_result_ampl, nullptr);
}

// One input and the texts its menu must and must not show. The name also ends the test's name, so
// it may hold only letters and digits.
struct MenuCase {
  const char* name;
  int32_t input_mode;
  std::vector<std::string> shown;
  std::vector<std::string> hidden;
};

void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.name; }

class CalibrationMenuScreen : public CalibrationChain, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(CalibrationMenuScreen, OffersTheCalibrationsOfTheInput) {
  const MenuCase& c = GetParam();
  // Only the input is set up, without make_chain, because the menu builds and releases its own
  // chain.
  set_calibration_input(c.input_mode, 1);
  calibration_run_hooks.close_extio = [] {};
  // The key is queued before the menu starts, so the menu finds it when it asks for a choice.
  type_keys("X");
  ASSERT_TRUE(returns_in_time(run_calibration_menu));
  const std::string screen = joined_lines(text_lines(frame_buffer_picture()));
  EXPECT_NE(screen.find("Calibration routines for SSB."), std::string::npos) << screen;
  for (const std::string& text : c.shown) EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  for (const std::string& text : c.hidden) EXPECT_EQ(screen.find(text), std::string::npos) << text;
  // X skips: the menu has released everything it allocated.
  EXPECT_EQ(cal_block, nullptr);
  EXPECT_EQ(fft1_block, nullptr);
  EXPECT_TRUE(recorded_errors().empty());
}

// The digital case has the IQ_DATA bit set too, yet must not show the I/Q entries; the hidden
// texts check that the second bit changes the menu.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CalibrationMenuScreen,
    ::testing::Values(MenuCase{"Real", 0, {"A=> Calibrate frequency response", "B=> Refine amplitude"}, {"IQ mode"}},
                      MenuCase{"Iq",
                               IQ_DATA,
                               {"Running in IQ mode", "A=> Calibrate I/Q phase", "B=> Calibrate total amplitude",
                                "C=> Remove center discontinuity"},
                               {}},
                      MenuCase{"DigitalIq",
                               IQ_DATA | DIGITAL_IQ,
                               {"B=> Calibrate total amplitude", "D=> Refine amplitude"},
                               {"Running in IQ mode", "A=> Calibrate I/Q"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ESC as the window passes it on: everything is told to stop.
void press_escape() {
  // The flag goes first: a waiter woken before it was set would find nothing changed and could go
  // back to waiting.
  kill_all_flag = 1;
  wake_event_waiters();
}

// X or ESC on the menu and on the shape editor: the routine returns and
// the menu has released the calibration's block and the chain.
TEST_F(CalibrationChain, XAndEscEndTheMenuAndTheEditor) {
  struct Case {
    const char* screen;
    int32_t input_mode;
    bool escape;
  };
  for (const Case& c : {Case{"real menu", 0, false}, Case{"real menu", 0, true}, Case{"I/Q menu", IQ_DATA, false},
                        Case{"I/Q menu", IQ_DATA, true}}) {
    set_calibration_input(c.input_mode, 1);
    calibration_run_hooks.close_extio = [] {};
    if (!c.escape) type_keys("X");
    // The thread is started in both cases so that the join needs no condition. For ESC it waits
    // 0.3 s, to let the routine reach its wait for a key first.
    std::thread esc([&] {
      if (!c.escape) return;
      sleep_us(300000);
      press_escape();
    });
    EXPECT_TRUE(returns_in_time([&] {
      run_calibration_menu();
      kill_all_flag = 0;
    })) << c.screen << " " << c.escape;
    esc.join();
    // Cleared again after the join, since the thread may set the flag after the menu has returned,
    // and a flag left set would stop the next case at once.
    kill_all_flag = 0;
    EXPECT_EQ(cal_block, nullptr) << c.screen << " " << c.escape;
    EXPECT_EQ(fft1_block, nullptr) << c.screen << " " << c.escape;
  }
  for (bool escape : {false, true}) {
    // Unlike the menu, the editor works on a chain that its caller made and has to release, hence
    // the explicit end in each round.
    make_chain(0, 1);
    // The two belong together: 256 is 2 to the power 8.
    cal_size = 256;
    cal_n = 8;
    // A flat response of 1 + 0i, stored as pairs of real and imaginary part, replaces the negative
    // first value that marks a new block as not yet measured.
    for (int32_t f = 0; f < cal_size; f++) {
      cal_response[2 * f] = 1;
      cal_response[2 * f + 1] = 0;
    }
    if (!escape) type_keys("X");
    std::thread esc([&] {
      if (!escape) return;
      sleep_us(300000);
      press_escape();
    });
    // Starts at a value other than the expected 0, so an editor that never returned cannot pass
    // for one that ended normally.
    int32_t result = -1;
    EXPECT_TRUE(returns_in_time([&] { result = edit_desired_filter_shape(); })) << escape;
    esc.join();
    kill_all_flag = 0;
    EXPECT_EQ(result, 0) << escape;
    end_calibration_chain();
    EXPECT_EQ(cal_block, nullptr) << escape;
  }
  EXPECT_TRUE(recorded_errors().empty());
}

}  // namespace
