// The I/Q balance calibration: the image measurement, the update from the
// measurements, the segment form and the save keys.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "calibration_fixture.h"
#include "frame/fonts.h"
#include "frame/screen_support.h"
#include "screen_reading.h"
#include "support.h"
#include "wideband/calibration_files.h"
#include "wideband/calibration_menu.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft_tables.h"
#include "wideband/iq_calibration.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

using Complex = std::complex<double>;

// An I/Q receiver whose Q branch has another gain, a phase error and a
// small delay (in samples), so that the image varies over the band.
struct Imbalance {
  double gain;
  double phase;
  double delay;
};

const Imbalance typical{1.05, 3 * M_PI / 180, 0.02};

// Frequency (radians per sample) of bin f: the band's centre is bin N/2.
double bin_frequency(double f) { return 2 * M_PI * (f - fft1_size / 2) / fft1_size; }

// The tone's part at its own bin and the image's part at the mirror bin.
struct TonePair {
  Complex signal;
  Complex image;
};

TonePair tone_through(const Imbalance& r, double f) {
  const double theta = r.phase + bin_frequency(f) * r.delay;
  return {(1.0 + r.gain * std::polar(1.0, theta)) / 2.0, (1.0 - r.gain * std::polar(1.0, -theta)) / 2.0};
}

// A tone at bin f after the correction of the fft1 transforms.
TonePair corrected(const float* corr, const TonePair& x, int32_t f) {
  const int32_t n = fft1_size;
  const int32_t g = n - f;
  auto c = [&](int32_t k) { return Complex(corr[k * floats_per_bin], corr[k * floats_per_bin + 1]); };
  if (f < n / 2) return {x.signal - c(g) * std::conj(x.image), x.image - std::conj(c(f) * x.signal)};
  // The pair of bins seen from the lower bin: the image lies at g < N/2.
  return {x.signal - std::conj(c(g) * x.image), x.image - c(f) * std::conj(x.signal)};
}

// The corrected image relative to the corrected signal, in dB.
double image_db(const float* corr, const TonePair& x, int32_t f) {
  const TonePair y = corrected(corr, x, f);
  return 20 * std::log10(std::abs(y.image) / std::abs(y.signal));
}

// One transform of a tone at bin f (leaking into two bins at each side)
// as the thread sees it: power and phase of every bin.
std::vector<float> tone_bins(const TonePair& x, int32_t f, int32_t channels = 1) {
  const int32_t n = fft1_size;
  std::vector<float> bins(static_cast<size_t>(n) * 2 * channels);
  for (int32_t k = 0; k < n; k++)
    for (int32_t c = 0; c < channels; c++) bins[(k * channels + c) * 2] = 1e-12f;
  const double weights[] = {0.2, 0.6, 1, 0.6, 0.2};
  for (int32_t i = -2; i <= 2; i++) {
    const Complex w = std::polar(weights[i + 2], 0.3 * i);
    const Complex at_signal = x.signal * w;
    const Complex at_image = x.image * std::conj(w);
    for (int32_t c = 0; c < channels; c++) {
      float* s = &bins[((f + i) * channels + c) * 2];
      float* m = &bins[((n - f - i) * channels + c) * 2];
      s[0] = static_cast<float>(std::norm(at_signal));
      s[1] = static_cast<float>(std::arg(at_signal));
      m[0] = static_cast<float>(std::norm(at_image));
      m[1] = static_cast<float>(std::arg(at_image));
    }
  }
  return bins;
}

