// transform_fft1_block for every row against a double-precision DFT of the
// same timf1 samples, and the steps after the core.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fft1_fixture.h"
#include "fft_reference.h"
#include "frame/ui_params.h"
#include "support.h"

namespace {

// Hashes frame and channel, so the ring filler and expected() get the same value without storing
// it. The factor 4 keeps A/D channels 0 to 3 of a frame apart. The modulus gives -20000 to 20000
// for 16-bit samples and -3000000 to 3000000 for 32-bit ones.
int32_t noise_sample(int64_t frame, int32_t ch, bool dword) {
  uint64_t h = static_cast<uint64_t>(frame * 4 + ch) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  int32_t range = dword ? 3000000 : 20000;
  return static_cast<int32_t>(h % (2 * range + 1)) - range;
}

// The order in a test is signal, prepare(), changes to the globals, run(), then bins() against
// expected(). prepare() resets ui, genparm, the direction and the correction settings through
// setup_fft1, so a change made before it is lost. expected() reads signal, not the ring, so signal
// must still describe what prepare() stored.
class Fft1Transform : public ::testing::Test {
 protected:
  Fft1Setup s;
  int64_t call_frame = 0;  // the frame where the new data of the call begins
  std::function<int32_t(int64_t frame, int32_t ch)> signal;

  void prepare(int32_t row, int32_t channels, int32_t n, bool dword = false, int32_t power = 2) {
    setup_fft1(s, row, channels, n, dword, power);
    // An empty signal means noise, which is why tests assign nullptr before prepare(). The lambda
    // reads s.dword when called, so it follows the sample width of the current setup.
    if (!signal) signal = [this](int64_t f, int32_t ch) { return noise_sample(f, ch, s.dword); };
    // The call's data runs over the end of the ring.
    int64_t ring_frames = static_cast<int64_t>(s.ring.size()) / (s.values_per_frame * s.value_size);
    // Half a transform before the end of the ring: with N = 1024 the last 512 frames lie before
    // the wrap and the rest continue at its start, where put_sample masks the position.
    call_frame = ring_frames - s.size() / 2;
    // The two transforms of frames before call_frame cover the overlap that first_frame() goes
    // back, at most N frames, and the few more that a sample shift needs.
    for (int64_t f = call_frame - 2 * s.size(); f < call_frame + 8 * s.size(); f++) {
      for (int32_t ch = 0; ch < s.values_per_frame; ch++) put_sample(s, f, ch, signal(f, ch));
    }
  }

  void run() {
    int32_t pos = static_cast<int32_t>(call_frame * s.values_per_frame * s.value_size) & timf1_mask;
    transform_fft1_block(pos, s.slots.data(), s.work.data(), 3);
  }

  // Bins of channel `ch` of transform `t` as the call left them.
  std::vector<cdouble> bins(int32_t t, int32_t ch) const {
    // Channels alternate bin by bin within a transform. With two channels and N = 64 a transform
    // takes 256 floats, so channel 1 of transform 1 starts at float 258 and its bins are 4 floats
    // apart.
    return points_of(s.slots.data() + t * fft1_transform_floats + 2 * ch, s.size(), 2 * s.channels);
  }

  // The window value the row's table gives sample p of a transform.
  double window_at(int32_t p) const {
    if (s.window_power == 0) return 1;
    const int32_t size = s.size();
    // The tables differ in layout. The pairs layout puts samples p and p + N/2 side by side: with
    // N = 64, sample 3 is at index 6 and sample 35 at index 7. The half layout stores only the
    // first N of 2N values and relies on symmetry, so sample N reads index N - 1 and sample 2N - 1
    // reads index 0.
    switch (fft_implementations[s.row].kind) {
      case WINDOW_RADIX2_PAIRS:
        return p < size / 2 ? s.window[2 * p] : s.window[2 * (p - size / 2) + 1];
      case WINDOW_HALF_DOUBLE:
        return p < size ? s.window[p] : s.window[2 * size - 1 - p];
      default:
        return s.window[p];
    }
  }

