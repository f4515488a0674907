// The fft1 correction tables: the flat default, the gain, the bin ranges,
// the resampling of stored responses and amplitudes, and the installation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "io/network.h"
#include "support.h"
#include "wideband/calibration_files.h"
#include "wideband/fft1_corrections.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "chain_fixture.h"

namespace {

// Checks how correction tables are made, resampled and installed, mostly on four vectors of its
// own in place of a whole chain. configure() sets the input format and sizes and points the global
// tables at the vectors, a test then calls one table function and reads the vectors back, and
// TearDown() takes the pointers away again. In corr_flags, bit 1 stands for an installed filter
// correction and bit 2 for an I/Q correction. The gain test builds a ChainFixture instead and runs
// a tone through the real transform.
class Fft1Corrections : public ::testing::Test {
 protected:
  std::vector<float> corr, ampl, iq, waterfall;

  void SetUp() override { configure(1024, 10, 1, 0); }
  void TearDown() override {
    // The vectors go with the test object, so the globals must not keep pointing into them.
    fft1_filter_corr = fft1_filter_ampl = fft1_iq_corr = wg_waterfall_acc = nullptr;
    corr_flags = 0;
    wg_par = WgParRecord{};
  }

  // n has to be the base-2 logarithm of size; nothing here derives or checks it. A test may call
  // this again to change the format, which also clears the tables and parameters.
  void configure(int32_t size, int32_t n, int32_t rf, int32_t flags) {
    ui = UiParams{};
    ui.rx_rf_channels = rf;
    ui.rx_input_mode = flags | (rf == 2 ? TWO_CHANNELS : 0);
    ui.rx_ad_speed = 96000;
    ui.operator_skill = 2;
    genparm.fill(0);
    genparm[GENPARM_FIRST_FFT_AMPLITUDE] = 2000;
    // The mask keeps two flag bits, so the result runs from 0 to 3.
    fft1mode = (ui.rx_input_mode & 6) / 2;
    fft1_size = size;
    fft1_n = n;
    floats_per_bin = 2 * rf;
    corr.assign(size * floats_per_bin, 0);
    ampl.assign(size, 0);
    iq.assign(size * floats_per_bin, 0);
    waterfall.assign(size, 0);
    // After the assigns, because these may move the memory.
    fft1_filter_corr = corr.data();
    fft1_filter_ampl = ampl.data();
    fft1_iq_corr = iq.data();
    wg_waterfall_acc = waterfall.data();
    corr_flags = 0;
  }
};

TEST_F(Fft1Corrections, FlatDefaultTapersTheTopAndWithIqTheBottom) {
  // sin^2 of 0, 22.5, 45 and 67.5 degrees: the four outermost bins rise from zero to just under 1.
  const float taper[4] = {0.0f, 0.14644661f, 0.5f, 0.85355339f};
  for (int32_t flags : {0, static_cast<int32_t>(IQ_DATA)}) {
    configure(1024, 10, 2, flags);
    // Starts with both bits set to show that the default drops the filter bit and keeps the I/Q
    // bit.
    corr_flags = 3;
    set_default_filter_corr();
    EXPECT_EQ(corr_flags, 2);
    const int32_t n = 1024;
    for (int32_t i = 0; i < 4; i++) {
      EXPECT_NEAR(ampl[n - 1 - i], taper[i], 1e-6) << i;
      // Real input has no taper at the bottom, where bin 0 keeps an amplitude of 1.
      EXPECT_NEAR(ampl[i], flags ? taper[i] : 1.0f, 1e-6) << i;
      // Four floats a bin with two channels; offset 2 is the real part of the second one.
      EXPECT_NEAR(corr[(n - 1 - i) * 4 + 2], taper[i] * fft1_gain, 1e-6 * fft1_gain);
    }
    // Compared exactly: between the tapers the amplitude is 1 itself, not a value near it.
    for (int32_t k = 4; k < n - 4; k++) ASSERT_EQ(ampl[k], 1.0f);
    EXPECT_EQ(corr[500 * 4], fft1_gain);
    EXPECT_EQ(corr[500 * 4 + 1], 0.0f);
    EXPECT_EQ(corr[500 * 4 + 2], fft1_gain);
  }
}

// A full-scale tone through the program's fft1 and the flat correction
// shows at the level of the fft1 scale: its amplitude in 16-bit steps times
// the points of the transform and the coherent gain of the window, times
// "First FFT amplitude" / (150 N^0.6), in every input format. A 32-bit
// sample counts 16 x 4096 units a 16-bit step, 12 x 4096 with I/Q.
TEST_F(Fft1Corrections, GainOfTheInputFormats) {
  struct Case {
    const char* what;
    int32_t size;
    bool iq;
    bool dword;
    int32_t rf_channels;
    int32_t version;
    double step;  // sample units of a 16-bit step
  };
  const Case cases[] = {
      {"16-bit real, split radix", 1024, false, false, 1, 0, 1},
      {"16-bit real, split radix, 256 points", 256, false, false, 1, 0, 1},
      {"16-bit real, two transforms packed in one", 1024, false, false, 1, 1, 1},
      {"16-bit real, four transforms packed in two", 1024, false, false, 1, 2, 1},
      {"16-bit real, two channels", 1024, false, false, 2, 1, 1},
      {"32-bit real, split radix", 1024, false, true, 1, 0, 16 * 4096},
      {"32-bit real, two transforms packed in one", 1024, false, true, 1, 1, 16 * 4096},
      {"16-bit I/Q, radix 2", 1024, true, false, 1, 0, 1},
      {"16-bit I/Q, radix 4", 1024, true, false, 1, 2, 1},
      {"16-bit I/Q, twin radix 4, 4096 points", 4096, true, false, 1, 3, 1},
      {"16-bit I/Q, two channels", 1024, true, false, 2, 0, 1},
      {"32-bit I/Q, radix 2", 1024, true, true, 1, 0, 12 * 4096},
      {"32-bit I/Q, radix 4", 1024, true, true, 1, 2, 12 * 4096},
  };
  // The sin^2 window has a mean square of 1, so its mean is 0.5 / sqrt(3/8);
  // its sums over 256 points or more come within 2 % of that in power.
  const double coherent_gain = std::sqrt(2.0 / 3);
  const double amplitude = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new chain for each format. Its build() takes over the globals that SetUp() pointed at the
    // test's vectors.
    ChainFixture chain;
    ChainShape shape;
    shape.fft1_size = c.size;
    shape.iq = c.iq;
    shape.dword = c.dword;
    shape.rf_channels = c.rf_channels;
    shape.stored_transforms = 8;
    chain.build(shape);
    // Has to follow build(), which supplies the sizes, and come before the tone, since it sets the
    // step that the transform position below is counted in.
    ASSERT_TRUE(chain.use_fft1_version(c.version));
    // build() clears the parameters and ui, so the amplitude is set only now, and before the
    // correction that takes its gain from it.
    genparm[GENPARM_FIRST_FFT_AMPLITUDE] = static_cast<int32_t>(amplitude);
    ui.operator_skill = 1;
    set_default_filter_corr();

    // A full-scale tone on every channel, at bin N/8 above zero frequency:
    // a real transform covers 2N samples, an I/Q one N points.
    const double full_scale = c.dword ? 2147483647.0 : 32767.0;
    const int32_t n = c.size;
    // Either way N/8 whole cycles fit the transform: 1024 I/Q points at 1/8 cycle, or 2048 real
    // samples at 1/16 cycle, hold 128.
    const double cycles_per_point = c.iq ? 1.0 / 8 : 1.0 / 16;
    const int32_t value_bytes = c.dword ? 4 : 2;
    const int32_t values_per_frame = ui.rx_ad_channels;
    // Fills the whole ring. Its length is a multiple of 16 frames, so the tone runs on without a
    // jump where the ring wraps.
    for (int64_t frame = 0; frame < timf1_bytes / snd[RXAD].framesize; frame++) {
      const double angle = 2 * M_PI * cycles_per_point * frame;
      for (int32_t v = 0; v < values_per_frame; v++) {
        const bool q = c.iq && v % 2 == 1;
        const double value = std::round(full_scale * (q ? std::sin(angle) : std::cos(angle)));
        uint8_t* at = timf1_buf + (frame * values_per_frame + v) * value_bytes;
        if (c.dword) {
          *reinterpret_cast<int32_t*>(at) = static_cast<int32_t>(value);
        } else {
          *reinterpret_cast<int16_t*>(at) = static_cast<int16_t>(value);
        }
      }
    }
    // Eight steps into a ring full of tone, so the samples on both sides of the position belong to
    // it.
    transform_fft1_block(8 * timf1_blockbytes, fft1_buf, fft1_work_buf, 0);
    // The transform went into slot 0, where the correction index of a new chain stands, and its
    // power lands in row 0.
    correct_fft1_transform();

    int32_t peak = 0;
    for (int32_t k = 0; k < n; k++)
      if (fft1_power[k] > fft1_power[peak]) peak = k;
    // With I/Q, zero frequency lies in the middle: for 1024 points the peak is at 512 + 128 = 640,
    // for real input at 128.
    EXPECT_EQ(peak, c.iq ? n / 2 + n / 8 : n / 8);
    // For 16-bit input and 1024 points N^0.6 is 64, and the level comes to about 5.71 million.
    const double level =
        full_scale / c.step * n * coherent_gain * amplitude / (150 * std::pow(static_cast<double>(n), 0.6));
    // The power row adds the channels, so the sum is divided by their number before it is compared
    // with the squared level.
    EXPECT_NEAR(fft1_power[peak] / (c.rf_channels * level * level), 1, 0.02);
    chain.release();
  }
}

