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
#include "demo_on_display.h"
#include "tools/calibration_pulses.h"
#include "wideband/calibration_files.h"

namespace {

struct PulseReplay {
  const char* recording;
  bool iq;
  int32_t rf_channels;
  const char* calibrate_key;  // of the calibration menu
};

void PrintTo(const PulseReplay& r, std::ostream* out) { *out << r.recording; }

class FilterCalibrationOnDisplay : public DemoOnDisplay, public ::testing::WithParamInterface<PulseReplay> {
 protected:
  // The number after `label` on a line of the window; NaN when none shows.
  double number_after(const std::string& label) {
    for (const std::string& line : text_lines(shot("number"))) {
      const size_t at = line.find(label);
      if (at != std::string::npos) return std::atof(line.c_str() + at + label.size());
    }
    return NAN;
  }
};

// The saved correction: `points` complex values per RF channel and their
// amplitudes.
struct SavedCorrection {
  FilterCorrHeader header{};
  std::vector<float> values;
  std::vector<float> amplitudes;
};

SavedCorrection read_correction(const std::string& path) {
  SavedCorrection c;
  const std::vector<uint8_t> bytes = read_file_bytes(path);
  if (bytes.size() < 2 * sizeof(FilterCorrHeader)) return c;
  std::memcpy(&c.header, bytes.data(), sizeof c.header);
  const size_t points = c.header.points;
  const size_t per_point = 2 * c.header.rf_channels;
  if (bytes.size() != 2 * sizeof(FilterCorrHeader) + 4 * points * (per_point + 1)) return c;
  c.values.resize(points * per_point);
  c.amplitudes.resize(points);
  std::memcpy(c.values.data(), bytes.data() + sizeof c.header, 4 * c.values.size());
  std::memcpy(c.amplitudes.data(), bytes.data() + sizeof c.header + 4 * c.values.size(), 4 * points);
  return c;
}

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
  keys("1");
  ASSERT_TRUE(shows("FILTERS NOT CALIBRATED!!", 20000)) << log();
  keys("x");
  ASSERT_TRUE(shows("C = Calibrate"));
  keys("c");
  ASSERT_TRUE(shows("Calibration routines for SSB.")) << log();
  keys(p.calibrate_key);
  ASSERT_TRUE(shows("Adjust pulse generator for filter calibration")) << log();
  // A pulse every 512 samples at 48 kHz.
  ASSERT_TRUE(shows("PRF", 20000));
  const double prf = number_after("PRF ");
  EXPECT_NEAR(prf, 93.75, 93.75 * 0.005);
  EXPECT_GT(number_after("S/N="), 20);
  shot("pulse_adjust");
  keys("Return");
  ASSERT_TRUE(shows("Collect pulses to calibrate filter", 20000)) << log();
  ASSERT_TRUE(eventually([&] { return number_after("Accepted ") >= 100; }, 120000)) << log();
  shot("pulse_collection");
  keys("u");
  ASSERT_TRUE(shows("Set desired shape for filter calibration"));
  shot("desired_shape");
  keys("y");
  ASSERT_TRUE(shows("Collect pulses to calibrate filter"));
  ASSERT_TRUE(eventually([&] { return number_after("Accepted ") >= 50; }, 120000)) << log();
  shot("pulse_collection_after");
  keys("s");
  ASSERT_TRUE(eventually([&] { return fs::exists(run_dir + "dsp_ssb_corr"); }));
  keys("x");
  ASSERT_TRUE(shows("1=Process first file named in 'adfile'")) << log();

  // The next receive mode finds the calibration.
  keys("1");
  sleep(3);
  const std::string screen = joined_lines(text_lines(shot("calibrated_mode")));
  EXPECT_EQ(screen.find("FILTERS NOT CALIBRATED"), std::string::npos) << screen;
  keys("x");
  ASSERT_TRUE(shows("B = Back to SSB without change"));
  keys("Escape");
  EXPECT_EQ(end_of_run(), 0) << log();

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
