// The centre discontinuity removal: the polynomial fit, the limits and
// stage keys, and the correction that S installs and saves.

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
#include "tools/calibration_pulses.h"
#include "wideband/calibration_files.h"
#include "wideband/center_discontinuity.h"
#include "wideband/fft1_corrections.h"
#include "wideband/least_squares.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

using Complex = std::complex<double>;

// A correction made of smooth parts in the distance x from the centre,
// each of the form its fit stage can represent, and optionally a notch and
// a phase jump in the ±500 Hz next to the centre.
struct SmoothCorrection {
  double sym_amplitude(double x) const { return 2 * (1 + 0.2 * x * x); }
  double ratio(double x) const { return 1 + 0.1 * x; }
  double antisym_phase(double x) const { return 0.05 + 0.3 * x; }
  double sym_phase(double x) const { return 0.1 + 0.2 * x * x; }
  // The value of bin j below the centre and of its mirror.
  Complex lower(double x) const {
    return std::polar(sym_amplitude(x) * std::sqrt(ratio(x)), sym_phase(x) + antisym_phase(x));
  }
  Complex upper(double x) const {
    return std::polar(sym_amplitude(x) / std::sqrt(ratio(x)), sym_phase(x) - antisym_phase(x));
  }
};

double position(int32_t j) { return 1 - j / ((fft1_size - 1) * 0.5); }
Complex corr_at(int32_t k) { return {fft1_filter_corr[2 * k], fft1_filter_corr[2 * k + 1]}; }
void set_corr(int32_t k, Complex v) {
  fft1_filter_corr[2 * k] = static_cast<float>(v.real());
  fft1_filter_corr[2 * k + 1] = static_cast<float>(v.imag());
}

class CenterDiscontinuity : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_calibration_chain(IQ_DATA, 1));
    std::fill(fft1_filter_ampl, fft1_filter_ampl + fft1_size, 1.0f);
    filter_corr_file_points = fft1_size;
    filter_corr_file_n = fft1_n;
  }
  void TearDown() override {
    end_calibration_chain();
  }
  InScratchDir scratch;
  // The bins within 500 Hz of the centre.
  int32_t notch_start() const { return static_cast<int32_t>(fft1_size / 2 - 1 - 500 / fft1_hz_per_bin); }
  void install(bool notch) {
    const SmoothCorrection s;
    const int32_t n = fft1_size;
    for (int32_t j = 0; j < n / 2; j++) {
      const double x = position(j);
      const bool in_notch = notch && j > notch_start() + 1;
      const Complex defect = in_notch ? std::polar(0.1, 0.5) : Complex(1);
      set_corr(j, s.lower(x) * defect);
      set_corr(n - 1 - j, s.upper(x) * std::conj(defect));
    }
  }
  int32_t run(const std::string& keys) {
    type_keys(keys);
    int32_t result = -9;
    EXPECT_TRUE(returns_in_time([&] { result = remove_center_discontinuity(); }));
    return result;
  }
  TmverrRecorder errors;
};

TEST_F(CenterDiscontinuity, FitRecoversAPolynomialOfItsKind) {
  struct Case {
    int32_t constant;
    int32_t even;
    float offset;
    int32_t terms;
  };
  fit_start = fft1_size / 4;
  center_limit = fft1_size / 2 - 4;
  lsq_points = center_limit - fit_start;
  std::vector<float> matrix(static_cast<size_t>(fft1_size) * LSQ_MAX_TERMS / 2), rhs(fft1_size);
  lsq_matrix = matrix.data();
  lsq_rhs = rhs.data();
  std::vector<float> weights(fft1_size, 0.5f), fitted(2 * (fft1_size / 2 + 1)), values(fft1_size);
  bin_weight = weights.data();
  fitted_curve = fitted.data();
  for (const Case& c : {Case{0, 0, 1.0f, 3}, Case{1, 0, 0, 5}, Case{1, 1, 0, 6}, Case{1, 1, 0, 3}}) {
    auto truth = [&](int32_t i) {
      const double x = position(i);
      const double base = c.even ? x * x : x;
      return c.offset + (c.constant ? 0.3 : 0) + 0.2 * base - 0.1 * base * x * x;
    };
    for (int32_t i = 0; i < fft1_size / 2; i++) values[2 * i] = static_cast<float>(truth(i));
    lsq_terms = c.terms;
    fit_dc_response(c.constant, c.even, values.data(), c.offset);
    // The fitted curve reaches the centre, which the fit did not see.
    for (int32_t i = 0; i <= fft1_size / 2; i++) ASSERT_NEAR(fitted[2 * i], truth(i), 2e-3) << i << " " << c.terms;
  }
  lsq_matrix = lsq_rhs = nullptr;
  EXPECT_TRUE(recorded_errors().empty());
}