TEST_F(Fft1Corrections, OnlyTheShownBinsAreCorrectedWithoutTheSecondFft) {
  wg_par.first_xpoint = 100;
  wg_par.xpoints = 800;
  set_fft1_passband();
  EXPECT_EQ(fft1_first_bin, 100);
  // First point plus count, so the range takes in one bin more than the 800 shown.
  EXPECT_EQ(fft1_last_bin, 900);
  EXPECT_EQ(fft1_sum_next, 100);
  EXPECT_EQ(fft1_margin_bins, 100);
  EXPECT_EQ(fft1_margin_last, 923);
  EXPECT_EQ(fft1_pass_last, 1023);
  // The last shown bin stays within the transform.
  wg_par.xpoints = 5000;
  set_fft1_passband();
  EXPECT_EQ(fft1_last_bin, 1023);
}

TEST_F(Fft1Corrections, EveryBinIsCorrectedWithTheSecondFftOrFft1Sent) {
  for (int32_t i = 0; i < 1024; i++) ampl[i] = i >= 200 && i <= 700 ? 1.0f : 0.1f;
  wg_par.first_xpoint = 100;
  wg_par.xpoints = 800;
  genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  // Marks a filter correction as installed, which makes the passband follow its amplitudes instead
  // of the whole transform.
  corr_flags = 1;
  set_fft1_passband();
  EXPECT_EQ(fft1_first_bin, 0);
  EXPECT_EQ(fft1_last_bin, 1023);
  EXPECT_EQ(fft1_pass_first, 200);
  EXPECT_EQ(fft1_pass_last, 700);
  // 501 bins at 1 and 523 bins at 0.1 squared give 506.23: the sum runs over every bin, not just
  // the passband.
  EXPECT_NEAR(fft1_ampl_sumsq, 501 + 523 * 0.01, 0.01);
  genparm[GENPARM_ENABLE_SECOND_FFT] = 0;
  ui.network_flag = 1 << FFT1;
  // Without an installed correction the amplitudes no longer narrow the passband, although the
  // vector still holds them.
  corr_flags = 0;
  set_fft1_passband();
  EXPECT_EQ(fft1_first_bin, 0);
  EXPECT_EQ(fft1_pass_last, 1023);
}

