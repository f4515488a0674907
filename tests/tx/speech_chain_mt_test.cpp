// The speech processor from microphone to TX output on the fake wave
// backend: single tones, two tones, speech-like sound and silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "support.h"
#include "tx/speech.h"
#include "tx/tx_buffers.h"
#include "tx_fixture.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_tables.h"

namespace {

constexpr int32_t RATE = 48000;
constexpr int32_t N = 32768, LOG_N = 15;

// Power spectrum of I + jQ over N frames from `start`, Blackman-Harris
// window; bin k is k x RATE / N Hz, negative frequencies above N / 2.
std::vector<double> spectrum(const TxPlayed& p, size_t start) {
  std::vector<float> data(2 * N);
  for (int32_t n = 0; n < N; n++) {
    const double x = 2 * M_PI * n / N;
    const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    data[2 * n] = static_cast<float>(w * p.i[start + n]);
    data[2 * n + 1] = static_cast<float>(w * p.q[start + n]);
  }
  std::vector<SinCos> table(N / 2);
  std::vector<uint16_t> bitrev(N);
  make_fft_tables(BITREV_PLAIN, LOG_N, N, table.data(), bitrev.data());
  fft_radix2_dif_fwd(N, LOG_N, data.data(), table.data(), bitrev.data(), 0);
  std::vector<double> power(N);
  for (int32_t k = 0; k < N; k++) power[k] = double{data[2 * k]} * data[2 * k] + double{data[2 * k + 1]} * data[2 * k + 1];
  return power;
}

// Power within 30 Hz of `hz` (negative for the lower side).
double line(const std::vector<double>& power, double hz) {
  const int32_t centre = static_cast<int32_t>(std::lround(hz * N / RATE));
  double sum = 0;
  for (int32_t k = centre - 20; k <= centre + 20; k++) sum += power[(k + N) % N];
  return sum;
}

double db(double ratio) { return 10 * std::log10(ratio); }

std::function<int16_t(int64_t)> tones(std::vector<double> hz, double amplitude) {
  return [hz, amplitude](int64_t n) {
    double v = 0;
    for (double f : hz) v += amplitude * std::sin(2 * M_PI * f * n / RATE);
    return static_cast<int16_t>(v);
  };
}

struct SpeechChain : ::testing::Test {
  std::string dir = make_test_scratch_dir();
  TxRun run;
  void SetUp() override {
    run.rx_mode = MODE_SSB;
    run.seconds = 3;
  }
};

// The mixer turns the band the way it turns the keyed carrier: direction 1
// puts it below zero in I + jQ.
TEST_F(SpeechChain, OneToneIsOneLineOnTheSideOfTheDirection) {
  for (int32_t direction : {1, -1}) {
    run.mic = tones({1000}, 8000);
    run.direction = direction;
    const TxPlayed played = run_transmitter(run, dir);
    ASSERT_GT(played.i.size(), N + RATE);
    const std::vector<double> power = spectrum(played, played.i.size() - N - RATE / 4);
    double total = 0;
    for (double p : power) total += p;
    const double wanted = line(power, -1000.0 * direction), mirror = line(power, 1000.0 * direction);
    EXPECT_GT(db(wanted / total), -0.5) << direction;
    EXPECT_LT(db(mirror / wanted), -40) << direction;
  }
}

TEST_F(SpeechChain, TwoTonesThroughAFlatFilterWithoutClipping) {
  run.mic = tones({1000, 1500}, 4000);
  run.adjust = [] {
    ssbproc.slope = ssbproc.bass = ssbproc.treble = 0;
    ssbproc.rf1_gain = 0;
  };
  const TxPlayed played = run_transmitter(run, dir);
  const std::vector<double> power = spectrum(played, played.i.size() - N - RATE / 4);
  const double a = line(power, -1000), b = line(power, -1500);
  EXPECT_NEAR(db(a / b), 0, 1);
  EXPECT_LT(db(line(power, -500) / a), -30);
  EXPECT_LT(db(line(power, -2000) / a), -30);
}

// Harmonics of 140 Hz under two formants, in syllables of 200 ms.
int16_t speech_like(int64_t n) {
  const double t = static_cast<double>(n) / RATE;
  const double syllable = std::fmod(t, 0.25) < 0.2 ? std::sin(M_PI * std::fmod(t, 0.25) / 0.2) : 0;
  double v = 0;
  for (int32_t h = 1; h * 140 < 3400; h++) {
    const double f = h * 140.0;
    const double formants = 1 / (1 + std::pow((f - 700) / 150, 2)) + 0.5 / (1 + std::pow((f - 1800) / 250, 2));
    v += formants * std::cos(2 * M_PI * f * t + 0.3 * h * h);
  }
  return static_cast<int16_t>(3000 * syllable * v);
}

// The peak (the power that 0.1 % of the samples exceed) and the mean power.
struct Crest {
  double peak, mean;
};
Crest crest(const TxPlayed& p, size_t from) {
  std::vector<double> v;
  double sum = 0;
  for (size_t n = from; n < p.i.size(); n++) {
    v.push_back(double{p.i[n]} * p.i[n] + double{p.q[n]} * p.q[n]);
    sum += v.back();
  }
  const auto at = v.begin() + static_cast<std::ptrdiff_t>(v.size() * 0.999);
  std::nth_element(v.begin(), at, v.end());
  return {*at, sum / static_cast<double>(v.size())};
}

TEST_F(SpeechChain, ClipperDriveLowersThePeakToAverageRatio) {
  run.mic = speech_like;
  run.seconds = 4;
  Crest with[2];
  for (int32_t k = 0; k < 2; k++) {
    const int32_t gain = k == 0 ? 0 : 12;
    run.adjust = [gain] {
      ssbproc.rf1_gain = gain;
      // Drive at which the AGC just holds the syllables' peaks at full
      // scale: weaker, and the RF1 gain raises the peak; stronger, and the
      // AGC has squeezed the syllables before the clipper sees them.
      ssbproc.mic_gain = 68;
    };
    const TxPlayed played = run_transmitter(run, dir);
    with[k] = crest(played, played.i.size() - 2 * RATE);
  }
  // Measured here: 8.3 dB down to 4.0 dB, the peak 0.6 dB higher.
  EXPECT_LT(db(with[1].peak / with[1].mean), db(with[0].peak / with[0].mean) - 4);
  EXPECT_NEAR(db(with[1].peak / with[0].peak), 0, 1);
}

// After the last sound the output goes silent: no pilot is left on it.
TEST_F(SpeechChain, SilenceGivesZeros) {
  run.mic = [](int64_t n) { return n < RATE ? tones({1000}, 8000)(n) : int16_t{0}; };
  run.seconds = 3;
  run.adjust = [] { ssbproc.mic_gain = 30; };
  const TxPlayed played = run_transmitter(run, dir);
  float last = 0;
  for (size_t n = played.i.size() - RATE / 2; n < played.i.size(); n++)
    last = std::max({last, std::abs(played.i[n]), std::abs(played.q[n])});
  EXPECT_EQ(last, 0.0f);
  float sound = 0;
  for (size_t n = 0; n < played.i.size(); n++) sound = std::max(sound, std::abs(played.i[n]));
  EXPECT_GT(sound, 0.3f);
}

// A band of two bins (the lowest frequency above the highest): its edges
// lie outside the transforms' blocks, and nothing may be touched there.
TEST_F(SpeechChain, NarrowestBandStaysInsideItsBlocks) {
  TmverrRecorder recorder;
  run.mic = tones({2900}, 8000);
  run.seconds = 1.5;
  run.adjust = [] {
    ssbproc.lowest_freq = 3000;
    ssbproc.highest_freq = 1000;
  };
  const TxPlayed played = run_transmitter(run, dir);
  EXPECT_EQ(band_lower_end, 0);
  EXPECT_TRUE(recorded_errors().empty());
  for (size_t n = 0; n < played.i.size(); n++) ASSERT_TRUE(std::isfinite(played.i[n]) && std::abs(played.i[n]) < 1.1f);
}

}  // namespace
