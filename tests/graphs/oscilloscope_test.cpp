// The oscilloscope test screen's signal path: corrected fft1 transforms of a
// tone burst back to amplitude and phase step per sample, and the trigger
// search on the amplitude envelope.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "frame/screen.h"
#include "frame/ui_params.h"
#include "graphs/oscilloscope.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/rx_sizing.h"

namespace {

using cdouble = std::complex<double>;

constexpr int32_t N = 256;
constexpr double RATE = 48000;

// A burst of a complex tone at `hz`, on from `on` up to `off`.
cdouble burst(int32_t t, double hz, int32_t on, int32_t off, double amplitude) {
  if (t < on || t >= off) return 0;
  return std::polar(amplitude, 2 * M_PI * hz * t / RATE);
}

// The fft1 slot of the transform starting at input sample `start`, as the
// first FFT stores I/Q input: sin^2 window, bin b the conjugate of the
// forward transform at frequency index b - N/2.
std::vector<float> fft1_slot(int32_t start, double hz, int32_t on, int32_t off, double amplitude) {
  std::vector<cdouble> x(N);
  for (int32_t n = 0; n < N; n++) {
    const double w = std::pow(std::sin(M_PI * n / N), 2);
    x[n] = w * burst(start + n, hz, on, off, amplitude);
  }
  std::vector<float> slot(2 * N);
  for (int32_t b = 0; b < N; b++) {
    const int32_t k = (b - N / 2 + N) % N;
    cdouble X = 0;
    for (int32_t n = 0; n < N; n++) X += x[n] * std::polar(1.0, -2 * M_PI * k * n / N);
    slot[2 * b] = static_cast<float>(X.real());
    slot[2 * b + 1] = static_cast<float>(-X.imag());
  }
  return slot;
}

class OscilloscopeConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    fft1_size = N;
    floats_per_bin = 2;
    fft1_first_bin = 0;
    fft1_last_bin = N - 1;
    fft1_bandwidth = static_cast<float>(RATE);
    ui.rx_input_mode = IQ_DATA;
    screen_height = 480;
    ring.assign(2 * 4096, -1.0f);
    start_osc_conversion(ring.data(), 4096);
  }
  std::vector<float> ring;
};

TEST_F(OscilloscopeConversion, ToneBurstGivesItsEnvelopeAndFrequency) {
  const double hz = 3000;
  const int32_t on = 1000, off = 2000;
  const double amplitude = 20000;
  const int32_t transforms = 24;
  for (int32_t m = 0; m < transforms; m++) convert_osc_transform(fft1_slot(m * N / 2, hz, on, off, amplitude).data());
  EXPECT_EQ(osc_write_pos, transforms * N / 2);
  // The first FFT's transform is not scaled: the time signal comes back N
  // times as large, under the screen's amplitude factor.
  const double full = 0.2 * 480 / (std::sqrt(double{N}) * 65536) * N * amplitude;
  auto amp = [&](int32_t t) { return ring[2 * t]; };
  auto step = [&](int32_t t) { return ring[2 * t + 1]; };
  for (int32_t t = N / 2; t < transforms * N / 2; t++) {
    SCOPED_TRACE(t);
    if (t < on - 1 || t > off) {
      EXPECT_NEAR(amp(t), 0, full * 1e-3);
    } else if (t > on && t < off - 1) {
      EXPECT_NEAR(amp(t), full, full * 1e-3);
      // The slot holds conjugates: the phase turns backwards, and the
      // screen's frequency is minus the step.
      EXPECT_NEAR(-step(t) * RATE / (2 * M_PI), hz, 1.0);
    }
  }
  EXPECT_LT(amp(on - 1), full / 2);
  EXPECT_GT(amp(on), full / 2) << "the envelope rises at the burst's start";
}

TEST_F(OscilloscopeConversion, SilenceHasNoPhaseStep) {
  for (int32_t m = 0; m < 4; m++) convert_osc_transform(fft1_slot(m * N / 2, 1000, 0, 0, 1).data());
  for (int32_t t = 0; t < 2 * N; t++) {
    EXPECT_EQ(ring[2 * t], 0);
    EXPECT_EQ(ring[2 * t + 1], 0);
  }
}

TEST(OscilloscopeTrigger, EachModeFindsItsEdgeOfThePulse) {
  constexpr int32_t size = 1024;
  constexpr int32_t span = 100;
  // A pulse that rises over 400..409 to 1 at 410 and falls over 600..609;
  // no ramp value equals a threshold.
  auto pulse = [](int32_t p) -> float {
    if (p >= 400 && p < 410) return 0.03f + 0.1f * (p - 400);
    if (p >= 410 && p < 600) return 1.0f;
    if (p >= 600 && p < 610) return 0.97f - 0.1f * (p - 600);
    return 0.0f;
  };
  struct Case {
    const char* name;
    int32_t mode;
    bool signal;
    int32_t trigger;  // before the shift
  };
  // The search covers 200..799 (searched 301, written 901, span 100); the
  // rise modes may walk back to 99, the fall modes on to 800.
  const Case cases[] = {
      {"Low rise", 0, true, 399},   {"Low fall", 1, true, 610},    {"High rise", 2, true, 408},
      {"High fall", 3, true, 602},  {"Low rise, silence", 0, false, 99}, {"Low fall, silence", 1, false, 800},
      {"High rise, silence", 2, false, 99}, {"High fall, silence", 3, false, 800},
  };
  for (int32_t shift : {0, 700}) {
    std::vector<float> ring(2 * size, 0.0f);
    for (int32_t p = 0; p < size; p++) ring[2 * ((p + shift) % size)] = pulse(p);
    std::vector<float> silent(2 * size, 0.0f);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " shifted by " + std::to_string(shift));
      const std::vector<float>& r = c.signal ? ring : silent;
      EXPECT_EQ(find_osc_trigger(r.data(), size - 1, 301 + shift, 901 + shift, span, c.mode),
                (c.trigger + shift) % size);
    }
  }
}

TEST(OscilloscopeTrigger, APulseBeforeTheSearchedRangeIsNotFound) {
  constexpr int32_t size = 1024;
  std::vector<float> ring(2 * size, 0.0f);
  for (int32_t p = 100; p < 150; p++) ring[2 * p] = 1;
  EXPECT_EQ(find_osc_trigger(ring.data(), size - 1, 501, 901, 100, 1), 800);
}

}  // namespace
