// The polarization of two RF channels through the receive chain with its
// threads: the synthetic input's second channel carries the signal with a
// known gain and phase. "Adapt" finds that polarization, "Fixed" keeps
// what is set, and the polarization set decides what reaches the baseband.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "receive_chain.h"

namespace {

constexpr double CARRIER_HZ = 3000;

struct Pol {
  double c1, c2, c3;
};

// The polarization of an input whose second channel is `b` times its
// first, and the one orthogonal to it. The chain's spectra are those of
// the conjugate of the input's I/Q, so the bins of the second channel are
// conj(b) times those of the first.
Pol polarization_of(std::complex<double> b) {
  const double n = std::sqrt(1 + std::norm(b));
  return {1 / n, b.real() / n, -b.imag() / n};
}
Pol orthogonal_to(std::complex<double> b) {
  const double n = std::sqrt(1 + std::norm(b));
  return {std::abs(b) / n, -std::cos(std::arg(b)) / n, std::sin(std::arg(b)) / n};
}

Pol coefficients() {
  const Polarization c = current_polarization();
  return {c.c1, c.c2, c.c3};
}
void set(const Pol& p) {
  set_current_polarization({static_cast<float>(p.c1), static_cast<float>(p.c2), static_cast<float>(p.c3)});
}
double dot(const Pol& p, const Pol& q) { return p.c1 * q.c1 + p.c2 * q.c2 + p.c3 * q.c3; }

class PolarizationChain : public ::testing::Test {
 protected:
  void TearDown() override { chain.release(); }

  // The chain of two RF channels in CW with the polarization record's
  // "adapt" and "avg" and the coefficients `start`, the carrier picked.
  void run(std::complex<double> b, int32_t adapt, int32_t avg, const Pol& start, double noise = 5) {
    chain.build(MODE_CW, 48000, [] { reset_mode_ui(IQ_DATA | TWO_CHANNELS, 2, 48000); });
    ASSERT_EQ(floats_per_bin, 4);
    pg_current.adapt = adapt;
    pg_current.avg = avg;
    set(start);
    SyntheticSignal signal;
    signal.tones = {{CARRIER_HZ, 4000}};
    signal.noise_rms = noise;
    signal.channel2_gain = std::abs(b);
    signal.channel2_phase = std::arg(b);
    chain.start(signal);
    ReceiveChain::pick(CARRIER_HZ + 0.5 * ui.rx_ad_speed);
    ASSERT_TRUE(eventually([] { return narrowband_state == NB_RUNNING; }, 10000)) << "state " << narrowband_state;
  }

  // Lets the chain make `seconds` more of baseband, then stops it.
  void listen(double seconds) {
    const int64_t wanted = chain.output().points_taken + static_cast<int64_t>(seconds * baseband_sampling_speed);
    EXPECT_TRUE(eventually([&] { return chain.output().points_taken >= wanted; }, 30000));
    chain.stop();
  }

  // The mean power of the newest second of filtered baseband.
  static double baseband_power() {
    const int32_t points = static_cast<int32_t>(baseband_sampling_speed);
    const int32_t newest = baseb_write_index;
    double sum = 0;
    for (int32_t i = 1; i <= points; i++) sum += baseb_power[(newest - i + baseb_size) & baseb_mask];
    return sum / points;
  }

  ReceiveChain chain;
};

struct AdaptCase {
  std::complex<double> b;
  int32_t avg;
};

void PrintTo(const AdaptCase& c, std::ostream* os) { *os << "b " << c.b << ", avg " << c.avg; }

// One chain a process at a time: each case runs in its own test.
class PolarizationChainAdapt : public PolarizationChain, public ::testing::WithParamInterface<AdaptCase> {};

TEST_P(PolarizationChainAdapt, FindsThePolarizationOfTheSignal) {
  const AdaptCase& c = GetParam();
  run(c.b, 0, c.avg, {1, 0, 0});
  // An estimate every six baseband calls at most, each moving a 1/avg step.
  Pol p;
  EXPECT_TRUE(eventually(
      [&] {
        p = coefficients();
        return std::abs(dot(p, polarization_of(c.b))) > 0.99;
      },
      30000))
      << p.c1 << " " << p.c2 << " " << p.c3;
  listen(1);
  p = coefficients();
  ASSERT_FALSE(std::isnan(p.c1) || std::isnan(p.c2) || std::isnan(p.c3));
  EXPECT_GT(std::abs(dot(p, polarization_of(c.b))), 0.99) << p.c1 << " " << p.c2 << " " << p.c3;
}

INSTANTIATE_TEST_SUITE_P(GainPhaseAndAveraging, PolarizationChainAdapt,
                         ::testing::Values(AdaptCase{std::polar(0.5, 0.7), 1}, AdaptCase{std::polar(1.5, -2.0), 1},
                                           AdaptCase{std::polar(1.5, -2.0), 10}, AdaptCase{std::polar(0.5, 0.7), 10}),
                         [](const ::testing::TestParamInfo<AdaptCase>& info) {
                           return "gain" + std::to_string(static_cast<int>(10 * std::abs(info.param.b))) + "_avg" +
                                  std::to_string(info.param.avg);
                         });

TEST_F(PolarizationChain, FixedKeepsWhatIsSet) {
  run(std::polar(0.5, 0.7), 1, 1, {0.6, 0.8, 0});
  listen(2);
  const Pol p = coefficients();
  EXPECT_EQ(p.c1, 0.6f);
  EXPECT_EQ(p.c2, 0.8f);
  EXPECT_EQ(p.c3, 0);
}

// Nothing at all in the second channel: the plain polarization stays, no
// NaN.
TEST_F(PolarizationChain, SignalInTheFirstChannelOnlyKeepsThePlainPolarization) {
  run(0, 0, 1, {1, 0, 0}, 0);
  listen(2);
  const Pol p = coefficients();
  EXPECT_EQ(p.c1, 1);
  EXPECT_EQ(p.c2, 0);
  EXPECT_EQ(p.c3, 0);
}

// Set to the orthogonal polarization the carrier leaves the baseband; set
// to its own it comes back.
TEST_F(PolarizationChain, OrthogonalPolarizationRemovesTheCarrier) {
  const std::complex<double> b = std::polar(0.8, 2.2);
  double power[2];
  const Pol settings[2] = {polarization_of(b), orthogonal_to(b)};
  for (int32_t i = 0; i < 2; i++) {
    run(b, 1, 1, settings[i]);
    listen(2);
    power[i] = baseband_power();
    ASSERT_GT(power[i], 0);
    chain.release();
  }
  EXPECT_GT(10 * std::log10(power[0] / power[1]), 20);
}

}  // namespace
