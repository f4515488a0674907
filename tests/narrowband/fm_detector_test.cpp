// The FM detector on baseband written by hand: the phase steps of each FM
// mode, the paths from the steps to the output, and the stereo decoder on
// a standard multiplex.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "narrowband/fm_detector.h"
#include "narrowband_fixture.h"

namespace {

struct FmShape {
  bool stereo_rate = false;  // a baseband rate above 105 kHz
  int32_t coherent = 0;
  int32_t fm_mode = 0;
  int32_t fm_factor = 3;
};

class FmDetector : public ::testing::Test {
 protected:
  void build(const FmShape& fm) {
    StageShape shape;
    shape.mode = MODE_FM;
    shape.agc = 0;
    shape.coherent = fm.coherent;
    // The FM rates: about 48 kHz, or above 105 kHz.
    shape.reduction = 2;
    shape.input_rate = fm.stereo_rate ? 4 * 192000 : 192000;
    shape.flat = fm.stereo_rate ? 90000 : 20000;
    stages.build(shape);
    mix1_channel_freq[0] = 1000;
    stages.build_baseband();
    ASSERT_EQ(tmverr_code, 0);
    ASSERT_EQ(fm.stereo_rate, fm_pilot_points != 0);
    bg_par.fm_mode = fm.fm_mode;
    bg_par.fm_factor = fm.fm_factor;
    bg_par.fm_subtract = 0;
    set_up_fm_detector();
    point_ = 0;
    phase_ = carrier_phase_ = 0;
    out_[0].clear();
    out_[1].clear();
  }
  void TearDown() override {
    ui.network_flag = 0;
    stages.release();
  }

  // Blocks of new points of the first signal, whose phase goes on by
  // step(point) from one point to the next, and of the carrier by
  // carrier_step(point), each block run through the detector.
  void run(int32_t blocks, const std::function<double(int64_t)>& step,
           const std::function<double(int64_t)>& carrier_step = [](int64_t) { return 0.0; }) {
    const int32_t n = static_cast<int32_t>(baseb_fft.new_points);
    for (int32_t b = 0; b < blocks; b++) {
      const int32_t w = baseb_write_index;
      for (int32_t i = 0; i < n; i++) {
        const int32_t j = (w + i) & baseb_mask;
        phase_ += step(point_ + i);
        carrier_phase_ += carrier_step(point_ + i);
        put(baseb_raw, j, phase_);
        put(baseb_carrier, j, carrier_phase_);
      }
      run_fm_detector();
      for (int32_t i = 0; i < n; i++)
        for (int32_t c = 0; c < baseb_out_channels; c++) {
          const float* o = baseb_output + 2 * (baseb_out_channels * ((w + i) & baseb_mask) + c);
          out_[c].push_back({o[0], o[1]});
        }
      baseb_write_index = (w + n) & baseb_mask;
      point_ += n;
    }
  }

  static void put(float* ring, int32_t j, double phase) {
    ring[2 * j] = static_cast<float>(std::cos(phase));
    ring[2 * j + 1] = static_cast<float>(std::sin(phase));
  }

  // Steps of a carrier at `step` radians a point with a sine of `hz` and
  // `peak` radians a point of deviation.
  static std::function<double(int64_t)> modulated(double step, double hz, double peak) {
    const double w = 2 * M_PI * hz / baseband_sampling_speed;
    return [=](int64_t p) { return step + peak * std::sin(w * static_cast<double>(p)); };
  }

  // Output component (0 re, 1 im) of channel c from point `from` on.
  std::vector<double> component(int32_t c, int32_t part, size_t from) const {
    std::vector<double> v;
    for (size_t i = from; i < out_[c].size(); i++) v.push_back(out_[c][i][part]);
    return v;
  }

  NarrowbandStages stages;
  int64_t point_ = 0;
  double phase_ = 0;
  double carrier_phase_ = 0;
  std::vector<std::array<float, 2>> out_[2];
};

// The amplitude of the sine or cosine of `hz` in v.
double amplitude(const std::vector<double>& v, double hz) {
  const double w = 2 * M_PI * hz / baseband_sampling_speed;
  cfloat sum = 0;
  for (size_t i = 0; i < v.size(); i++) sum += v[i] * std::polar(1.0, -w * static_cast<double>(i));
  return 2 * std::abs(sum) / static_cast<double>(v.size());
}

double spread(const std::vector<double>& v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return *hi - *lo;
}

// A tone at f gives steps of 2 pi f / r in every FM mode; beyond half the
// rate they wrap to the other side.
TEST_F(FmDetector, ToneGivesItsPhaseStepInEveryMode) {
  struct Case {
    double cycles_per_point;
    double expected;
  };
  const Case cases[] = {{0.05, 0.05}, {-0.2, -0.2}, {0.45, 0.45}, {-0.48, -0.48}, {0.55, -0.45}, {-0.53, 0.47}};
  for (int32_t mode = 0; mode <= 3; mode++) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "FM mode " << mode << ", " << c.cycles_per_point << " cycles a point");
      build({.fm_mode = mode, .fm_factor = 24});
      run(2, [&](int64_t) { return 2 * M_PI * c.cycles_per_point; });
      const std::vector<double> steps = component(0, 0, 64);
      for (double d : steps) ASSERT_NEAR(d, 2 * M_PI * c.expected, 2e-3);
      EXPECT_EQ(component(0, 1, 64), steps);
      stages.release();
    }
  }
}

