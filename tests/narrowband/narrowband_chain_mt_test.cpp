// The receive chain from the synthetic input to the detector output: a
// carrier picked in the wide spectrum comes out as the audio its mode
// makes of it.
#include <gtest/gtest.h>

#include <cmath>

#include "receive_chain.h"
#include "wideband/fft_kernels.h"

namespace {

class NarrowbandChain : public ::testing::Test {
 protected:
  void TearDown() override { chain.release(); }

  // Runs until the output has taken `seconds` of baseband after its start.
  std::vector<std::complex<float>> listen(double seconds) {
    EXPECT_TRUE(eventually([&] { return narrowband_state == NB_RUNNING; }, 10000)) << "state " << narrowband_state;
    // The set-up's values are read once the state tells they are made.
    const int64_t wanted = static_cast<int64_t>(seconds * baseband_sampling_speed);
    EXPECT_TRUE(eventually([&] { return chain.output().points_taken >= wanted; }, 20000));
    chain.stop();
    std::lock_guard<std::mutex> lock(chain.output().mutex);
    return chain.output().taken;
  }

  ReceiveChain chain;
};

// The strongest frequency of a sequence at `rate`, refined between bins.
double peak_frequency(const std::vector<std::complex<double>>& x, double rate, bool real_signal) {
  int32_t n = 1;
  while (2 * n <= static_cast<int32_t>(x.size())) n *= 2;
  std::vector<float> z(2 * n);
  for (int32_t i = 0; i < n; i++) {
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
    const auto v = x[x.size() - n + i];
    z[2 * i] = static_cast<float>(w * v.real());
    z[2 * i + 1] = static_cast<float>(w * v.imag());
  }
  std::vector<SinCos> table(n / 2);
  std::vector<uint16_t> bitrev(n);
  int32_t bits = 0;
  while ((1 << bits) < n) bits++;
  make_fft_tables(0, bits, n, table.data(), bitrev.data());
  fft_radix2_dif_fwd(n, bits, z.data(), table.data(), bitrev.data(), 0);
  auto power = [&](int32_t k) {
    k &= n - 1;
    return double{z[2 * k]} * z[2 * k] + double{z[2 * k + 1]} * z[2 * k + 1];
  };
  int32_t best = 1;
  const int32_t last = real_signal ? n / 2 : n;
  for (int32_t k = 1; k < last; k++)
    if (power(k) > power(best)) best = k;
  const double a = power(best - 1), b = power(best), c = power(best + 1);
  const double offset = 0.5 * (a - c) / (a - 2 * b + c);
  double bin = best + offset;
  if (!real_signal && bin > n / 2) bin -= n;
  return bin * rate / n;
}

// What the RX output makes of one detector channel with the BFO P turning
// at the baseband rate: Re(P) y1 + Im(P) y0, the imaginary part of P x,
// whose tone lies below half that rate here.
std::vector<std::complex<double>> with_bfo(const std::vector<std::complex<float>>& y, double bfo, double rate) {
  std::vector<std::complex<double>> out;
  for (size_t n = 0; n < y.size(); n++) {
    const double a = 2 * M_PI * bfo * static_cast<double>(n) / rate;
    out.emplace_back(std::cos(a) * y[n].imag() + std::sin(a) * y[n].real(), 0);
  }
  return out;
}

std::vector<std::complex<double>> real_parts(const std::vector<std::complex<float>>& y) {
  std::vector<std::complex<double>> out;
  for (const auto& v : y) out.emplace_back(v.real(), 0);
  return out;
}

// The input's spectrum starts half the input rate below the centre.
double source_frequency(double input_hz) { return input_hz + 0.5 * ui.rx_ad_speed; }

TEST_F(NarrowbandChain, CwCarrierBecomesTheBfoTone) {
  chain.build(MODE_CW);
  SyntheticSignal signal;
  signal.tones = {{3000, 4000}};
  signal.noise_rms = 5;
  chain.start(signal);
  ReceiveChain::pick(source_frequency(3000));
  const auto y = listen(2.0);
  ASSERT_GT(y.size(), 2000u);
  EXPECT_EQ(chain.output().starts, 1);
  EXPECT_EQ(tmverr_code, 0);
  ASSERT_GT(baseband_sampling_speed, 2 * bg_par.bfo_freq);
  const double f = peak_frequency(with_bfo(y, bg_par.bfo_freq, baseband_sampling_speed), baseband_sampling_speed, true);
  EXPECT_NEAR(f, bg_par.bfo_freq, fft3_bin_hz);
}

TEST_F(NarrowbandChain, AmCarrierGivesItsModulation) {
  chain.build(MODE_AM);
  SyntheticSignal signal;
  signal.tones = {{-3000, 4000}, {-2000, 1000}, {-4000, 1000}};
  signal.noise_rms = 5;
  chain.start(signal);
  ReceiveChain::pick(source_frequency(-3000));
  const auto y = listen(2.0);
  ASSERT_GT(y.size(), 2000u);
  EXPECT_EQ(tmverr_code, 0);
  const double f = peak_frequency(real_parts(y), baseband_sampling_speed, true);
  EXPECT_NEAR(f, 1000, fft3_bin_hz);
}

// An upper sideband with a 1 kHz tone, picked at its carrier plus the BFO
// (the middle of the passband): the BFO turns it back into 1 kHz.
TEST_F(NarrowbandChain, SsbGivesItsAudio) {
  chain.build(MODE_SSB);
  SyntheticSignal signal;
  const double carrier = 6000;
  signal.tones = {{carrier + 1000, 3000}};
  signal.noise_rms = 5;
  chain.start(signal);
  ReceiveChain::pick(source_frequency(carrier + bg_par.bfo_freq));
  const auto y = listen(2.0);
  ASSERT_GT(y.size(), 2000u);
  EXPECT_EQ(tmverr_code, 0);
  ASSERT_GT(baseband_sampling_speed, 2 * 1000);
  const double f = peak_frequency(with_bfo(y, bg_par.bfo_freq, baseband_sampling_speed), baseband_sampling_speed, true);
  EXPECT_NEAR(f, 1000, fft3_bin_hz);
}

}  // namespace