class IqCalibration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_calibration_chain(IQ_DATA, 1));
    clear_iq_corr();
    iq_corr_segments = 32;
    std::fill(iq_segment_status, iq_segment_status + IQ_SEGMENT_ENTRIES, 0);
    iq_display_columns = 512;
  }
  void TearDown() override {
    end_calibration_chain();
  }
  InScratchDir scratch;
  // The generator dwelling `dwell` bins above the centre of every segment
  // for the 15 measurements, seen through the correction in force.
  void collect(const Imbalance& r, int32_t dwell = 3) {
    const int32_t per_segment = fft1_size / iq_corr_segments;
    for (int32_t s = 1; s < iq_corr_segments; s++) {
      const int32_t f = s * per_segment + dwell;
      const std::vector<float> bins = tone_bins(corrected(fft1_iq_corr, tone_through(r, f), f), f);
      for (int32_t i = 0; i < IQ_MEASUREMENTS; i++) {
        IqMeasurement m;
        ASSERT_TRUE(measure_iq_image(bins.data(), 0, f, m)) << f;
        file_iq_measurement(&m);
      }
    }
  }
  void update() {
    type_keys("X");
    ASSERT_TRUE(returns_in_time([] { calibrate_iq_from_spur(); }));
  }
  // The weakest rejection over the band outside the middle segment and the
  // outermost segment at each end.
  double worst_image_db(const Imbalance& r, const float* corr) {
    const int32_t per_segment = fft1_size / iq_corr_segments;
    double worst = -1000;
    for (int32_t f = per_segment + per_segment / 2; f < fft1_size - per_segment - per_segment / 2; f += 7) {
      if (std::abs(f - fft1_size / 2) < per_segment) continue;
      worst = std::max(worst, image_db(corr, tone_through(r, f), f));
    }
    return worst;
  }
  TmverrRecorder errors;
};

TEST_F(IqCalibration, MeasurementGivesTheImageRatioAndPhase) {
  const int32_t f = fft1_size / 4 + 5;
  const TonePair x = tone_through(typical, f);
  const std::vector<float> bins = tone_bins(x, f);
  IqMeasurement m;
  ASSERT_TRUE(measure_iq_image(bins.data(), 0, f, m));
  EXPECT_NEAR(m.centre, f, 1e-3);
  EXPECT_NEAR(m.ratio, std::abs(x.image) / std::abs(x.signal), 1e-5);
  EXPECT_NEAR(m.phase, std::arg(x.signal * x.image), 1e-4);
}

// Bin 0 has no mirror inside the transform: a generator at the lowest bins
// must not make the image sum read past the end (ASan sees it).
TEST_F(IqCalibration, LowestBinsHaveNoImageOutsideTheTransform) {
  for (int32_t peak : {0, 1, 2, 3}) {
    std::vector<float> bins(static_cast<size_t>(fft1_size) * 2, 1e-12f);
    for (int32_t k = 0; k <= 4; k++) bins[2 * k] = 1;
    IqMeasurement m;
    measure_iq_image(bins.data(), 0, peak, m);
  }
}

TEST_F(IqCalibration, DriftingSignalIsNotMeasured) {
  const int32_t f = fft1_size / 4;
  std::vector<float> bins = tone_bins(tone_through(typical, f), f);
  bins[2 * (f + 4)] = 0.05f;
  IqMeasurement m;
  EXPECT_FALSE(measure_iq_image(bins.data(), 0, f, m));
  EXPECT_LT(m.ratio, 0);
}

TEST_F(IqCalibration, UpdateRejectsTheImageOverTheBand) {
  collect(typical);
  for (int32_t s = 1; s < iq_corr_segments; s++) EXPECT_EQ(iq_segment_status[s], IQ_MEASUREMENTS) << s;
  const double before = worst_image_db(typical, fft1_iq_corr);
  update();
  // Uncorrected, the image lies 24 to 32 dB below the signal.
  EXPECT_GT(before, -26);
  EXPECT_LT(worst_image_db(typical, fft1_iq_corr), -50);
  EXPECT_EQ(corr_flags & 2, 2);
  EXPECT_EQ(iq_corr_ram_state, 0);
}

TEST_F(IqCalibration, GeneratorAtTheCentreDoesNotReachTheCorrection) {
  collect(typical);
  // A generator at the centre sees itself as its image: ratio 1.
  const int32_t mid = iq_corr_segments / 2;
  iq_segment_status[mid] = 0;
  std::vector<float> bins(static_cast<size_t>(fft1_size) * 2, 1e-12f);
  for (int32_t k = -2; k <= 2; k++) bins[2 * (fft1_size / 2 + k)] = 1;
  for (int32_t i = 0; i < IQ_MEASUREMENTS; i++) {
    IqMeasurement m;
    ASSERT_TRUE(measure_iq_image(bins.data(), 0, fft1_size / 2, m));
    EXPECT_NEAR(m.ratio, 1, 1e-6);
    file_iq_measurement(&m);
  }
  EXPECT_EQ(iq_segment_status[mid], IQ_MEASUREMENTS);
  update();
  EXPECT_LT(worst_image_db(typical, fft1_iq_corr), -50);
}