// Which output each setting gives: the raw steps when the audio filter
// would cut nothing, else the filtered steps; with two channels the second
// carries the carrier's frequency; "FM subtract" 2 keeps the stereo rate
// mono.
TEST_F(FmDetector, OutputPathBySetting) {
  const double carrier = 0.3;
  const double hz = 8000;  // far above the 3 kHz audio filter
  struct Case {
    const char* name;
    FmShape shape;
    int32_t subtract;
    bool filtered;
  };
  const Case cases[] = {
      {"direct", {.fm_factor = 24}, 0, false},
      {"filtered", {.fm_factor = 3}, 0, true},
      {"direct, carrier", {.coherent = 1, .fm_factor = 24}, 0, false},
      {"filtered, carrier", {.coherent = 1, .fm_factor = 3}, 0, true},
      {"mono at the stereo rate", {.stereo_rate = true, .fm_factor = 3}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.shape);
    bg_par.fm_subtract = c.subtract;
    const double r = baseband_sampling_speed;
    const double peak = 0.4 * 2 * M_PI * 8000 / r;
    run(8, modulated(0.1, hz, peak), modulated(carrier, hz, peak));
    const size_t settled = 2 * static_cast<size_t>(fm_audio_fir_taps) + 64;
    const std::vector<double> x = component(0, 0, settled);
    if (c.filtered)
      EXPECT_LT(spread(x), 0.01 * peak);
    else
      EXPECT_NEAR(amplitude(x, hz), peak, 0.01 * peak);
    double mean = 0;
    for (double v : x) mean += v / static_cast<double>(x.size());
    EXPECT_NEAR(mean, 0.1, 0.01 * peak);
    if (c.shape.coherent == 0) {
      ASSERT_EQ(baseb_out_channels, 1);
      EXPECT_EQ(component(0, 1, settled), x);
      continue;
    }
    ASSERT_EQ(baseb_out_channels, 2);
    for (double v : component(0, 1, settled)) ASSERT_EQ(v, 0);
    for (double v : component(1, 1, settled)) ASSERT_EQ(v, 0);
    const std::vector<double> second = component(1, 0, settled);
    double second_mean = 0;
    for (double v : second) second_mean += v / static_cast<double>(second.size());
    EXPECT_NEAR(second_mean, carrier, 0.01 * peak);
    stages.release();
  }
}

// A carrier frequency-modulated with 1 kHz at a high baseband rate: every
// FM mode gives the tone with its harmonics far down, whichever bin of the
// phase-step transform the carrier is in.
TEST_F(FmDetector, ModulatedCarrierGivesItsToneInEveryMode) {
  for (int32_t mode = 0; mode <= 3; mode++) {
    SCOPED_TRACE(::testing::Message() << "FM mode " << mode);
    build({.fm_mode = mode, .fm_factor = 24});
    const double r = baseband_sampling_speed;
    const double peak = 2 * M_PI * 1000 / r;
    run(static_cast<int32_t>(r / baseb_fft.new_points), modulated(2 * M_PI * 300 / r, 1000, peak));
    const std::vector<double> x = component(0, 0, 200);
    EXPECT_NEAR(amplitude(x, 1000), peak, 0.2 * peak);
    EXPECT_GT(20 * std::log10(amplitude(x, 1000) / std::hypot(amplitude(x, 2000), amplitude(x, 3000))), 40);
    stages.release();
  }
}

// The raw baseband leaves over the network: the detector writes nothing.
TEST_F(FmDetector, NothingWrittenWithTheBasebandNetworkOutput) {
  for (int32_t fm_factor : {3, 24}) {
    build({.fm_factor = fm_factor});
    ui.network_flag = 1 << BASEBAND24;
    std::fill(baseb_output, baseb_output + 2 * baseb_size, 7.0f);
    run(2, [](int64_t) { return 0.2; });
    for (int32_t i = 0; i < 2 * baseb_size; i++) ASSERT_EQ(baseb_output[i], 7.0f) << "float " << i;
    ui.network_flag = 0;
    stages.release();
  }
}

// A standard multiplex: the 19 kHz pilot and the 38 kHz subcarrier rise
// through zero together; 1 kHz on the left only, 2.5 kHz on the right only.
TEST_F(FmDetector, StereoSeparatesLeftAndRight) {
  build({.stereo_rate = true, .fm_factor = 15});
  const double r = baseband_sampling_speed;
  const double deviation = 2 * M_PI * 60000 / r;
  auto mux = [=](int64_t p) {
    const double t = static_cast<double>(p) / r;
    const double left = std::sin(2 * M_PI * 1000 * t);
    const double right = std::sin(2 * M_PI * 2500 * t);
    const double pilot = 2 * M_PI * 19000 * t;
    return deviation *
           (0.45 * (left + right) + 0.45 * (left - right) * std::sin(2 * pilot) + 0.1 * std::sin(pilot));
  };
  const int32_t blocks = static_cast<int32_t>(0.3 * r / static_cast<double>(baseb_fft.new_points)) + 1;
  run(blocks, mux);
  // A whole number of both tones' periods after the pilot phase settled.
  const size_t from = static_cast<size_t>(0.1 * r);
  const size_t length = static_cast<size_t>(0.2 * r);
  auto part = [&](int32_t side) {
    std::vector<double> v = component(0, side, from);
    v.resize(length);
    return v;
  };
  const std::vector<double> left = part(0);
  const std::vector<double> right = part(1);
  const double peak = 0.9 * deviation;
  EXPECT_NEAR(amplitude(left, 1000), peak, 0.1 * peak);
  EXPECT_NEAR(amplitude(right, 2500), peak, 0.1 * peak);
  EXPECT_GT(20 * std::log10(amplitude(left, 1000) / amplitude(right, 1000)), 30);
  EXPECT_GT(20 * std::log10(amplitude(right, 2500) / amplitude(left, 2500)), 30);
}

}  // namespace