  // The first frame of transform t of the call.
  int64_t first_frame(int32_t t) const {
    // Rows differ in how far before the given position they begin to read. This condition must
    // agree with the kernels, or the reference is taken from the wrong frames.
    bool near = s.channels == 1 && (s.row == 2 || s.row == 6 || s.row == 7 || s.row == 8 ||
                                    (s.row == 4 && !s.dword));
    // Counted in single values, not frames. For one I/Q channel with N = 1024, interleave_points
    // is 256: row 6 goes back 512 values or 256 frames, row 5 goes back 1024 values or 512 frames.
    int32_t back_values = (near ? 2 : 4) * interleave_points;
    // The block covers all transforms of the call, so its share per transform is the advance from
    // one to the next: 768 frames for I/Q input with N = 1024, twice that for real input, whose
    // transforms are 2N long.
    int32_t step_values = timf1_blockbytes / s.value_size / s.transforms;
    return call_frame + (t * step_values - back_values) / s.values_per_frame;
  }

  // What the slot must hold for channel ch of transform t.
  std::vector<cdouble> expected(int32_t t, int32_t ch, int32_t shift = 0) const {
    const int32_t size = s.size();
    int64_t f0 = first_frame(t);
    std::vector<cdouble> x(s.points());
    for (int32_t p = 0; p < s.points(); p++) {
      if (s.iq) {
        int64_t i_frame = f0 + p - (shift > 0 ? shift : 0);
        int64_t q_frame = f0 + p - (shift < 0 ? -shift : 0);
        x[p] = window_at(p) * cdouble(signal(i_frame, 2 * ch), signal(q_frame, 2 * ch + 1));
      } else {
        x[p] = window_at(p) * static_cast<double>(signal(f0 + p, ch));
      }
    }
    std::vector<cdouble> spectrum = reference_dft(x);
    std::vector<cdouble> out(size);
    for (int32_t b = 0; b < size; b++) {
      if (s.iq) {
        // Frequency zero sits in bin N/2 and the values are conjugated. With N = 256, bin 133
        // holds the conjugate of DFT point (133 + 128) % 256 = 5.
        out[b] = std::conj(spectrum[(b + size / 2) % size]);
      } else if (s.row == 2) {
        // Row 2 exchanges real and imaginary parts and has no factor 2. Points 0 and N of a real
        // signal's 2N-point DFT have no imaginary part, so both fit into bin 0, point N as its
        // real part.
        out[b] = b == 0 ? cdouble(spectrum[size].real(), spectrum[0].real())
                        : cdouble(spectrum[b].imag(), spectrum[b].real());
      } else {
        out[b] = 2.0 * std::conj(spectrum[b]);
      }
    }
    return out;
  }

