// The AFC on stored spectra: acquisition of a line in noise over frequency
// and drift, its tracking, holding on noise, the choice between two peaks,
// mode 0, the ends of the spectrum and the fatal errors.
#include <gtest/gtest.h>

#include "afc_fixture.h"
#include "graphs/screen_thread.h"
#include "narrowband/afc.h"

namespace {

constexpr int32_t HOLD = 1, FIRST_TRACK = 2, TRACKING = 3, FIXED = 1000;

class Afc : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_global_state();
    for (auto& r : screen_request) r = 0;
  }

  // The spectra of `count` transforms, the readers behind the newest and
  // channel 0 picked at `hz`.
  void prepare(const AfcSourceShape& shape, const std::vector<SpectrumLine>& lines, double hz,
               int32_t count = 40, const AfcSettings& settings = {}) {
    spectra.build(shape, settings);
    spectra.add_transforms(count, lines);
    spectra.place_readers(afc_delay_transforms + 1);
    mix1_channel_freq[0] = static_cast<float>(hz);
  }

  float track(int32_t back = 1) const { return spectra.ring(afc_freq_ring, 0, spectra.newest_index() - back); }
  int32_t mix1_read() const { return spectra.shape().second_fft ? mix1_fft2_slot.load() : mix1_fft1_slot.load(); }
  float bin_hz() const { return spectra.shape().hz_per_bin; }

  TmverrRecorder recorder;
  AfcSpectra spectra;
};

// 3000 Hz per minute at 0.1 s per transform and 10 Hz per bin.
constexpr double MAX_DRIFT_BINS = 3000.0 / 60 * 0.1 / 10;

struct SourceCase {
  const char* name;
  AfcSourceShape shape;
  int32_t adapt;  // pg "adapt": 0 searches in the power matrices
};

const SourceCase sources[] = {
    {"fft2 float, 1 RF", {true, false, 1}, 1},
    {"fft1, 1 RF", {false, false, 1}, 1},
    {"fft2 16-bit, 2 RF", {true, true, 2}, 1},
    {"fft2 16-bit, 2 RF, power matrix", {true, true, 2}, 0},
    {"fft1, 2 RF, power matrix", {false, false, 2}, 0},
};

TEST_F(Afc, AcquiresAndTracksALineOverEverySourceAndDrift) {
  for (const SourceCase& source : sources) {
    for (const double drift : {0.0, MAX_DRIFT_BINS, -MAX_DRIFT_BINS}) {
      SCOPED_TRACE(std::string(source.name) + ", drift " + std::to_string(drift));
      const SpectrumLine line{400.3, drift, 60};
      prepare(source.shape, {line}, -1);
      pg_current.adapt = source.adapt;
      const int32_t newest = spectra.newest_index();
      // Picked beside the line, well inside the lock range.
      mix1_channel_freq[0] = static_cast<float>(spectra.line_hz(line, newest - 1) + 230);
      const int32_t markers = screen_request[SCREQ_AFC_MARKER];
      update_afc();
      ASSERT_EQ(mix1_channel_afc_state[0], FIRST_TRACK);
      // The frequency where the search integrated over, the middle of the
      // fit window, and the drift.
      const int32_t middle = newest - 1 - ag_par.fit_points / 2;
      EXPECT_NEAR(track(newest - middle), spectra.line_hz(line, middle), 0.5 * bin_hz());
      EXPECT_NEAR(2 * afc_step_ring[newest], drift * bin_hz(), afc_drift_step * bin_hz());
      EXPECT_EQ(mix1_afc_freq[0], 0.5f * (track(newest - mix1_read()) + track(newest - mix1_read() + 1)));
      EXPECT_EQ(screen_request[SCREQ_AFC_MARKER] - markers, source.shape.second_fft ? 1 : 0);

      // Tracking: mix1 mixes at the line's frequency; the graph shows the
      // fit over the fit window only.
      float worst = 0;
      for (int32_t step = 0; step < 60; step++) {
        spectra.step({line});
        const int32_t m = mix1_read();
        worst = std::max(worst, std::fabs(spectra.ring(afc_freq_ring, 0, m) - static_cast<float>(spectra.line_hz(line, m))));
      }
      EXPECT_EQ(mix1_channel_afc_state[0], TRACKING);
      EXPECT_EQ(afc_marker_colour, 10);
      EXPECT_LT(worst, bin_hz());
      EXPECT_EQ(std::count_if(ag_fit_trace, ag_fit_trace + afc_transform_mask + 1, [](float v) { return v >= 0; }),
                ag_par.fit_points);
      EXPECT_EQ(recorded_errors(), std::vector<int32_t>{});
    }
  }
}

// With nothing in the lock range the channel stays where it was picked.
TEST_F(Afc, NoiseAloneHoldsAtThePickedFrequency) {
  AfcSettings strict;
  strict.min_sn = 3;
  const double picked = 4003;
  prepare({}, {}, picked, 40, strict);
  update_afc();
  ASSERT_EQ(mix1_channel_afc_state[0], HOLD);
  for (int32_t back = 0; back < mix1_source_transforms; back++) ASSERT_NEAR(track(back), picked, 1e-3);
  EXPECT_NEAR(mix1_afc_freq[0], picked, 1e-3);
  EXPECT_EQ(mix1_channel_bin[0], static_cast<int32_t>(picked / bin_hz() + 0.5));
  spectra.step({});
  EXPECT_EQ(mix1_channel_afc_state[0], HOLD);
  EXPECT_NEAR(track(0), picked, 1e-3);
  EXPECT_EQ(afc_marker_colour, 14);
}

