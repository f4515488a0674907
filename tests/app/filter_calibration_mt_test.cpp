// The filter calibration as a user makes it, on the program under an X
// server: a pulse recording replayed, the mode ended with X, C and the
// filter calibration; the pulse adjustment shows the rate, ENTER collects
// the pulses, U and Y compute the correction, S saves it. The next receive
// mode runs calibrated, and the saved correction makes the recording's
// filter flat.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calibration_flatness.h"
#include "calibration_on_display.h"
#include "tools/calibration_pulses.h"

namespace {

struct PulseReplay {
  const char* recording;
  bool iq;
  int32_t rf_channels;
  const char* calibrate_key;  // of the calibration menu
};

void PrintTo(const PulseReplay& r, std::ostream* out) { *out << r.recording; }

class FilterCalibrationOnDisplay : public CalibrationOnDisplay, public ::testing::WithParamInterface<PulseReplay> {};

TEST_P(FilterCalibrationOnDisplay, PulsesCalibrateTheFilterFlat) {
  const PulseReplay& p = GetParam();
  make_demo_settings({});
  write_file(run_dir + "adfile", std::string(p.recording) + " par_pulses\n");
  if (p.rf_channels == 2) {
    fs::current_path(run_dir);
    alt_parfile_name = "par_pulses";
    write_fixed_polarization(MODE_SSB);
    fs::current_path(dir);
  }
  start_demo_program();
  ASSERT_TRUE(shows("1=Process first file named in 'adfile'"));
  ASSERT_NO_FATAL_FAILURE(open_calibration_menu("FILTERS NOT CALIBRATED!!"));
  ASSERT_NO_FATAL_FAILURE(calibrate_filter(p.calibrate_key));

  // The next receive mode finds the calibration.
  ASSERT_NO_FATAL_FAILURE(expect_calibrated_mode_then_end("FILTERS NOT CALIBRATED"));

  // The recording's filter times the saved correction over the flat region
  // of the shape: flat within 0.3 dB, and within 3 degrees of a line.
  const SavedCorrection c = read_correction(run_dir + "dsp_ssb_corr");
  ASSERT_FALSE(c.values.empty());
  const FilterTaps taps = calibration_filter_taps(p.iq);
  const int32_t points = c.header.points;
  for (int32_t ch = 0; ch < p.rf_channels; ch++) {
    std::vector<double> power;
    std::vector<double> phase;
    for (int32_t f = 0; f < points; f++) {
      if (c.amplitudes[f] != 1 || (p.iq && std::abs(f - points / 2) < points / 32)) continue;
      const double nu = p.iq ? (f - points / 2) / static_cast<double>(points) : f / (2.0 * points);
      const size_t at = static_cast<size_t>(f) * 2 * p.rf_channels + 2 * ch;
      // The fft1 bins hold the input's response conjugated.
      const std::complex<double> total =
          std::complex<double>(c.values[at], c.values[at + 1]) * std::conj(filter_response(taps, nu));
      power.push_back(10 * std::log10(std::norm(total)));
      append_unwrapped(phase, std::arg(total));
    }
    ASSERT_GT(power.size(), 20u);
    EXPECT_LT(largest_deviation(power, false), 0.3) << "channel " << ch;
    EXPECT_LT(largest_deviation(phase, true), 3 * M_PI / 180) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, FilterCalibrationOnDisplay,
                         ::testing::Values(PulseReplay{"pulses_iq.raw", true, 1, "b"},
                                           PulseReplay{"pulses_real2.raw", false, 2, "a"}),
                         [](const auto& info) {
                           std::string name = info.param.recording;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