TEST_F(Fft1Corrections, TooNarrowPassbandStopsTheRun) {
  // Bins 200 to 230 are 31 bins at full amplitude, with nothing outside them.
  for (int32_t i = 0; i < 1024; i++) ampl[i] = i >= 200 && i < 231 ? 1.0f : 0.0f;
  genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  corr_flags = 1;
  TmverrRecorder recorder;
  set_fft1_passband();
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1057});
}

TEST_F(Fft1Corrections, AmplitudesLengthenToRampsAndShortenToMeans) {
  const float a = 0.4f, b = 0.8f;
  float in[2] = {a, b};
  float out[8];
  resample_amplitude_linear(2, in, 8, out);
  // Four output points per input point. The second input value lands on point 3, with a straight
  // line up to it and a ramp down to zero after it. In numbers: 0, 0.6, 0.7, 0.8, 0.6, 0.4, 0.2,
  // 0.
  const float expected[8] = {0, a + 2 * (b - a) / 4, a + 3 * (b - a) / 4, b, 0.75f * b, 0.5f * b, 0.25f * b, 0};
  for (int i = 0; i < 8; i++) EXPECT_NEAR(out[i], expected[i], 1e-6) << i;
  float longer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  float shorter[2];
  resample_amplitude_linear(8, longer, 2, shorter);
  // Both directions force the first point to zero, whatever the input holds there.
  EXPECT_EQ(shorter[0], 0);
  EXPECT_FLOAT_EQ(shorter[1], (3 + 4 + 5 + 6) / 4.0f);  // the block centred on point 4
  // A count that is no multiple leaves no point unwritten.
  std::vector<float> ones(5, 1.0f), wide(16, -1.0f);
  resample_amplitude_linear(5, ones.data(), 16, wide.data());
  for (float v : wide) EXPECT_GE(v, 0.0f);
}

