// The centre of a direct-conversion receiver's correction, as a user mends
// it on the program under an X server: the pulse recording with the
// receiver's centre defect (a DC offset, a notch of AC coupling) calibrated
// with B, then C with the default limits, A in each of the four fits and S;
// then D on that correction, its loss table, and Y saving the reduced
// block. The receive modes that follow start calibrated.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "calibration_flatness.h"
#include "calibration_on_display.h"
#include "frame/ui_params.h"
#include "tools/calibration_pulses.h"
#include "wideband/fft1_corrections.h"
#include "wideband/rx_buffers.h"

namespace {

using Complex = std::complex<double>;

constexpr double RATE = 48000;

Complex value_at(const SavedCorrection& c, int32_t point) {
  return {c.values[2 * static_cast<size_t>(point)], c.values[2 * static_cast<size_t>(point) + 1]};
}

// Per passband bin of a full-size correction: the recording's filter (its
// centre defect left out) times the correction, which a good correction
// makes flat with a straight phase.
struct Totals {
  std::vector<int32_t> bins;
  std::vector<double> db;
  std::vector<double> phase;
};

Totals filter_times_correction(const SavedCorrection& c) {
  const FilterTaps taps = calibration_filter_taps(true);
  const int32_t points = c.header.points;
  Totals t;
  for (int32_t f = 0; f < points; f++) {
    if (c.amplitudes[f] != 1) continue;
    // The fft1 bins hold the input's response conjugated.
    const Complex total = value_at(c, f) * std::conj(filter_response(taps, (f - points / 2) / double(points)));
    t.bins.push_back(f);
    t.db.push_back(10 * std::log10(std::norm(total)));
    append_unwrapped(t.phase, std::arg(total));
  }
  return t;
}

// The largest deviations of the totals within `hz` of the centre from the
// level and the phase line of the totals outside.
struct Deviation {
  double db;
  double degrees;
  size_t inside;
};

Deviation centre_deviation(const Totals& t, int32_t points, double hz) {
  const double reach = hz * points / RATE;
  auto near_centre = [&](size_t i) { return std::abs(t.bins[i] - points / 2) <= reach; };
  double n = 0, level = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < t.bins.size(); i++) {
    if (near_centre(i)) continue;
    const double x = t.bins[i];
    n++;
    level += t.db[i];
    sx += x, sy += t.phase[i], sxx += x * x, sxy += x * t.phase[i];
  }
  level /= n;
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double offset = (sy - slope * sx) / n;
  Deviation d{0, 0, 0};
  for (size_t i = 0; i < t.bins.size(); i++) {
    if (!near_centre(i)) continue;
    d.inside++;
    d.db = std::max(d.db, std::fabs(t.db[i] - level));
    d.degrees = std::max(d.degrees, std::fabs(t.phase[i] - offset - slope * t.bins[i]) * 180 / M_PI);
  }
  return d;
}

// The reduced block spread to the full size of `full` as the next start
// installs it, relative to `full`, over the passband: the largest
// deviation of the ratio's level from its mean, and of its phase. The
// shorter response cannot follow a step: the correction's large values on
// the steep flanks beyond the passband leave a ripple that fades over some
// 100 bins, so 1/8 of the bins at each end of the passband are left out,
// and 1/64 on each side of the fit's border, where A joined the fitted
// curve to the measured data.
Deviation reduced_against_full(const SavedCorrection& reduced, const SavedCorrection& full) {
  const int32_t points = full.header.points;
  ui.rx_rf_channels = 1;
  floats_per_bin = 2;
  std::vector<float> spread(2 * static_cast<size_t>(points));
  resample_response_fft(1, reduced.header.reduced_points, reduced.values.data(), full.header.size_log2, points,
                        spread.data());
  int32_t first = points, last = 0;
  for (int32_t f = 0; f < points; f++) {
    if (full.amplitudes[f] != 1) continue;
    first = std::min(first, f);
    last = std::max(last, f);
  }
  std::vector<double> db, phase;
  const int32_t border = static_cast<int32_t>(0.4 * points);
  auto near_border = [&](int32_t f) {
    return std::abs(f - border) <= points / 64 || std::abs(f - (points - 1 - border)) <= points / 64;
  };
  for (int32_t f = first + points / 8; f <= last - points / 8; f++) {
    if (full.amplitudes[f] != 1 || near_border(f)) continue;
    const Complex ratio = Complex(spread[2 * f], spread[2 * f + 1]) / value_at(full, f);
    db.push_back(20 * std::log10(std::abs(ratio)));
    append_unwrapped(phase, std::arg(ratio));
  }
  return {largest_deviation(db, false), largest_deviation(phase, false) * 180 / M_PI, db.size()};
}