TEST_F(IqCalibration, UpdateWithoutCompleteSegmentsChangesNothing) {
  iq_segment_status[3] = 14;
  update();
  drain_keys();
  for (int32_t i = 0; i < 2 * fft1_size; i++) ASSERT_EQ(fft1_iq_corr[i], 0) << i;
  EXPECT_EQ(iq_corr_ram_state, 1);
}

TEST_F(IqCalibration, SegmentFormRoundTrip) {
  // A smooth correction survives the conversion to 4S lags and back.
  const int32_t n = fft1_size;
  std::vector<float> values(2 * static_cast<size_t>(n));
  for (int32_t k = 0; k < n; k++) {
    const double a = 2 * M_PI * k / n;
    values[2 * k] = static_cast<float>(0.02 + 0.01 * std::cos(a));
    values[2 * k + 1] = static_cast<float>(-0.015 + 0.005 * std::sin(2 * a));
  }
  iq_corr_segments_to_time(values.data());
  std::vector<float> back(2 * static_cast<size_t>(n));
  spread_iq_corr_segments(back.data(), cal_work, cal_fft1_sincos, cal_fft1_bitrev);
  // The outermost segments are cross-faded into each other.
  for (int32_t k = n / iq_corr_segments; k < n - n / iq_corr_segments; k++) {
    ASSERT_NEAR(back[2 * k], values[2 * k], 2e-4) << k;
    ASSERT_NEAR(back[2 * k + 1], values[2 * k + 1], 2e-4) << k;
  }
}

// The table in memory steps at the centre and at the band edges, where the
// lower half's conjugate meets the upper half; the file's form must not
// smear those steps into the band.
TEST_F(IqCalibration, SavedCorrectionRejectsAsWellAfterLoading) {
  struct Case {
    const char* what;
    Imbalance imbalance;
    int32_t updates;
  };
  const Case cases[] = {
      {"typical", typical, 1},
      {"typical, a second update", typical, 2},
      {"larger errors", {0.9, -6 * M_PI / 180, -0.05}, 1},
  };
  for (const Case& c : cases) {
    clear_iq_corr();
    for (int32_t u = 0; u < c.updates; u++) {
      std::fill(iq_segment_status, iq_segment_status + IQ_SEGMENT_ENTRIES, 0);
      collect(c.imbalance);
      update();
    }
    const std::vector<float> in_ram(fft1_iq_corr, fft1_iq_corr + 2 * fft1_size);
    std::filesystem::remove("dsp_ssb_iqcorr");
    save_iq_corr();
    ASSERT_TRUE(std::filesystem::exists("dsp_ssb_iqcorr")) << c.what;
    EXPECT_EQ(iq_corr_ram_state, -1) << c.what;
    clear_iq_corr();
    float* segments = iq_corr_segment_data;
    load_iq_corr();
    iq_corr_segment_data = segments;
    EXPECT_EQ(corr_flags & 2, 2) << c.what;
    const double ram = worst_image_db(c.imbalance, in_ram.data());
    const double loaded = worst_image_db(c.imbalance, fft1_iq_corr);
    EXPECT_LT(ram, -50) << c.what;
    EXPECT_NEAR(loaded, ram, 1) << c.what;
  }
  EXPECT_TRUE(recorded_errors().empty());
}

std::string screen_lines() { return joined_lines(text_lines(frame_buffer_picture())); }