TEST_F(Fft1Corrections, ResponsesKeepTheirShapeWhenResampled) {
  // A short pulse around time 0, lengthened 32 -> 256 and back.
  configure(256, 8, 1, IQ_DATA);
  std::vector<float> pulse(2 * 32, 0), longer(2 * 256), back(2 * 32);
  // Index 31 of 32 is time -1. When lengthened it has to move to index 255 of 256, with the zeros
  // going into the middle and not at the end.
  pulse[0] = 1;
  pulse[2] = 0.5f;
  pulse[2 * 31] = 0.5f;
  // A first argument of 0 keeps the result in time; 1 adds the transform to frequency. The output
  // size is given as both its logarithm and its value.
  resample_response_fft(0, 32, pulse.data(), 8, 256, longer.data());
  EXPECT_FLOAT_EQ(longer[0], 1);
  EXPECT_FLOAT_EQ(longer[2], 0.5f);
  EXPECT_FLOAT_EQ(longer[2 * 255], 0.5f);
  for (int i = 20; i < 230; i++) EXPECT_EQ(longer[2 * i], 0.0f) << i;
  resample_response_fft(0, 256, longer.data(), 5, 32, back.data());
  for (int i = 0; i < 32; i++) EXPECT_NEAR(back[2 * i], pulse[2 * i], 1e-6) << i;
  // With the transform the impulse at time 0 is flat in frequency.
  std::vector<float> flat(2 * 256);
  std::vector<float> impulse(2 * 32, 0);
  impulse[0] = 1;
  resample_response_fft(1, 32, impulse.data(), 8, 256, flat.data());
  // A lone 1 at time 0 transforms to 1 in every bin, so the transform adds no scale factor of its
  // own.
  for (int k = 0; k < 256; k++) EXPECT_NEAR(flat[2 * k], 1.0f, 1e-6) << k;
}

TEST_F(Fft1Corrections, StoredFrequencyFormComesBackAtTheSameSize) {
  configure(256, 8, 1, IQ_DATA);
  std::vector<float> values(2 * 256), amplitudes(256);
  for (int k = 0; k < 256; k++) {
    values[2 * k] = 1;
    amplitudes[k] = 1;
  }
  // The stored size equals the current one, so the values must come back as they were, apart from
  // the gain.
  convert_and_install_filter_corr(8, 256, values.data(), amplitudes.data());
  EXPECT_EQ(corr_flags & 1, 1);
  EXPECT_EQ(corr[0], 0.0f);  // below the first non-zero amplitude
  for (int k = 1; k < 256; k++) EXPECT_NEAR(corr[2 * k] / fft1_gain, 1.0f, 1e-5) << k;
  // Installing also puts the waterfall accumulator back at its start value.
  for (float w : waterfall) EXPECT_EQ(w, 1e-5f);
}