TEST_F(CenterDiscontinuity, NotchedCorrectionComesOutAsThePolynomial) {
  install(true);
  EXPECT_EQ(run("CAAAAS"), 1);
  EXPECT_TRUE(recorded_errors().empty());
  EXPECT_TRUE(std::filesystem::exists("dsp_ssb_corr"));
  const SmoothCorrection s;
  const int32_t n = fft1_size;
  double worst_db = 0;
  for (int32_t j = n / 8; j < n / 2; j++) {
    const double x = position(j);
    const Complex lower = s.lower(x) * std::polar(1.0, -0.05);
    const Complex upper = s.upper(x) * std::polar(1.0, 0.05);
    for (const auto& [got, want] : {std::pair{corr_at(j), lower}, std::pair{corr_at(n - 1 - j), upper}}) {
      worst_db = std::max(worst_db, std::fabs(20 * std::log10(std::abs(got) / std::abs(want))));
      ASSERT_NEAR(std::arg(got / want), 0, 0.01) << j;
    }
  }
  EXPECT_LT(worst_db, 0.1);
}

// The correction a pulse calibration gives through a receiver's filters
// and a direct-conversion centre defect (the AC coupling's notch): after the
// removal, the centre follows the inverse of the filters alone.
TEST_F(CenterDiscontinuity, NotchOfTheAcCouplingIsBridged) {
  const FilterTaps taps = calibration_filter_taps(true);
  const double pole = 1 - 2 * M_PI * 20 / ui.rx_ad_speed;
  auto coupling = [&](double nu) {
    const Complex z = std::polar(1.0, -2 * M_PI * nu);
    return (1.0 - z) / (1.0 - pole * z);
  };
  auto nu_of = [&](int32_t k) { return (k - fft1_size / 2) / static_cast<double>(fft1_size); };
  for (int32_t k = 0; k < fft1_size; k++) {
    const double nu = nu_of(k);
    const Complex response = filter_response(taps, nu) * coupling(nu);
    set_corr(k, std::abs(response) > 1e-6 ? 1.0 / response : Complex(0));
    fft1_filter_ampl[k] = std::abs(nu) < 0.4 ? 1.0f : 0.0f;
  }
  EXPECT_EQ(run("CAAAAS"), 1);
  EXPECT_TRUE(recorded_errors().empty());
  // Relative to the correction outside the excluded region, inside it.
  const int32_t edge = notch_start() - 2;
  const Complex scale = corr_at(edge) * filter_response(taps, nu_of(edge));
  for (int32_t k = edge; k < fft1_size - edge; k++) {
    const Complex r = corr_at(k) * filter_response(taps, nu_of(k)) / scale;
    ASSERT_LT(std::fabs(20 * std::log10(std::abs(r))), 0.3) << k;
    ASSERT_LT(std::fabs(std::arg(r)) * 180 / M_PI, 3) << k;
  }
}

// Keeping the raw data in every stage changes no amplitude; the phases
// move by minus and plus the antisymmetric phase's constant. Going back to
// the limits and fitting again starts from the same data.
TEST_F(CenterDiscontinuity, RawDataKeepsTheAmplitudes) {
  for (const char* keys : {"C0000S", "C00BC0000S", "C000BC0000S"}) {
    install(false);
    std::vector<Complex> before(fft1_size);
    for (int32_t k = 0; k < fft1_size; k++) before[k] = corr_at(k);
    EXPECT_EQ(run(keys), 1) << keys;
    for (int32_t j = 1; j < fft1_size / 2; j++) {
      const int32_t m = fft1_size - 1 - j;
      ASSERT_NEAR(std::abs(corr_at(j)) / std::abs(before[j]), 1, 1e-4) << keys << " " << j;
      ASSERT_NEAR(std::abs(corr_at(m)) / std::abs(before[m]), 1, 1e-4) << keys << " " << j;
      ASSERT_NEAR(std::arg(corr_at(j) / before[j]), -0.05, 1e-3) << keys << " " << j;
      ASSERT_NEAR(std::arg(corr_at(m) / before[m]), 0.05, 1e-3) << keys << " " << j;
    }
  }
  EXPECT_TRUE(recorded_errors().empty());
}

// A centre limit moved next to the start still leaves a range to fit.
TEST_F(CenterDiscontinuity, CentreLimitNextToTheStartLeavesARange) {
  install(false);
  std::fill(fft1_filter_ampl, fft1_filter_ampl + static_cast<int32_t>(0.3 * fft1_size), 0.5f);
  EXPECT_EQ(run("L99999\nCX"), 0);
  EXPECT_TRUE(recorded_errors().empty());
  EXPECT_EQ(center_limit, static_cast<int32_t>(0.31 * fft1_size));
  EXPECT_EQ(center_limit - fit_start, fft1_size / 32);
}

TEST_F(CenterDiscontinuity, StartBeyondTheLimitLeavesOneThirtySecond) {
  install(false);
  EXPECT_EQ(run("R1\nX"), 0);
  EXPECT_EQ(center_limit - fit_start, fft1_size / 32);
}

TEST_F(CenterDiscontinuity, NoFileGivesTheScreenSayingSo) {
  filter_corr_file_points = 0;
  EXPECT_EQ(run("X"), 1);
  const std::string screen = joined_lines(text_lines(frame_buffer_picture()));
  EXPECT_NE(screen.find("There is no calibration function."), std::string::npos);
  EXPECT_NE(screen.find("Run B first for amplitude and phase calibration"), std::string::npos);
}

}  // namespace
