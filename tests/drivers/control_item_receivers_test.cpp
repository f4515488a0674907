// The numbers of the control-item receivers: the SDR-14's filter design,
// decimation scales, gain codes and tuning words, the settings checks, and
// the network receivers' rates, gain codes and frequency limits.
#include <gtest/gtest.h>

#include <cmath>

#include "drivers/cloudiq.h"
#include "drivers/netafedri.h"
#include "drivers/sdr14.h"
#include "drivers/sdrip.h"
#include "frame/par_files.h"
#include "frame/threads.h"

namespace {

// The filter designed again in double precision with plain cosine sums in
// place of the FFT (the sequences are real and symmetric): the same steps,
// computed another way.
std::vector<double> reference_rcf(int32_t m_cic2, int32_t m_cic5, int32_t m_rcf) {
  // Half the total decimation, at most 256: 10, 10 and 4 give 200, while 10, 10 and 7 give 350 and
  // are cut to 256.
  const int32_t taps = std::min(m_rcf * m_cic5 * m_cic2 / 2, 256);
  // The exponential is practically 1, so g is about 0.5 / sqrt(taps), or 0.0354 for 200 taps. It
  // is rounded to single precision before use.
  const double g = static_cast<float>(0.5 * std::sqrt(std::exp(0.0000004768380676978268) / taps));
  // For a real sequence with x[n] = x[256 - n] the sine terms cancel, so this sum is the whole
  // transform. Input without that symmetry would give a wrong result. The remainder by 256 keeps
  // the angle within one turn.
  auto cosine_sum = [](const std::vector<double>& x, double scale) {
    std::vector<double> y(256);
    for (int32_t k = 0; k < 256; k++) {
      double sum = 0;
      for (int32_t n = 0; n < 256; n++) sum += x[n] * std::cos(2 * M_PI * ((k * n) % 256) / 256);
      y[k] = sum * scale;
    }
    return y;
  };
  std::vector<double> a(256, 0);
  a[0] = 1;
  // A Gaussian mirrored about index 0; element 128, its own mirror image, stays 0.
  for (int32_t k = 1; k < 128; k++) a[k] = a[256 - k] = std::exp(-(k * g) * (k * g));
  std::vector<double> b = cosine_sum(a, 1.0 / 256);
  for (double& v : b)
    if (std::fabs(v) < 1e-6) v = 0;
  // j becomes the first index where the transformed Gaussian has fallen to 0.3162 of its peak. For
  // 200 taps the ratio is about 0.34 at 3 and 0.15 at 4, so j is 4.
  int32_t j = 0;
  for (int32_t n = 1; n < 256; n++)
    if (b[n] <= 0.3162 * b[0]) {
      j = n;
      break;
    }
  // Half the width of the running sum below. The division is an integer one: RCF 4 with j = 4
  // gives 32 - 4 = 28, and RCF 7 starts from 18. Without the lower limit of 0, a large RCF would
  // leave the inner loop nothing to add.
  const int32_t w = std::max(0, static_cast<int32_t>(128 / m_rcf - j));
  std::vector<double> d(256, 0);
  // Index 128 stands for the centre here, hence the rotation by 128 on reading and storing. The
  // bounds keep k within 0 to 255: with w = 28, i runs from 28 to 227 and each sum has 57 terms.
  for (int32_t i = w; i <= 255 - w; i++) {
    double sum = 0;
    for (int32_t k = i - w; k <= i + w; k++) sum += b[(k + 128) % 256];
    d[(i + 128) % 256] = sum;
  }
  // The loop above covers one place more on one side of the centre than on the other: with w = 28
  // it fills d[156] but not its mirror d[100]. Averaging the pairs restores the symmetry that
  // cosine_sum needs.
  for (int32_t k = 1; k < 128; k++) d[k] = d[256 - k] = 0.5 * (d[k] + d[256 - k]);
  std::vector<double> e = cosine_sum(d, 1);
  // The largest coefficient becomes 524287, which is 2^19 - 1; the rotation below moves it from
  // index 0 to 128.
  const double scale = 524287 / e[0];
  std::vector<double> c(256);
  for (int32_t i = 0; i < 256; i++) c[i] = e[(i + 128) % 256] * scale;
  return c;
}

TEST(Sdr14Filter, CoefficientsAgreeWithAnIndependentDesign) {
  struct Case {
    int32_t cic2, cic5, rcf, taps;
  };
  for (const Case& c : {Case{10, 10, 4, 200}, Case{10, 10, 7, 256}, Case{2, 5, 10, 50}, Case{16, 32, 2, 256}}) {
    SCOPED_TRACE(testing::Message() << c.cic2 << "/" << c.cic5 << "/" << c.rcf);
    int32_t coefficients[256];
    EXPECT_EQ(design_sdr14_rcf(c.cic2, c.cic5, c.rcf, coefficients), c.taps);
    const std::vector<double> reference = reference_rcf(c.cic2, c.cic5, c.rcf);
    EXPECT_EQ(coefficients[128], 524287);
    // The design yields integers while the reference keeps its fractions, so a difference of one
    // step is allowed, with a little for rounding.
    for (int32_t i = 0; i < 256; i++) ASSERT_LE(std::fabs(coefficients[i] - reference[i]), 1.01) << "register " << i;
    // Register 0 would pair with 256, beyond the array, so the comparison stops at 127.
    for (int32_t i = 1; i < 128; i++) ASSERT_EQ(coefficients[128 - i], coefficients[128 + i]) << "symmetric at " << i;
  }
}

TEST(Sdr14Filter, SettingsWithoutWidthTakeTheNarrowestSum) {
  // CIC2 2, CIC5 2 and RCF 19 or more leave a negative width.
  for (int32_t rcf : {19, 32}) {
    int32_t coefficients[256];
    design_sdr14_rcf(2, 2, rcf, coefficients);
    EXPECT_EQ(coefficients[128], 524287) << rcf;
    const std::vector<double> reference = reference_rcf(2, 2, rcf);
    for (int32_t i = 0; i < 256; i++) ASSERT_LE(std::fabs(coefficients[i] - reference[i]), 1.01) << i;
  }
}

TEST(Sdr14Numbers, DecimationScalesGainCodesAndTuning) {
  struct Scale {
    int32_t m, cic2, cic5;
  };
  for (const Scale& s : {Scale{2, 1, 1}, Scale{3, 1, 1}, Scale{10, 5, 12}, Scale{16, 6, 16}, Scale{32, 6, 20}}) {
    EXPECT_EQ(sdr14_cic2_scale(s.m), s.cic2) << s.m;
    EXPECT_EQ(sdr14_cic5_scale(s.m), s.cic5) << s.m;
  }
  struct Gain {
    int32_t gain, threshold, code;
  };
  // The plain codes fit 127 scaled by the gain in dB: -6 gives 63.7, rounded to 64, and -19 gives
  // 14. At -20, where the threshold of 20 is reached, the code has bit 7 set.
  for (const Gain& g : {Gain{-6, 20, 64}, Gain{-20, 20, 0xA8}, Gain{0, 20, 127}, Gain{-19, 20, 14}})
    EXPECT_EQ(sdriq_gain_code(g.gain, g.threshold), g.code) << g.gain;
  // 50 MHz folds to 16.66666666 MHz with the nominal clock; 10 MHz stays
  // (single precision: a few Hz).
  EXPECT_NEAR(sdr14_frequency_word(50, 66.66666666, nullptr), 16666666.66, 2);
  EXPECT_NEAR(sdr14_frequency_word(10, 66.66666666, nullptr), 10000000, 1);
  // 80 MHz lies above the clock and comes out as the difference, 80 - 66.66666666.
  EXPECT_NEAR(sdr14_frequency_word(80, 66.66666666, nullptr), 13333333.34, 4);
}

TEST(Sdr14Settings, DecimationsOutsideTheirRangesAreRefused) {
  struct Case {
    int32_t index, value;
    bool ok;
  };
  const Case cases[] = {{SDR14_M_CIC2, 10, true}, {SDR14_M_CIC2, 0, false}, {SDR14_M_CIC2, 1, false},
                        {SDR14_M_CIC2, 17, false}, {SDR14_M_CIC5, 32, true}, {SDR14_M_CIC5, 33, false},
                        {SDR14_M_RCF, 0, false},  {SDR14_M_RCF, 2, true},   {SDR14_OL_RCF, 7, true},
                        {SDR14_OL_RCF, 8, false}, {SDR14_OL_RCF, -1, false}, {SDR14_CHECK_KEY, 1, false}};
  for (const Case& c : cases) {
    // A valid set, built afresh for each case, so a refusal comes from the one value replaced
    // below.
    int32_t p[SDR14_PAR_COUNT] = {10, 10, 4, 0, 0, 0, 0, 0, 0, 0, 0, 3380201};
    p[c.index] = c.value;
    EXPECT_EQ(check_sdr14_parms(p), c.ok) << c.index << " = " << c.value;
  }
}

TEST(NetafedriNumbers, GainCodesRateSnappingAndMaximumRate) {
  // The expected codes fit 8 * ((gain + 10) / 3) + 4 in integer arithmetic: 5 gives 8 * 5 + 4 =
  // 44, and 35 and 36 share 124.
  for (auto [gain, code] : {std::pair{35, 124}, {-10, 4}, {-7, 12}, {36, 124}, {5, 44}})
    EXPECT_EQ(netafedri_gain_code(gain), code) << gain;
  // The rate becomes the clock over a whole number: 80000000 / 260000 is 307.7, and dividing by
  // 308 gives 259740. A clock of 100000 is below the entered rate and comes back undivided.
  struct Snap {
    int64_t clock;
    int32_t entered, rate;
  };
  // Without an A/D clock, or one far below the rate, nothing divides by 0.
  for (const Snap& s : {Snap{80000000, 250000, 250000}, Snap{80000000, 260000, 259740}, Snap{0, 250000, 250000},
                        Snap{100000, 250000, 100000}})
    EXPECT_EQ(snap_netafedri_rate(s.clock, s.entered), s.rate) << s.clock << " " << s.entered;
  uint8_t answer[80] = {0x0C, 0x00, 0x02, 0x1C, 0x40, 0x0D, 0x03, 0x00};
  EXPECT_EQ(netafedri_max_rate(answer), 1333333);
  // With 0x3F here the result matches the bytes from index 4 on, low byte first: 0x030D40 is
  // 200000. With 0x1C the same bytes did not count.
  answer[3] = 0x3F;
  EXPECT_EQ(netafedri_max_rate(answer), 200000);
}

TEST(NetworkReceiverSettings, ChecksAndRates) {
  // The changes below build on one another: the dividend of 4 refused with 24 bits passes once the
  // format is 16.
  int32_t sdrip[SDRIP_PAR_COUNT] = {127, 0, 0, 1, 127, 0, 0, 1, 50000, -1, 100, 24, 0, 0, 0, 0, 0, 0, 409};
  EXPECT_TRUE(check_sdrip_parms(sdrip, nullptr));
  sdrip[SDRIP_DIVIDEND] = 4;  // 2000000 Hz: 16-bit only
  EXPECT_FALSE(check_sdrip_parms(sdrip, nullptr));
  sdrip[SDRIP_FORMAT] = 16;
  EXPECT_TRUE(check_sdrip_parms(sdrip, nullptr));
  sdrip[SDRIP_DIVIDEND] = 0;
  EXPECT_FALSE(check_sdrip_parms(sdrip, nullptr));
  int32_t cloudiq[CLOUDIQ_PAR_COUNT] = {127, 0, 0, 1, 50000, 100, 24, 0, 0, 0, 0, 0, 0, 60409};
  EXPECT_TRUE(check_cloudiq_parms(cloudiq));
  // The rates fit 30720000 over the dividend: 100 gives 307200 and 25 gives 1228800. 25 is also
  // the lowest dividend accepted, as 24 shows.
  EXPECT_EQ(static_cast<int32_t>(cloudiq_rate(cloudiq, 1)), 307200);
  cloudiq[CLOUDIQ_DIVIDEND] = 25;
  EXPECT_EQ(static_cast<int32_t>(cloudiq_rate(cloudiq, 1)), 1228800);
  cloudiq[CLOUDIQ_DIVIDEND] = 24;
  EXPECT_FALSE(check_cloudiq_parms(cloudiq));
  int32_t afedri[NETAFEDRI_PAR_COUNT] = {127, 0, 0, 1, 50005, 250000, 16, 0, 0, 1, 1, 1, 409352};
  EXPECT_TRUE(check_netafedri_parms(afedri));
  afedri[NETAFEDRI_CHANNELS] = 2;  // not with multistream
  EXPECT_FALSE(check_netafedri_parms(afedri));
}

TEST(NetworkReceiverSettings, CentreFrequenciesOutsideTheLimitBecome7_05) {
  clear_global_state();
  // -1 means no connection; 0 would be a valid descriptor.
  sdrip_par[SDRIP_PORT2] = -1;
  sdrip_socket[0] = sdrip_socket[1] = -1;
  cloudiq_socket = -1;
  sdr_sampling_clock = 1;
  struct Case {
    void (*set)();
    double mhz, result;
  };
  const Case cases[] = {{set_sdrip_frequency, 39.9, 39.9},
                        {set_sdrip_frequency, 40.0, 7.05},
                        {set_sdrip_frequency, -1, 7.05},
                        {set_cloudiq_frequency, 50, 50},
                        {set_cloudiq_frequency, 61.44, 7.05}};
  // The limits themselves are already outside: 40.0 and 61.44 are replaced, as is a negative
  // frequency. Accepted values are left untouched, so exact comparison holds.
  for (const Case& c : cases) {
    fg_par.center_freq = c.mhz;
    c.set();
    EXPECT_EQ(fg_par.center_freq, c.result) << c.mhz;
  }
}

}  // namespace