class CentreRemovalOnDisplay : public CalibrationOnDisplay {
 protected:
  // The number read with `format` (one %d) from the window's first line
  // that it fits; -1 when none does.
  int32_t number_in(const char* format) {
    for (const std::string& line : text_lines(shot("number"))) {
      int32_t value = -1;
      if (std::sscanf(line.c_str() + line.find_first_not_of(' '), format, &value) == 1) return value;
    }
    return -1;
  }
};

TEST_F(CentreRemovalOnDisplay, CentreDefectIsFittedAwayAndTheCorrectionReduced) {
  make_demo_settings({});
  write_file(run_dir + "adfile", "pulses_iq_centre.raw par_pulses\n");
  start_demo_program();
  ASSERT_TRUE(shows("1=Process first file named in 'adfile'"));
  ASSERT_NO_FATAL_FAILURE(open_calibration_menu("FILTERS NOT CALIBRATED!!"));
  ASSERT_NO_FATAL_FAILURE(calibrate_filter("b"));
  const SavedCorrection measured = read_correction(run_dir + "dsp_ssb_corr");
  ASSERT_FALSE(measured.values.empty());

  // C with the default limits, the fitted curve taken in every stage, S.
  ASSERT_NO_FATAL_FAILURE(open_calibration_menu("I/Q PHASE NOT CALIBRATED!!"));
  keys("c");
  ASSERT_TRUE(shows("C=Continue with current value")) << log();
  // 500 Hz, to a bin.
  EXPECT_NEAR(number_in("%d Hz is excluded from polynomial fit on both"), 500, RATE / measured.header.points);
  shot("limits");
  keys("c");
  const char* stages[] = {"Antisymmetric power (RF)", "Antisymmetric phase (AF)", "Symmetric power (AF)",
                          "Symmetric phase (RF)"};
  for (int32_t stage = 0; stage < 4; stage++) {
    ASSERT_TRUE(shows(stages[stage])) << log();
    shot("fit" + std::to_string(stage + 1));
    keys("a");
  }
  ASSERT_TRUE(shows("Remove center discontinuity results")) << log();
  shot("results");
  keys("s");
  ASSERT_TRUE(shows("1=Process first file named in 'adfile'")) << log();
  const SavedCorrection mended = read_correction(run_dir + "dsp_ssb_corr");
  ASSERT_FALSE(mended.values.empty());
  EXPECT_EQ(mended.header.points, measured.header.points);
  EXPECT_EQ(mended.header.reduced_points, 0);

  // Within 500 Hz of the centre the measured correction carries the notch;
  // the mended one follows the filter's inverse without it.
  const Deviation before = centre_deviation(filter_times_correction(measured), measured.header.points, 500);
  const Deviation after = centre_deviation(filter_times_correction(mended), mended.header.points, 500);
  ASSERT_GT(after.inside, 10u);
  EXPECT_GT(before.degrees, 5);
  EXPECT_LT(after.db, 0.3);
  EXPECT_LT(after.degrees, 3);

  // D: the loss table and its suggestion (with the recording's noise the
  // table keeps above the bound, so the whole size); N and half of it,
  // then Y saving that many points.
  ASSERT_NO_FATAL_FAILURE(open_calibration_menu("I/Q PHASE NOT CALIBRATED!!"));
  keys("d");
  ASSERT_TRUE(shows("Part of pulse energy lost outside range.")) << log();
  ASSERT_TRUE(shows("Save modified calibration function in"));
  const int32_t suggested = number_in("Suggested new size for calibration function %d");
  shot("loss_table");
  EXPECT_GE(suggested, 16);
  EXPECT_LE(suggested, mended.header.points);
  keys("n");
  ASSERT_TRUE(shows("Enter size to save calibration. 0 to skip."));
  keys("5 1 2 Return");
  ASSERT_TRUE(shows("Save modified calibration function in 512 points? (Y/N,F1)")) << log();
  keys("y");
  ASSERT_TRUE(shows("Filter correction function saved in")) << log();
  shot("reduced");
  keys("k");
  ASSERT_TRUE(shows("1=Process first file named in 'adfile'")) << log();
  const SavedCorrection reduced = read_correction(run_dir + "dsp_ssb_corr");
  ASSERT_FALSE(reduced.values.empty());
  EXPECT_EQ(reduced.header.reduced_points, 512);
  EXPECT_EQ(reduced.header.points, mended.header.points);

  // The next start finds the reduced block, and spreads it back to the
  // correction it was made from.
  ASSERT_NO_FATAL_FAILURE(expect_calibrated_mode_then_end("FILTERS NOT CALIBRATED"));
  const Deviation spread = reduced_against_full(reduced, mended);
  ASSERT_GT(spread.inside, 20u);
  EXPECT_LT(spread.db, 0.2);
  EXPECT_LT(spread.degrees, 2);
}

}  // namespace