// Of two peaks of about the same height a narrow one (a spur) loses to a
// wide one (a signal), whichever is the higher.
TEST_F(Afc, TheWidePeakWinsOverASimilarNarrowOne) {
  struct Case {
    double narrow_power, wide_power;
  };
  for (const Case c : {Case{12, 10}, Case{10, 12}}) {
    SCOPED_TRACE(c.narrow_power);
    const SpectrumLine narrow{380, 0, c.narrow_power, 0.3};
    const SpectrumLine wide{420, 0, c.wide_power, 3};
    prepare({}, {narrow, wide}, 4000);
    update_afc();
    ASSERT_EQ(mix1_channel_afc_state[0], FIRST_TRACK);
    EXPECT_NEAR(track(), 4200, bin_hz());
  }
}

TEST_F(Afc, ModeZeroFixesOnlyTheFirstChannelInUse) {
  AfcSourceShape shape;
  shape.channels = 3;
  prepare(shape, {SpectrumLine{300}}, -1);
  mix1_channel_freq[1] = 3000;
  mix1_channel_freq[2] = 6000;
  ag_par.mode = 0;
  for (int32_t call = 0; call < 2; call++) update_afc();
  EXPECT_EQ(mix1_channel_afc_state[1], FIXED);
  EXPECT_EQ(mix1_channel_afc_state[2], 0);
  for (int32_t i = 0; i < mix1_source_transforms; i++) {
    ASSERT_EQ(spectra.ring(afc_freq_ring, 1, i), 3000);
    ASSERT_EQ(spectra.ring(afc_freq_ring, 2, i), -1);
  }
  EXPECT_EQ(afc_marker_colour, 14);
  // AFC on again: the fixed channel acquires anew from where it was.
  ag_par.mode = 2;
  update_afc();
  EXPECT_EQ(mix1_channel_afc_state[1], 0);
  EXPECT_EQ(mix1_channel_freq[1], 3000);
}

// Lines at both ends of the spectrum, acquired there (the drift lines reach
// past the ends) or drifting into them while tracked (the measuring windows
// reach past them): nothing outside the spectrum is read.
TEST_F(Afc, ChannelsAtTheSpectrumEndsReadNothingOutsideIt) {
  constexpr int32_t S = 1024, N = 64;
  struct Case {
    const char* name;
    SpectrumLine line;
    int32_t acquire_after;
  };
  const Case cases[] = {
      {"low end, acquired", {7.2}, N + 10},
      {"high end, acquired", {S - 8.2}, N + 10},
      {"drifting into the low end", {18, -0.25}, N - 30},
      {"drifting into the high end", {S - 19, 0.25}, N - 30},
  };
  for (const SourceCase& source : {sources[0], sources[4]}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(source.name) + ", " + c.name);
      AfcSourceShape shape = source.shape;
      shape.size = S;
      shape.slots = N;
      spectra.build(shape, {});
      pg_current.adapt = source.adapt;
      spectra.add_transforms(c.acquire_after, {c.line});
      spectra.place_readers(afc_delay_transforms + 1);
      mix1_channel_freq[0] = static_cast<float>(spectra.line_hz(c.line, spectra.newest_index() - 1));
      update_afc();
      EXPECT_EQ(mix1_channel_afc_state[0], FIRST_TRACK);
      for (int32_t step = 0; step < 40; step++) spectra.step({c.line});
      EXPECT_EQ(mix1_channel_afc_state[0], TRACKING);
      const int32_t m = mix1_read();
      const float expected = std::clamp(static_cast<float>(spectra.line_hz(c.line, m)), mix1_lowest_freq, mix1_highest_freq);
      EXPECT_NEAR(spectra.ring(afc_freq_ring, 0, m), expected, 2 * bin_hz());
      EXPECT_EQ(recorded_errors(), std::vector<int32_t>{});
    }
  }
}

TEST_F(Afc, FaultsStopTheRunWithTheirErrors) {
  struct Case {
    int32_t state;
    bool overflowing_peaks;
    int32_t error;
  };
  // An unknown state; a measurement at a transform without a frequency;
  // peaks whose fit the solver cannot take.
  for (const Case c : {Case{7, false, 889962}, Case{FIRST_TRACK, false, 889955}, Case{FIRST_TRACK, true, 32330}}) {
    SCOPED_TRACE(c.error);
    prepare({}, {SpectrumLine{400}}, 4000);
    const TmverrRecorder fresh;
    mix1_channel_afc_state[0] = c.state;
    if (c.overflowing_peaks) {
      const int32_t b = spectra.newest_index() - afc_avg_half;
      for (int32_t k = 1; k <= ag_par.fit_points; k++) {
        const int32_t i = (b - k + mix1_source_transforms) % mix1_source_transforms;
        afc_navg_ring[i] = static_cast<int16_t>(afc_avgnum);
        afc_sig_ring[i] = 3e38f;
        afc_noise_ring[i] = 1;
        afc_peak_ring[i] = static_cast<float>(4000 + k);
      }
      std::fill(afc_freq_ring, afc_freq_ring + mix1_source_transforms, 4000.0f);
    }
    update_afc();
    // Each measurement without a frequency reports it.
    const auto errors = recorded_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(std::count(errors.begin(), errors.end(), c.error), static_cast<int64_t>(errors.size()));
  }
}

}  // namespace
