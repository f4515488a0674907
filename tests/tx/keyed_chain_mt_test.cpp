// The keyed transmitter from microphone to TX output on the fake wave
// backend: a tone keying PARIS becomes a carrier with the same elements,
// soft edges and a clean spectrum.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <vector>

#include "support.h"
#include "tx/tx_buffers.h"
#include "tx_fixture.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_tables.h"

#if defined(__SANITIZE_ADDRESS__)
// Fresh memory full of garbage: a ring the set-up does not clear shows up
// in what the transmitter sends.
extern "C" const char* __asan_default_options() { return "max_malloc_fill_size=100000000:malloc_fill_byte=190"; }
#endif

namespace {

constexpr int32_t RATE = 48000;
constexpr double DOT = 1.2 / 25;  // s, 25 WPM
constexpr double LEAD = 0.6;      // s of silence before the word
// Low enough that the level of a group of 8 samples dips below 1.0 at the
// sine's peaks: the key must hold through those single dips.
constexpr double KEYING_TONE = 800;

// PARIS in dot units: on, off, on, off, ...
const std::vector<int32_t> paris = {1, 1, 3, 1, 3, 1, 1, 3, 1, 1, 3, 3, 1, 1, 3, 1, 1, 3,
                                    1, 1, 1, 3, 1, 1, 1, 1, 1, 7};

bool tone_on(double t) {
  double at = LEAD;
  for (size_t k = 0; k < paris.size(); k++) {
    if (t < at + paris[k] * DOT) return k % 2 == 0 && t >= at;
    at += paris[k] * DOT;
  }
  return false;
}

int16_t paris_tone(int64_t n) {
  const double t = static_cast<double>(n) / RATE;
  return tone_on(t) ? static_cast<int16_t>(20000 * std::sin(2 * M_PI * KEYING_TONE * t)) : 0;
}

std::vector<float> envelope(const TxPlayed& p) {
  std::vector<float> e(p.i.size());
  for (size_t n = 0; n < e.size(); n++) e[n] = std::hypot(p.i[n], p.q[n]);
  return e;
}

// Where the envelope crosses `level`, upward and downward, by linear
// interpolation, in samples.
std::vector<double> crossings(const std::vector<float>& e, float level) {
  std::vector<double> at;
  for (size_t n = 1; n < e.size(); n++)
    if ((e[n - 1] < level) != (e[n] < level)) at.push_back(n - 1 + (level - e[n - 1]) / (e[n] - e[n - 1]));
  return at;
}

struct KeyedChain : ::testing::Test {
  std::string dir = make_test_scratch_dir();
};

TEST_F(KeyedChain, ParisAtTwentyFiveWordsAMinute) {
  TxRun run;
  run.mic = paris_tone;
  run.seconds = 4.5;
  const TxPlayed played = run_transmitter(run, dir);
  const std::vector<float> e = envelope(played);
  ASSERT_GT(e.size(), 4 * RATE);
  const std::vector<double> half = crossings(e, 0.5f);
  // The elements of PARIS, each as long as the tone was, within 1 ms.
  std::vector<double> elements;
  for (size_t k = 0; k < paris.size(); k += 2) elements.push_back(paris[k] * DOT);
  ASSERT_EQ(half.size(), 2 * elements.size());
  for (size_t k = 0; k < elements.size(); k++)
    EXPECT_NEAR((half[2 * k + 1] - half[2 * k]) / RATE, elements[k], 0.001) << "element " << k;
  // Nothing but silence before the first edge.
  const size_t first = static_cast<size_t>(half[0]) - RATE / 50;
  for (size_t n = 0; n < first; n++) ASSERT_EQ(e[n], 0.0f) << n;
  // 10 to 90 % of the first rise.
  const double low = crossings(e, 0.1f)[0], high = crossings(e, 0.9f)[0];
  EXPECT_NEAR((high - low) / RATE * 1000, 2.7, 0.15) << "ms";
  // The carrier turns by "Carrier freq" per second, in the mixer's sense.
  std::complex<double> turn = 0;
  for (size_t n = static_cast<size_t>(half[2]) + 600; n < half[3] - 600; n++)
    turn += std::complex<double>(played.i[n + 1], played.q[n + 1]) * std::conj(std::complex<double>(played.i[n], played.q[n]));
  EXPECT_NEAR(std::arg(turn) * RATE / (2 * M_PI), -1500, 1);
  EXPECT_TRUE(played.keyed_seen && played.unkeyed_seen) << "the receiver sees the key go down and up";

  // The spectrum over the word: everything beyond 500 Hz from the carrier,
  // the pilot near half the rate and its keying aside, lies 80 dB below
  // the total.
  constexpr int32_t N = 65536, LOG_N = 16;
  std::vector<float> data(2 * N);
  const size_t start = static_cast<size_t>(half[0]) - 4000;
  ASSERT_LT(start + 2 * N, e.size() + N);
  for (int32_t n = 0; n < N; n++) {
    const double x = 2 * M_PI * n / N;
    const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    const size_t at = start + n < e.size() ? start + n : 0;
    data[2 * n] = static_cast<float>(w * played.i[at]);
    data[2 * n + 1] = static_cast<float>(w * played.q[at]);
  }
  std::vector<SinCos> table(N / 2);
  std::vector<uint16_t> bitrev(N);
  make_fft_tables(BITREV_PLAIN, LOG_N, N, table.data(), bitrev.data());
  fft_radix2_dif_fwd(N, LOG_N, data.data(), table.data(), bitrev.data(), 0);
  double total = 0, beyond = 0;
  for (int32_t k = 0; k < N; k++) {
    const double f = (k < N / 2 ? k : k - N) * static_cast<double>(RATE) / N;
    const double p = double{data[2 * k]} * data[2 * k] + double{data[2 * k + 1]} * data[2 * k + 1];
    total += p;
    if (std::abs(f + 1500) > 500 && std::abs(f) < 20000) beyond += p;
  }
  EXPECT_LT(10 * std::log10(beyond / total), -80);
}

TEST_F(KeyedChain, AttenuationLowersTheCarrier) {
  TxRun run;
  run.mic = [](int64_t n) {
    return n > RATE / 2 ? static_cast<int16_t>(20000 * std::sin(2 * M_PI * KEYING_TONE * n / RATE)) : int16_t{0};
  };
  run.seconds = 1.5;
  run.level_db = 20;
  run.adjust = [] { ui.tx_pilot_tone_db = 140; };
  const std::vector<float> e = envelope(run_transmitter(run, dir));
  float top = 0;
  for (float v : e) top = std::max(top, v);
  EXPECT_NEAR(20 * std::log10(top), -20, 0.1);
}

// A TX output that stops taking blocks for a second: the keyer waits, and
// the carrier goes on after it without a stale or unwritten sample; a stop
// while the output stalls ends the threads.
TEST_F(KeyedChain, StalledOutputWaitsAndResumesClean) {
  const auto steady_tone = [](int64_t n) {
    return n > RATE / 4 ? static_cast<int16_t>(20000 * std::sin(2 * M_PI * KEYING_TONE * n / RATE)) : int16_t{0};
  };
  for (const bool resume : {true, false}) {
    TxRun run;
    run.mic = steady_tone;
    run.seconds = 2.5;
    run.adjust = [] { ui.tx_pilot_tone_db = 140; };
    auto stalled_at = std::chrono::steady_clock::time_point{};
    bool resumed = false;
    run.while_playing = [&](size_t frames) {
      const auto now = std::chrono::steady_clock::now();
      if (stalled_at == std::chrono::steady_clock::time_point{} && frames > RATE) {
        platform::fake_wave_stall(0, true);
        stalled_at = now;
      } else if (stalled_at != std::chrono::steady_clock::time_point{} && !resumed && now - stalled_at > std::chrono::seconds(1)) {
        if (!resume) return true;
        platform::fake_wave_stall(0, false);
        resumed = true;
      }
      return false;
    };
    const std::vector<float> e = envelope(run_transmitter(run, dir));
    if (!resume) continue;
    ASSERT_TRUE(resumed);
    ASSERT_GT(e.size(), 2 * RATE);
    const size_t on = static_cast<size_t>(crossings(e, 0.999f)[0]) + 10;
    for (size_t n = on; n < e.size(); n++) ASSERT_NEAR(e[n], 1.0f, 2e-3) << n;
  }
}

}  // namespace