TEST_F(IqCalibration, SaveAsksOrRefusesByWhatIsInMemory) {
  struct Case {
    const char* what;
    int32_t ram_state;
    const char* keys;
    const char* shown;
    bool written;
  };
  const Case cases[] = {
      {"nothing new", -1, "X", "Nothing to write to disk.", false},
      {"cleared, N", 1, "QN", "Do you really want to write cleared data", false},
      {"cleared, Y", 1, "Y", "use as I/Q balancing (Y/N)", true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("dsp_ssb_iqcorr");
    iq_corr_ram_state = c.ram_state;
    type_keys(c.keys);
    ASSERT_TRUE(returns_in_time([] { save_iq_corr(); })) << c.what;
    EXPECT_NE(screen_lines().find(c.shown), std::string::npos) << c.what;
    EXPECT_EQ(std::filesystem::exists("dsp_ssb_iqcorr"), c.written) << c.what;
    drain_keys();
  }
  // Right after an update S writes at once; a second S has nothing new.
  collect(typical);
  update();
  std::filesystem::remove("dsp_ssb_iqcorr");
  ASSERT_TRUE(returns_in_time([] { save_iq_corr(); }));
  EXPECT_TRUE(std::filesystem::exists("dsp_ssb_iqcorr"));
  type_keys("X");
  ASSERT_TRUE(returns_in_time([] { save_iq_corr(); }));
  EXPECT_NE(screen_lines().find("Nothing to write to disk."), std::string::npos);
}

TEST_F(IqCalibration, SegmentCountStaysWithinItsLimits) {
  struct Case {
    int32_t segments;
    int32_t expected;
  };
  for (const Case& c : {Case{512, 256}, Case{4, 8}, Case{64, 64}}) {
    EXPECT_EQ(limited_iq_segments(c.segments), std::min(c.expected, fft1_size / 4)) << c.segments;
  }
  const int32_t size = fft1_size;
  fft1_size = 512;
  EXPECT_EQ(limited_iq_segments(512), 128);
  fft1_size = size;
}

}  // namespace

// Two RF channels that see the generator in different segments file
// nothing.
TEST(IqCalibrationTwoChannels, ChannelsThatDifferAreNotFiled) {
  ASSERT_TRUE(make_calibration_chain(IQ_DATA | TWO_CHANNELS, 2));
  iq_corr_segments = 32;
  std::fill(iq_segment_status, iq_segment_status + IQ_SEGMENT_ENTRIES, 0);
  const float per_segment = static_cast<float>(fft1_size) / iq_corr_segments;
  IqMeasurement apart[2] = {{5 * per_segment, 0.03f, 0.5f}, {6 * per_segment, 0.03f, 0.5f}};
  file_iq_measurement(apart);
  EXPECT_EQ(iq_segment_status[5] + iq_segment_status[6], 0);
  IqMeasurement together[2] = {{5 * per_segment, 0.03f, 0.5f}, {5 * per_segment + 1, 0.04f, 0.6f}};
  file_iq_measurement(together);
  EXPECT_EQ(iq_segment_status[5], 1);
  end_calibration_chain();
}

// The stored form of a table that steps at the centre and at the band edges,
// as the conjugated lower half makes it, spread back: each RF channel follows
// its table over the bins where the correction is used.
TEST(IqCalibrationTwoChannels, StoredFormFollowsASteppedTable) {
  ASSERT_TRUE(make_calibration_chain(IQ_DATA | TWO_CHANNELS, 2));
  iq_corr_segments = 32;
  const int32_t n = fft1_size;
  std::vector<float> table(static_cast<size_t>(n) * floats_per_bin);
  for (int32_t k = 0; k < n; k++) {
    for (int32_t c = 0; c < 2; c++) {
      const double x = static_cast<double>(k - n / 2) / n;
      const Complex m(0.02 + 0.01 * std::cos(3 * x) * (c + 1), 0.03 - (0.04 + c * 0.03) * x);
      const Complex v = k < n / 2 ? std::conj(m) : m;
      table[k * floats_per_bin + 2 * c] = static_cast<float>(v.real());
      table[k * floats_per_bin + 2 * c + 1] = static_cast<float>(v.imag());
    }
  }
  iq_corr_to_stored_form(table.data());
  std::vector<float> back(table.size());
  spread_iq_corr_segments(back.data(), cal_work, cal_fft1_sincos, cal_fft1_bitrev);
  const int32_t per_segment = n / iq_corr_segments;
  double worst = 0;
  for (int32_t k = per_segment + per_segment / 2; k < n - per_segment - per_segment / 2; k++) {
    if (std::abs(k - n / 2) < per_segment) continue;
    for (int32_t i = 0; i < floats_per_bin; i++)
      worst = std::max(worst, std::abs(double{back[k * floats_per_bin + i]} - table[k * floats_per_bin + i]));
  }
  EXPECT_LT(worst, 1e-4);
  end_calibration_chain();
}
