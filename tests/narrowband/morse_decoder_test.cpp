// The Morse decoder's parts: the keying-speed estimate from the keying
// spectrum, the run ring with its walk back, the pace of the estimates and
// the reset that puts the baseband readers back in line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "graphs/coherent_graph.h"
#include "narrowband/morse_decoder.h"
#include "narrowband_fixture.h"

namespace {

struct PeakCase {
  const char* name;
  int32_t bins;
  std::vector<std::pair<int32_t, float>> values;  // bin, power; the rest 0
  float peak;
};
void PrintTo(const PeakCase& c, std::ostream* out) { *out << c.name; }

class KeyingSpeed : public ::testing::TestWithParam<PeakCase> {
 protected:
  void TearDown() override {
    cw_keying_spectrum = nullptr;
    cw_spectrum_points = 0;
  }
  void use(int32_t bins, const std::vector<std::pair<int32_t, float>>& values) {
    spectrum_.assign(bins, 0.0f);
    for (const auto& [bin, power] : values) spectrum_[bin] = power;
    cw_keying_spectrum = spectrum_.data();
    cw_spectrum_points = bins;
  }
  std::vector<float> spectrum_;
};

TEST_P(KeyingSpeed, FindsTheMainPeak) {
  const PeakCase& c = GetParam();
  use(c.bins, c.values);
  EXPECT_NEAR(estimate_keying_speed(), c.peak, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Spectra, KeyingSpeed,
    ::testing::Values(
        // Flat: the walk stops at once, the parabola offset is +1.
        PeakCase{"all_zero", 60, {}, 60 / 6 + 4},
        PeakCase{"single_peak", 60, {{20, 1}}, 20},
        // The parabola goes through the amplitudes 0.5, 1, 0.
        PeakCase{"between_bins", 60, {{19, 0.25f}, {20, 1}}, 20 - 1.0f / 6},
        // A falling slope above the start is walked out of before the search.
        PeakCase{"slope", 60, {{12, 12}, {13, 10}, {14, 8}, {15, 1}, {25, 5}}, 25},
        // A peak near twice the main one with more than half its power.
        PeakCase{"stronger_second_harmonic", 200, {{40, 1}, {80, 0.6f}}, 80},
        PeakCase{"half_power_harmonic", 200, {{40, 1}, {80, 0.5f}}, 40},
        // The smallest spectrum the search stays inside.
        PeakCase{"five_bins", 5, {}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A ring of 64 points whose power and threshold follow a key pattern from
// `cw_runs_pos` on: D down, U up, = power equal to the threshold, N power
// not a number.
class Runs : public ::testing::Test {
 protected:
  static constexpr int32_t SIZE = 64;
  void SetUp() override {
    power_.assign(SIZE, 0);
    threshold_.assign(SIZE, 0);
    runs_.assign(SIZE, 0);
    baseb_power = power_.data();
    baseb_threshold = threshold_.data();
    cw_runs = runs_.data();
    baseb_size = SIZE;
    baseb_mask = SIZE - 1;
    baseb_seven_eighths = 7 * SIZE / 8;
  }
  void TearDown() override {
    baseb_power = baseb_threshold = nullptr;
    cw_runs = nullptr;
    cw_keying_spectrum = nullptr;
    cw_spectrum_points = 0;
  }
  void keys(int32_t start, const std::string& pattern) {
    for (size_t i = 0; i < pattern.size(); i++) {
      const int32_t p = (start + static_cast<int32_t>(i)) & baseb_mask;
      threshold_[p] = 2;
      power_[p] = pattern[i] == 'D' ? 4 : pattern[i] == 'U' ? 1 : pattern[i] == '=' ? 2 : std::nanf("");
    }
    cw_runs_pos = start;
    agc_rd = (start + static_cast<int32_t>(pattern.size())) & baseb_mask;
  }
  std::vector<float> power_, threshold_;
  std::vector<int16_t> runs_;
};

struct RunCase {
  const char* name;
  int32_t start, oldest;
  float cwbit;           // the walk stops in key-up runs of 2.5 of these
  int16_t before;        // run value of the point before `start`
  const char* pattern;
  std::vector<int16_t> written;
  int32_t next_start;    // `cw_runs_pos` afterwards
};
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class RunCases : public Runs, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunCases, ExtendAndWalkBack) {
  const RunCase& c = GetParam();
  keys(c.start, c.pattern);
  cw_oldest_pos = c.oldest;
  cwbit_pts = c.cwbit;
  runs_[(c.start - 1) & baseb_mask] = c.before;
  update_cw_runs();
  for (size_t i = 0; i < c.written.size(); i++)
    EXPECT_EQ(runs_[(c.start + i) & baseb_mask], c.written[i]) << "point " << c.start + i;
  EXPECT_EQ(runs_[(c.start + c.written.size()) & baseb_mask], 0) << "past agc_rd";
  EXPECT_EQ(cw_runs_pos, c.next_start);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, RunCases,
    ::testing::Values(
        // Equal power is key up, a power that is not a number key down; the
        // walk goes back one run to a key-up run of two, 2.5 x 0.8 points.
        RunCase{"equal_and_nan", 10, 10, 0.8f, 2, "==N", {-1, -2, 1}, 11},
        // Across the end of the ring; the newest point closes a key-up run
        // of 6 >= 5 points and the next update starts there.
        RunCase{"long_pause_is_final", 60, 60, 2, -1, "DDUUUUUU", {1, 2, -1, -2, -3, -4, -5, -6}, 3},
        // Back over the runs to the point before the reset: the walk ends
        // exactly at the reset's point.
        RunCase{"walk_ends_at_reset", 10, 10, 2, 1, "DDDUUDD", {2, 3, 4, -1, -2, 1, 2}, 10},
        // No new threshold point: the walk starts at the point before.
        RunCase{"nothing_new", 20, 10, 2, -9, "", {}, 19},
        // 16-bit runs wrap to the other sign; the next point starts again.
        RunCase{"run_wraps", 10, 10, 2, 32767, "DD", {-32768, 1}, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// The rings of a Morse set-up, with recognisable values in them.
class Reset : public ::testing::Test {
 protected:
  void SetUp() override {
    StageShape shape;
    shape.morse = 1;
    stages.build(shape);
    mix1_channel_freq[0] = 1000;
    stages.build_baseband();
    ASSERT_EQ(tmverr_code, 0);
    ASSERT_NE(cw_runs, nullptr);
  }
  void TearDown() override { stages.release(); }
  NarrowbandStages stages;
};

TEST_F(Reset, PacesTheEstimatesByTheSpectrumSize) {
  struct Pace {
    int32_t bins, interval;
    float decay;
  };
  // 600 / N spectra take a spectrum's weight to a quarter; an estimate
  // comes about three times within them.
  for (const Pace& c : {Pace{24, 8, std::pow(0.25f, 1 / 25.0f)}, Pace{100, 2, std::pow(0.25f, 1 / 6.0f)},
                        Pace{600, 0, 0.25f}, Pace{601, 0, 0}, Pace{0, 0, 0}}) {
    std::vector<float> spectrum(c.bins, 1.0f);
    float* const rings_own = cw_keying_spectrum;
    const int32_t rings_bins = cw_spectrum_points;
    cw_keying_spectrum = spectrum.data();
    cw_spectrum_points = c.bins;
    cw_spectrum_count = 5;
    reset_cw_decoder();
    cw_keying_spectrum = rings_own;
    cw_spectrum_points = rings_bins;
    EXPECT_EQ(cw_estimate_interval, c.interval) << c.bins << " bins";
    EXPECT_FLOAT_EQ(cw_spectrum_decay, c.decay) << c.bins << " bins";
    EXPECT_EQ(cw_spectrum_count, 0);
    EXPECT_EQ(std::count(spectrum.begin(), spectrum.end(), 0.0f), c.bins);
  }
}

TEST_F(Reset, PutsTheReadersInLineWithTheWritePosition) {
  const int32_t w = 10;
  baseb_write_index = w;
  cg_scope_position = w;
  std::fill(cw_runs, cw_runs + baseb_size, 5);
  std::fill(baseb_power, baseb_power + baseb_size, 1.0f);
  std::fill(baseb_block_peak, baseb_block_peak + baseb_block_count, 1.0f);
  std::fill(baseb_block_power, baseb_block_power + baseb_block_count, 1.0f);
  std::fill(cg_picture, cg_picture + cg_picture_side * cg_picture_side, 1.0f);
  rxda_write_pos = 4000;
  rx_output_channels = 1;
  rx_output_bytes = 2;
  output_baseband_ratio = 4;
  cg_average_count = 5;
  cg_level_avg_sum = 3;
  reset_cw_decoder();
  // The span from the oscilloscope's oldest point (by the width and the new
  // columns its reset set) wraps round the start of the ring.
  const int32_t start = (w - cg_scope_lag + cg_scope_new_columns - cg_scope_width) & baseb_mask;
  ASSERT_GT(start, w);

  const int16_t cleared = static_cast<int16_t>(-static_cast<int32_t>(baseb_bw_points));
  for (int32_t j = 0; j < baseb_size; j++) {
    const bool in_span = ((j - start) & baseb_mask) < ((w - start) & baseb_mask);
    ASSERT_EQ(cw_runs[j], in_span ? cleared : 5) << j;
    ASSERT_EQ(baseb_power[j], in_span ? 0 : 1) << j;
  }
  for (int32_t position : {agc_rd, cw_runs_pos, cw_oldest_pos, cg_scope_position, smeter_baseb_rd, cw_region_start})
    EXPECT_EQ(position, w);
  EXPECT_EQ(baseb_points_made, 2.0f);
  // 4000 bytes of 2-byte frames, 4 frames a point.
  EXPECT_EQ(da_baseb_pos, static_cast<float>((w - 500 + baseb_size - 2) & baseb_mask));
  const int32_t index = 2 * w / baseb_fft_size;
  EXPECT_EQ(baseb_block_index, index);
  for (int32_t k = 1; k <= cg_average_blocks + 1; k++) {
    const int32_t b = (index - k) & baseb_block_mask;
    const float left = k <= cg_average_blocks ? 0.0f : 1.0f;
    EXPECT_EQ(baseb_block_peak[b], left) << k << " back";
    EXPECT_EQ(baseb_block_power[b], left) << k << " back";
  }
  EXPECT_EQ(std::count(cg_picture, cg_picture + cg_picture_side * cg_picture_side, 0.0f),
            cg_picture_side * cg_picture_side);
  EXPECT_EQ(cg_average_count, 0);
  EXPECT_EQ(cg_level_avg_sum, 0);
}

// The estimate every K spectra: below K nothing changes; from K on the
// element length follows from the peak and the count starts again; without
// bins enough for the search the element length stays.
TEST_F(Runs, AnEstimateEveryIntervalOfSpectra) {
  struct Step {
    int32_t bins, count;
    float cwbit;
    int32_t count_after;
  };
  std::vector<float> spectrum(60, 0.0f);
  spectrum[20] = 1;
  cw_keying_spectrum = spectrum.data();
  cw_estimate_interval = 3;
  const int32_t kept_size = baseb_fft_size;
  baseb_fft_size = 256;
  for (const Step& s : {Step{60, 2, 7, 2}, Step{60, 3, 256 * 0.5f / 20, 0}, Step{4, 4, 7, 0}}) {
    cw_spectrum_points = s.bins;
    cw_spectrum_count = s.count;
    cwbit_pts = 7;
    keys(30, "");
    cw_oldest_pos = 0;
    runs_[29] = -20;
    run_cw_decoder();
    EXPECT_FLOAT_EQ(cwbit_pts, s.cwbit) << s.bins << " bins, " << s.count << " spectra";
    EXPECT_EQ(cw_spectrum_count, s.count_after);
    // The run update ran with the estimate only.
    EXPECT_EQ(cw_runs_pos, s.count_after == 0 ? 29 : 30);
  }
  baseb_fft_size = kept_size;
}

// A set-up whose rings did not fit goes on to the narrowband restart.
TEST(ResetWithoutRings, LeavesEverythingAlone) {
  void* const kept = baseb_memory;
  baseb_memory = nullptr;
  cg_picture = nullptr;
  cg_picture_side = 8;
  cw_runs_pos = 3;
  baseb_write_index = 7;
  reset_cw_decoder();
  EXPECT_EQ(cw_runs_pos, 3);
  baseb_memory = kept;
}

}  // namespace
