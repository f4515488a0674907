// The calibrations on the program under an X server, as a user makes
// them from the demo's recordings: the way to the calibration menu, the
// filter calibration from its key to the saved correction, the next
// receive mode, and the saved correction read back.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo_on_display.h"
#include "wideband/calibration_files.h"

class CalibrationOnDisplay : public DemoOnDisplay {
 protected:
  // The number after `label` on a line of the window; NaN when none shows.
  double number_after(const std::string& label) {
    for (const std::string& line : text_lines(shot("number"))) {
      const size_t at = line.find(label);
      if (at != std::string::npos) return std::atof(line.c_str() + at + label.size());
    }
    return NAN;
  }

  // From the main menu: the receive mode started (showing `shown`), ended
  // with X, and the calibration menu opened with C.
  void open_calibration_menu(const std::string& shown) {
    keys("1");
    ASSERT_TRUE(shows(shown, 20000)) << log();
    keys("x");
    ASSERT_TRUE(shows("C = Calibrate"));
    keys("c");
    ASSERT_TRUE(shows("Calibration routines for SSB.")) << log();
  }

  // The filter calibration from the calibration menu's `key`: the pulse
  // adjustment shows the rate, ENTER collects the pulses, U and Y compute
  // the correction, S saves it; X leaves for the main menu.
  void calibrate_filter(const std::string& key) {
    keys(key);
    ASSERT_TRUE(shows("Adjust pulse generator for filter calibration")) << log();
    // A pulse every 512 samples at 48 kHz.
    ASSERT_TRUE(shows("PRF", 20000));
    EXPECT_NEAR(number_after("PRF "), 93.75, 93.75 * 0.005);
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
  }

  // From the main menu: the next receive mode finds the calibration, so
  // that its `warning` no longer shows; then the program ends.
  void expect_calibrated_mode_then_end(const std::string& warning) {
    keys("1");
    sleep(3);
    const std::string screen = joined_lines(text_lines(shot("calibrated_mode")));
    EXPECT_EQ(screen.find(warning), std::string::npos) << screen;
    keys("x");
    ASSERT_TRUE(shows("B = Back to SSB without change"));
    keys("Escape");
    EXPECT_EQ(end_of_run(), 0) << log();
  }
};

// A saved filter correction: per point the complex values of the RF
// channels, and the amplitudes; `header.reduced_points` of them in the
// reduced form.
struct SavedCorrection {
  FilterCorrHeader header{};
  std::vector<float> values;
  std::vector<float> amplitudes;
};

inline SavedCorrection read_correction(const std::string& path) {
  SavedCorrection c;
  const std::vector<uint8_t> bytes = read_file_bytes(path);
  if (bytes.size() < 2 * sizeof(FilterCorrHeader)) return c;
  std::memcpy(&c.header, bytes.data(), sizeof c.header);
  const size_t points = c.header.reduced_points > 0 ? c.header.reduced_points : c.header.points;
  const size_t per_point = 2 * c.header.rf_channels;
  if (bytes.size() != 2 * sizeof(FilterCorrHeader) + 4 * points * (per_point + 1)) return c;
  c.values.resize(points * per_point);
  c.amplitudes.resize(points);
  std::memcpy(c.values.data(), bytes.data() + sizeof c.header, 4 * c.values.size());
  std::memcpy(c.amplitudes.data(), bytes.data() + sizeof c.header + 4 * c.values.size(), 4 * points);
  return c;
}