TEST_F(Fft1Corrections, InstallationNeedsASpanOfASixteenthPlus16Bins) {
  configure(256, 8, 1, IQ_DATA);
  // 256 / 16 + 16 = 32, measured as last minus first bin with a non-zero amplitude.
  const int32_t span = 256 / 16 + 16;
  for (int32_t width : {span, span - 1}) {
    std::vector<float> values(2 * 256, 0), amplitudes(256, 0);
    // A single 1 at time 0 is a flat response, so only the amplitudes decide the outcome.
    values[0] = 1;
    // Both ends are included: a width of 32 fills bins 10 to 42, which are 33 bins.
    for (int k = 10; k <= 10 + width; k++) amplitudes[k] = 1;
    TmverrRecorder recorder;
    // Cleared on each pass, or the bit set by the accepted width would hide that the narrower one
    // was refused.
    corr_flags = 0;
    install_filter_corr(256, values.data(), amplitudes.data());
    if (width == span) {
      EXPECT_TRUE(recorded_errors().empty());
      EXPECT_EQ(corr_flags & 1, 1);
    } else {
      EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1259});
      EXPECT_EQ(corr_flags & 1, 0);
    }
  }
}

TEST_F(Fft1Corrections, TooShortResponseStopsTheRun) {
  // Seven complex values and seven amplitudes. All amplitudes are 1, so the length is what gets
  // refused.
  std::vector<float> values(14, 0), amplitudes(7, 1);
  TmverrRecorder recorder;
  install_filter_corr(7, values.data(), amplitudes.data());
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1161});
}

TEST_F(Fft1Corrections, IqSegmentsSpreadFromBothEnds) {
  configure(64, 6, 2, IQ_DATA);
  // Eight segment points per channel; a constant (2, 1) on channel 1 only.
  iq_corr_segments = 2;
  // Four points per segment, two segments and four floats a point: a real and an imaginary part
  // for each of the two channels.
  std::vector<float> data(4 * 2 * 4, 0);
  // Only point 0 is set. It acts like an impulse at time 0, so (2, 1) must appear in all 64 bins
  // of the second channel and nothing in the first.
  data[4 * 0 + 2] = 2;
  data[4 * 0 + 3] = 1;
  iq_corr_segment_data = data.data();
  build_iq_corr_table();
  // The global points into a local vector, so it is cleared as soon as the table has been built.
  iq_corr_segment_data = nullptr;
  EXPECT_EQ(corr_flags & 2, 2);
  for (int k = 0; k < 64; k++) {
    EXPECT_NEAR(iq[4 * k], 0, 1e-6);
    EXPECT_NEAR(iq[4 * k + 2], 2, 1e-6) << k;
    EXPECT_NEAR(iq[4 * k + 3], 1, 1e-6) << k;
  }
  // More segments than the transform holds: the two ends stop where they
  // meet, nothing is written outside the table.
  iq_corr_segments = 40;
  std::vector<float> many(4 * 40 * 4, 1.0f);
  iq_corr_segment_data = many.data();
  build_iq_corr_table();
  iq_corr_segment_data = nullptr;
  // Bin 0 sums the points that were used. 64 ones mean that every place in the table was filled
  // once and the surplus left out.
  EXPECT_NEAR(iq[0], 64, 1e-3);
}

TEST_F(Fft1Corrections, ClearedIqTable) {
  iq.assign(iq.size(), 3.0f);
  // Both bits are set beforehand, to show that clearing the I/Q table leaves the filter correction
  // installed.
  corr_flags = 3;
  iq_corr_ram_state = -1;
  clear_iq_corr();
  for (float v : iq) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(corr_flags, 1);
  EXPECT_EQ(iq_corr_ram_state, 1);
}

}  // namespace