  // The tolerance is relative to the largest bin of the channel, not to each bin, since
  // single-precision rounding from strong bins also reaches the weak ones.
  void expect_all_transforms(int32_t shift = 0) {
    for (int32_t t = 0; t < s.transforms; t++) {
      for (int32_t ch = 0; ch < s.channels; ch++) {
        std::vector<cdouble> want = expected(t, ch, shift);
        EXPECT_LE(max_difference(bins(t, ch), want), 5e-6 * max_magnitude(want))
            << "transform " << t << " channel " << ch;
      }
    }
  }
};

struct RowCase {
  int32_t row, channels;
};
// The portable rows, then those of the x86 kernels.
const RowCase rows[] = {{1, 1}, {2, 1}, {3, 1}, {5, 1}, {6, 1}, {7, 1}, {1, 2},
                        {2, 2}, {3, 2}, {6, 2}, {7, 2}, {10, 2}, {0, 1}, {4, 1},
                        {8, 1}, {4, 2}, {8, 2}, {9, 2}, {11, 2}};

// Must name the same rows as the iq rule in setup_fft1.
bool real_row(int32_t row) { return row >= 1 && row <= 4; }

TEST_F(Fft1Transform, EveryRowMatchesTheReference) {
  for (RowCase c : rows) {
    for (int32_t n : {6, 7, 12}) {
      for (bool dword : {false, true}) {
        for (int32_t power : {0, 2, 9}) {
          SCOPED_TRACE("row " + std::to_string(c.row) + ", " + std::to_string(c.channels) +
                       " ch, n " + std::to_string(n) + (dword ? ", 32 bit" : ", 16 bit") +
                       ", window " + std::to_string(power));
          signal = nullptr;
          prepare(c.row, c.channels, n, dword, power);
          run();
          expect_all_transforms();
        }
      }
    }
  }
}

TEST_F(Fft1Transform, LargestSizes) {
  for (RowCase c : rows) {
    // A real row's bit-reverse table has 2N entries, so 2^15 bins at most;
    // the sizing keeps row 11 to 2^15 as well.
    int32_t n = real_row(c.row) || c.row == 11 ? 15 : 16;
    SCOPED_TRACE("row " + std::to_string(c.row) + ", " + std::to_string(c.channels) + " ch");
    signal = nullptr;
    prepare(c.row, c.channels, n);
    run();
    expect_all_transforms();
  }
}

TEST_F(Fft1Transform, ComplexToneLandsAboveTheMiddleAsItsConjugate) {
  const int32_t tone = 5;
  for (RowCase c : rows) {
    if (real_row(c.row)) continue;
    SCOPED_TRACE("row " + std::to_string(c.row));
    const int32_t size = 1 << 8;
    signal = [&](int64_t f, int32_t ch) {
      double phase = 2 * M_PI * tone * static_cast<double>(f) / size;
      return static_cast<int32_t>(std::lround(10000 * (ch % 2 == 0 ? cos(phase) : sin(phase))));
    };
    prepare(c.row, c.channels, 8, false, 0);
    run();
    std::vector<cdouble> got = bins(0, 0);
    // The tone's phase at the first sample of the transform. The DFT peak has this phase and the
    // stored conjugate its negative, so multiplying by e^(j phase) must leave an angle of zero.
    double phase = 2 * M_PI * tone * static_cast<double>(first_frame(0)) / size;
    cdouble peak = got[size / 2 + tone];
    // 256 samples of amplitude 10000 add up to 2560000; the margin of 20 per sample is 0.2 percent
    // of that.
    EXPECT_NEAR(std::abs(peak), 10000.0 * size, 20.0 * size);
    EXPECT_NEAR(std::arg(peak * std::polar(1.0, phase)), 0, 1e-3);  // conj: phase -phi
    for (int32_t b = 0; b < size; b++) {
      if (b != size / 2 + tone) {
        EXPECT_LT(std::abs(got[b]), 0.001 * std::abs(peak)) << b;
      }
    }
  }
}

TEST_F(Fft1Transform, ConstantGoesToTheMiddleBin) {
  for (RowCase c : rows) {
    if (real_row(c.row)) continue;
    for (int32_t power : {0, 3}) {
      SCOPED_TRACE("row " + std::to_string(c.row) + " window " + std::to_string(power));
      signal = [](int64_t, int32_t ch) { return ch % 2 == 0 ? 1000 : 0; };
      prepare(c.row, c.channels, 7, false, power);
      run();
      for (int32_t ch = 0; ch < c.channels; ch++) {
        std::vector<cdouble> got = bins(0, ch);
        for (int32_t b = 0; b < s.size(); b++) {
          if (b == s.size() / 2) continue;
          // Without a window a constant cancels in each other bin. A window spreads it into the
          // neighbours, so there the middle bin need only be the largest.
          EXPECT_LT(std::abs(got[b]), power == 0 ? 1e-3 : std::abs(got[s.size() / 2])) << b;
        }
      }
    }
  }
}

TEST_F(Fft1Transform, SampleShiftDelaysIOrQ) {
  for (int32_t row : {6, 7, 8}) {
    for (int32_t shift : {1, -1, 3}) {
      SCOPED_TRACE("row " + std::to_string(row) + " shift " + std::to_string(shift));
      signal = nullptr;
      prepare(row, 1, 8);
      // Set after prepare(), which clears ui. The ring holds unshifted samples; the shift is
      // applied by the transform and, separately, by expected().
      ui.sample_shift = shift;
      run();
      expect_all_transforms(shift);
    }
  }
}

TEST_F(Fft1Transform, RealRowsHoldTheZeroFrequencyInBinZero) {
  signal = [](int64_t f, int32_t ch) { return 700 + static_cast<int32_t>(f % 3); };
  prepare(1, 1, 7, false, 0);
  run();
  for (int32_t t = 0; t < 2; t++) {
    cdouble dc = bins(t, 0)[0];
    EXPECT_NEAR(dc.real(), expected(t, 0)[0].real(), 1);
    EXPECT_NEAR(dc.imag(), 0, 1e-3);
    // The samples average about 701 over 2N = 256 points, and the row doubles its bins, so about
    // 358900 is expected, just above the bound of 358400.
    EXPECT_GT(dc.real(), 2.0 * 700 * 2 * s.size());
  }
}

// With the direction negative the spectrum is mirrored: the same as the
// input (-Q, -I).
TEST_F(Fft1Transform, NegativeDirectionMirrorsTheSpectrum) {
  for (RowCase c : {RowCase{6, 1}, {7, 2}, {10, 2}}) {
    SCOPED_TRACE("row " + std::to_string(c.row));
    signal = nullptr;
    prepare(c.row, c.channels, 9);
    std::vector<std::vector<cdouble>> swapped;
    auto plain = signal;
    signal = [&](int64_t f, int32_t ch) { return -plain(f, ch ^ 1); };
    for (int32_t ch = 0; ch < c.channels; ch++) swapped.push_back(expected(0, ch));
    signal = plain;
    fft1_direction = -1;
    run();
    for (int32_t ch = 0; ch < c.channels; ch++) {
      EXPECT_LE(max_difference(bins(0, ch), swapped[ch]), 5e-6 * max_magnitude(swapped[ch]));
    }
  }
}

TEST_F(Fft1Transform, ImageCorrectionAndDirectionZero) {
  signal = nullptr;
  prepare(6, 1, 8);
  const int32_t size = s.size();
  std::vector<cdouble> plain = expected(0, 0);
  // Bin b takes bin N - b with real and imaginary parts exchanged; bins 0 and N/2 are their own
  // mirrors.
  auto mirrored = [&](const std::vector<cdouble>& x) {
    std::vector<cdouble> m(x.size());
    for (size_t b = 0; b < x.size(); b++) {
      const cdouble& v = x[(size - b) % size];
      m[b] = {v.imag(), v.real()};
    }
    return m;
  };
  // Direction 0 mirrors only together with the image correction.
  fft1_direction = 0;
  run();
  EXPECT_LE(max_difference(bins(0, 0), plain), 5e-6 * max_magnitude(plain));
  // The correction table is still all zero here, so the correction subtracts nothing and only the
  // mirroring shows.
  corr_flags = 2;
  run();
  EXPECT_LE(max_difference(bins(0, 0), mirrored(plain)), 5e-6 * max_magnitude(plain));

  // A correction table: X'[f] = X[f] - c[g] conj(X[g]) for f and its mirror g.
  fft1_direction = 1;
  // corr_flags stays 2 from above. With N = 256 the corrected pairs run from (10, 246) to (127,
  // 129); bins 0 to 9, 128 and 247 to 255 keep their values.
  fft1_margin_bins = 10;
  std::vector<cdouble> c(size);
  for (int32_t b = 0; b < size; b++) {
    c[b] = {0.01 * std::sin(b * 0.1), 0.02 * std::cos(b * 0.07)};
    s.iq_corr[2 * b] = static_cast<float>(c[b].real());
    s.iq_corr[2 * b + 1] = static_cast<float>(c[b].imag());
  }
  std::vector<cdouble> want = plain;
  for (int32_t f = 10; f < size / 2; f++) {
    int32_t g = size - f;
    want[f] = plain[f] - c[g] * std::conj(plain[g]);
    // For the upper bin the coefficient is conjugated too, unlike for the lower one. Both lines
    // read plain, so neither uses an already corrected partner.
    want[g] = plain[g] - std::conj(c[f] * plain[f]);
  }
  run();
  EXPECT_LE(max_difference(bins(0, 0), want), 5e-6 * max_magnitude(want));
  // Negative direction: corrected, then mirrored in the same pass.
  fft1_direction = -1;
  run();
  std::vector<cdouble> got = bins(0, 0);
  for (int32_t f = 10; f < size / 2; f++) {
    for (int32_t b : {f, size - f}) {
      cdouble v = want[size - b];
      EXPECT_LE(std::abs(got[b] - cdouble(v.imag(), v.real())), 5e-6 * max_magnitude(want));
    }
  }
  const double tolerance = 5e-6 * max_magnitude(want);
  // These two bins get no correction, but the negative direction still exchanges their real and
  // imaginary parts.
  for (int32_t b : {0, size / 2}) {
    EXPECT_LE(std::abs(got[b] - cdouble(plain[b].imag(), plain[b].real())), tolerance) << b;
  }
  // Bins inside the margin are neither corrected nor mirrored while the correction is on, even
  // with the direction negative.
  for (int32_t b : {1, 9, size - 9}) EXPECT_LE(std::abs(got[b] - plain[b]), tolerance) << b;
}

TEST_F(Fft1Transform, ChannelTwoCorrection) {
  signal = nullptr;
  prepare(10, 2, 8);
  std::vector<cdouble> ch1 = expected(0, 0), ch2 = expected(0, 1);
  fft1_margin_bins = 20;
  ch2_gain_cos = 0.8f;
  ch2_gain_sin = 0.3f;
  run();
  std::vector<cdouble> got1 = bins(0, 0), got2 = bins(0, 1);
  EXPECT_LE(max_difference(got1, ch1), 5e-6 * max_magnitude(ch1));
  for (int32_t b = 0; b < s.size(); b++) {
    bool inside = b >= 20 && b < s.size() - 20;
    // The channel 2 bins are multiplied by cos - j sin, here 0.8 - 0.3j, but only from bin 20 to
    // bin 235; the margins at both ends and all of channel 1 stay as they are.
    cdouble want = inside ? ch2[b] * cdouble(0.8f, -0.3f) : ch2[b];
    EXPECT_LE(std::abs(got2[b] - want), 5e-6 * max_magnitude(ch2)) << b;
  }
}

TEST_F(Fft1Transform, Timf2NetworkReceiveExchangesHalves) {
  signal = nullptr;
  prepare(6, 1, 7);
  std::vector<cdouble> plain = expected(0, 0);
  ui.network_flag = NET_RECEIVE_TIMF2;
  run();
  std::vector<cdouble> got = bins(0, 0);
  for (int32_t b = 0; b < s.size(); b++) {
    // Frequency zero moves from the middle to bin 0: with N = 128, bin 0 now holds what was bin
    // 64.
    EXPECT_LE(std::abs(got[b] - plain[(b + s.size() / 2) % s.size()]), 5e-6 * max_magnitude(plain));
  }

  prepare(10, 2, 7);
  plain = expected(0, 1);
  ui.network_flag = NET_RECEIVE_TIMF2;
  ui.rx_ad_device_no = -3;  // network input
  run();
  EXPECT_LE(std::abs(bins(0, 1)[0] - plain[s.size() / 2]), 5e-6 * max_magnitude(plain));
  TmverrRecorder recorder;
  ui.rx_ad_device_no = 0;
  // The network flag is still set, so only the device number differs from the run before; with 0
  // instead of -3 this row reports error 1319.
  run();
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1319});
}

