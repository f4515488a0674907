// The refinement of the stored filter correction: spike smoothing, the
// loss table and its suggestion, and the reduced save that the next start
// spreads to the full size.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "calibration_fixture.h"
#include "frame/screen_support.h"
#include "screen_reading.h"
#include "support.h"
#include "wideband/calibration_files.h"
#include "wideband/fft1_corrections.h"
#include "wideband/filter_corr_refine.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

using Complex = std::complex<double>;

// Real and imaginary parts alternate, two floats to a bin, which fits the single RF channel that
// SetUp asks for.
Complex corr_at(int32_t k) { return {fft1_filter_corr[2 * k], fft1_filter_corr[2 * k + 1]}; }

std::string screen_lines() { return joined_lines(text_lines(frame_buffer_picture())); }

class RefineCorrection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_calibration_chain(IQ_DATA, 1));
  }
  void TearDown() override {
    end_calibration_chain();
  }
  InScratchDir scratch;
  // A smooth response that falls to 0 at the band edges, with a
  // three-sample delay and a little ripple, stored at `points` points and
  // read back as at a start.
  void store_smooth_correction(int32_t points) {
    // Both size variables are changed together so that the save sees a table of `points` points.
    // They are put back before the load, which then has to fill a full-size table from a file that
    // may be smaller.
    const int32_t full = fft1_size, full_n = fft1_n;
    fft1_size = points;
    fft1_n = log2_of_power_of_two(points);
    for (int32_t k = 0; k < points; k++) {
      const double a = 2 * M_PI * k / points;
      // sin^2(a/2) is 0 at bin 0, 0.5 at a quarter of the points and 1 at the middle, so the
      // response is strongest at the band's centre.
      const double edges = std::pow(std::sin(a / 2), 2);
      const Complex v = std::polar((1 + 0.2 * std::cos(a) + 1e-4 * std::sin(37 * a)) * edges, 3 * a);
      fft1_filter_corr[2 * k] = static_cast<float>(v.real());
      fft1_filter_corr[2 * k + 1] = static_cast<float>(v.imag());
      fft1_filter_ampl[k] = 1;
    }
    save_filter_corr(0);
    fft1_size = full;
    fft1_n = full_n;
    load_filter_corr();
  }
  std::vector<Complex> installed() {
    std::vector<Complex> v(fft1_size);
    for (int32_t k = 0; k < fft1_size; k++) v[k] = corr_at(k);
    return v;
  }
  // The keys are queued before the call so that the prompts find their answers waiting. EXPECT
  // carries on after a failure, so leftover keys are drained either way.
  void run(const std::string& keys) {
    type_keys(keys);
    EXPECT_TRUE(returns_in_time([] { refine_filter_corr_size(); }));
    drain_keys();
  }
  TmverrRecorder errors;
};

TEST_F(RefineCorrection, NoFileShowsOnlyTheScreenSayingSo) {
  filter_corr_file_points = 0;
  run("X");
  EXPECT_NE(screen_lines().find("There is no calibration function."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("dsp_ssb_corr"));
}

TEST_F(RefineCorrection, ReducedSaveSpreadsBackToTheCorrection) {
  store_smooth_correction(fft1_size);
  const std::vector<Complex> before = installed();
  run("YX");
  const std::string screen = screen_lines();
  EXPECT_NE(screen.find("Part of pulse energy lost outside range."), std::string::npos);
  EXPECT_NE(screen.find("Suggested new size for calibration function 16"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Filter correction function saved in 16 points"), std::string::npos) << screen;
  // The start after it: the reduced block spread to the full size.
  load_filter_corr();
  EXPECT_EQ(filter_corr_file_points, 16);
  const std::vector<Complex> after = installed();
  // The complex ratio at one bin takes out a common gain and a constant phase, so the loop below
  // compares only the shape of the two corrections.
  const Complex scale = after[fft1_size / 3] / before[fft1_size / 3];
  // An eighth of the band is left out at each end, where the response falls towards 0 and a ratio
  // of two small values says little.
  for (int32_t k = fft1_size / 8; k < fft1_size - fft1_size / 8; k++) {
    const Complex r = after[k] / before[k] / scale;
    ASSERT_LT(std::fabs(20 * std::log10(std::abs(r))), 0.2) << k;
    ASSERT_LT(std::fabs(std::arg(r)) * 180 / M_PI, 2) << k;
  }
  EXPECT_TRUE(recorded_errors().empty());
}

TEST_F(RefineCorrection, StoredQuarterSizeIsWorkedAtAndTheSizeRestored) {
  const int32_t full = fft1_size;
  store_smooth_correction(full / 4);
  ASSERT_EQ(filter_corr_file_points, full / 4);
  run("YX");
  EXPECT_NE(screen_lines().find("(old = " + std::to_string(full / 4) + ")"), std::string::npos);
  EXPECT_EQ(fft1_size, full);
  EXPECT_EQ(filter_corr_file_points, 16);
}

TEST_F(RefineCorrection, TooFewPointsAreRefused) {
  store_smooth_correction(fft1_size);
  run("N8\nYX");
  EXPECT_NE(screen_lines().find("Calibration data seems incorrect"), std::string::npos);
  // Loading again takes the size from the file, which shows that the refused attempt left the
  // full-size save in place.
  load_filter_corr();
  EXPECT_EQ(filter_corr_file_points, fft1_size);
}

TEST_F(RefineCorrection, OneSpikeIsSmoothedItsNeighboursAreNot) {
  store_smooth_correction(fft1_size);
  const int32_t spike = fft1_size / 3;
  // Both parts grow by the same factor, so the magnitude triples and the phase stays. At a third
  // of the band sin^2(a/2) is about 0.75, well away from 0.
  fft1_filter_corr[2 * spike] *= 3;
  fft1_filter_corr[2 * spike + 1] *= 3;
  const std::vector<Complex> before = installed();
  run("N0\n");
  const std::vector<Complex> after = installed();
  // The correction is scaled to unit peak: compare with a far bin's scale.
  const double scale = std::abs(after[spike - 40]) / std::abs(before[spike - 40]);
  // The neighbours are averaged as complex values before the magnitude is taken, so their phases
  // count as well.
  const double smooth = std::abs(before[spike - 1] + before[spike + 1]) / 2;
  EXPECT_NEAR(std::abs(after[spike]) / scale, smooth, 0.02 * smooth);
  for (int32_t k = 0; k < fft1_size; k++) {
    // Bins up to 12 away from the spike are not compared; the reference bin, 40 below it, lies
    // outside that zone. A correction of 0, as at bin 0, cannot be a divisor.
    if (std::abs(k - spike) <= 12 || std::abs(before[k]) == 0) continue;
    ASSERT_NEAR(std::abs(after[k]) / std::abs(before[k]), scale, 1e-4 * scale) << k;
  }
  EXPECT_FALSE(std::filesystem::exists("dsp_ssb_corr") && filter_corr_file_points != fft1_size);
}

}  // namespace
