// The I/Q balance calibration as a user makes it, on the program under an
// X server: the generator recording replayed, the mode ended with X, C and
// A; the segments turn green, U (twice, as the review screen suggests)
// computes the correction, S saves it. The next receive mode reads it and
// no longer warns.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "calibration_on_display.h"

namespace {

class IqCalibrationOnDisplay : public CalibrationOnDisplay {
 protected:
  // The part of the spectrum display's columns drawn green (complete
  // segments), below the texts.
  double green_share(const ScreenPicture& p) {
    int32_t columns = 1;
    while (2 * columns <= p.width) columns *= 2;
    int32_t green = 0;
    for (int32_t x = 0; x < columns; x++) {
      for (int32_t y = p.height / 4; y < p.height; y++) {
        if (p.at(x, y) == 10) {
          green++;
          break;
        }
      }
    }
    return static_cast<double>(green) / columns;
  }
  // All segments but the middle one and the top entry: some 90 % of the
  // columns.
  bool segments_green() { return green_share(shot("collect")) > 0.88; }
  // The image ratio of the newest measurement, in dB (NaN when none shows).
  double measured_image_db() { return image_db_in(text_lines(shot("ratio"))); }
  static double image_db_in(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      const size_t at = line.find("A=");
      if (line.find("Ch(0)") != std::string::npos && at != std::string::npos)
        return 20 * std::log10(std::atof(line.c_str() + at + 2));
    }
    return NAN;
  }
  // The newest measurement's image ratio in dB when it was taken in a
  // complete segment other than the middle one and the outermost two at
  // each end ("Segment %d ok" above it); NaN otherwise.
  double inner_segment_image_db() {
    const std::vector<std::string> lines = text_lines(shot("ratio"));
    for (const std::string& line : lines) {
      int32_t segment = -1;
      if (std::sscanf(line.c_str(), "Segment %d ok", &segment) != 1) continue;
      const bool inner = segment > 1 && segment < SEGMENTS - 1 && segment != SEGMENTS / 2;
      return inner ? image_db_in(lines) : NAN;
    }
    return NAN;
  }
  static constexpr int32_t SEGMENTS = 32;
};

TEST_F(IqCalibrationOnDisplay, ToneRecordingCalibratesTheImageAway) {
  make_demo_settings({});
  write_file(run_dir + "adfile", "iq_tone.raw par_pulses\n");
  start_demo_program();
  ASSERT_TRUE(shows("1=Process first file named in 'adfile'"));
  keys("1");
  ASSERT_TRUE(shows("I/Q PHASE NOT CALIBRATED!!", 20000)) << log();
  keys("x");
  ASSERT_TRUE(shows("C = Calibrate"));
  keys("c");
  ASSERT_TRUE(shows("Calibration routines for SSB.")) << log();
  keys("a");
  ASSERT_TRUE(shows("I/Q balance calibration, collect data", 20000)) << log();
  ASSERT_TRUE(eventually([&] { return segments_green(); }, 100000)) << log();
  EXPECT_GT(measured_image_db(), -35);
  for (int32_t update = 0; update < 2; update++) {
    keys("u");
    ASSERT_TRUE(shows("I/Q balance calibration, data in ram")) << log();
    shot("review");
    keys("k");
    ASSERT_TRUE(shows("I/Q balance calibration, collect data")) << log();
    ASSERT_TRUE(eventually([&] { return segments_green(); }, 100000)) << log();
  }
  // Every segment is measured again through the new correction before it
  // turns green; the generator's newest readings in the band's inner
  // segments lie below the bound (the outermost and the middle ones are
  // not held to it).
  std::vector<double> readings;
  ASSERT_TRUE(eventually(
      [&] {
        const double db = inner_segment_image_db();
        if (!std::isnan(db) && (readings.empty() || db != readings.back())) readings.push_back(db);
        return readings.size() >= 5;
      },
      60000))
      << log();
  for (double db : readings) EXPECT_LT(db, -45);
  keys("s");
  ASSERT_TRUE(eventually([&] { return fs::exists(run_dir + "dsp_ssb_iqcorr"); }));
  keys("s");
  ASSERT_TRUE(shows("Nothing to write to disk.")) << log();
  keys("k x");
  ASSERT_TRUE(shows("1=Process first file named in 'adfile'")) << log();

  // The next receive mode finds the calibration.
  ASSERT_NO_FATAL_FAILURE(expect_calibrated_mode_then_end("I/Q PHASE NOT CALIBRATED"));
}

}  // namespace