TEST_F(Fft1Transform, RowsTheBranchDoesNotServe) {
  struct Case {
    int32_t fft1mode, version, channels;
    std::string message;
  };
  for (const Case& c :
       {Case{2, 5, 1, "\nOpenCL needed 3 "}, Case{2, 6, 1, "\nCUDA needed  "},
        Case{2, 5, 2, " \nfft1ver 18 not implemented "},
        Case{2, 6, 2, " \nfft1ver 19 not implemented "}, Case{2, 7, 1, "\nFFT1_CURMODE= -1"},
        Case{2, 3, 2, "\nFFT1_CURMODE= 5"}, Case{3, 4, 1, "\nFFT1_CURMODE= 10"}}) {
    signal = nullptr;
    // Set up as the valid row 6 so that tables and buffers exist; the globals changed next make
    // the call select another row.
    prepare(6, 1, 6);
    fft1mode = c.fft1mode;
    genparm[GENPARM_FIRST_FFT_VERSION] = c.version;
    ui.rx_rf_channels = c.channels;
    // The value 7 is a marker: a refused row must print its message and leave the slot untouched.
    std::fill(s.slots.begin(), s.slots.end(), 7.0f);
    testing::internal::CaptureStderr();
    run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    for (float v : s.slots) ASSERT_EQ(v, 7.0f);
  }
}

}  // namespace
