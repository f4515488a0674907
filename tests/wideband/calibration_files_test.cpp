// The calibration files: names, byte-exact writing, reading back, and the
// refusal of damaged or foreign headers, from a file and from a recording.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "io/replay.h"
#include "support.h"
#include "wideband/calibration.h"
#include "wideband/calibration_files.h"
#include "wideband/fft1_corrections.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes are taken by shifting, lowest first, so the expected file is little-endian on any
// host.
void put_word(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_float(Bytes& b, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  put_word(b, v);
}

// A 64-point fft1 of an SSB mode with its correction tables, in a scratch
// directory of its own.
class CalibrationFiles : public ::testing::Test {
 protected:
  static constexpr int32_t N = 64;
  std::filesystem::path previous_dir;
  std::vector<float> corr, ampl, iq, waterfall;

  void SetUp() override {
    previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(make_scratch_dir(running_test_name()));
    configure(1, IQ_DATA, 96000);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_dir);
    // The vectors are about to be destroyed, so the borrowed pointers must not outlive them. An
    // open replay file is only forgotten here; each test closes its own.
    fft1_filter_corr = fft1_filter_ampl = fft1_iq_corr = wg_waterfall_acc = nullptr;
    replay_state = 0;
    replay_file = nullptr;
    replay_calibration_flags = 0;
    corr_flags = 0;
  }

  // May be called again within a test to change the input. It resets all parameters and flags
  // first, so anything a test sets must come after it.
  void configure(int32_t rf, int32_t flags, int32_t rate) {
    ui = UiParams{};
    ui.rx_rf_channels = rf;
    ui.rx_input_mode = flags | (rf == 2 ? TWO_CHANNELS : 0);
    ui.rx_ad_speed = rate;
    ui.operator_skill = 2;
    rx_mode = MODE_SSB;
    genparm.fill(0);
    genparm[GENPARM_FIRST_FFT_AMPLITUDE] = 2000;
    genparm[GENPARM_FIRST_FFT_VERSION] = 0;
    fft1mode = (ui.rx_input_mode & 6) / 2;
    fft1_size = N;
    fft1_n = 6;
    floats_per_bin = 2 * rf;
    // assign() may move the storage, so the global pointers are taken only after all four vectors
    // have their size.
    corr.assign(N * floats_per_bin, 0);
    ampl.assign(N, 0);
    iq.assign(N * floats_per_bin, 0);
    waterfall.assign(N, 0);
    fft1_filter_corr = corr.data();
    fft1_filter_ampl = ampl.data();
    fft1_iq_corr = iq.data();
    wg_waterfall_acc = waterfall.data();
    corr_flags = 0;
  }

  // The header of a filter block as this input writes it.
  FilterCorrHeader filter_header(int32_t log2, int32_t points, int32_t reduced) const {
    return FilterCorrHeader{log2, points, rx_mode, ui.rx_input_mode, 0, ui.rx_ad_speed, ui.rx_rf_channels,
                            reduced, 0, 0};
  }

  // A block: header, records of floats_per_bin floats, amplitudes, trailer.
  Bytes filter_block(const FilterCorrHeader& h, int32_t points, const FilterCorrHeader* trailer = nullptr) const {
    Bytes b;
    auto put_header = [&](const FilterCorrHeader& x) {
      int32_t w[10];
      // The header is ten 32-bit words, 40 bytes, and is copied word by word to keep the byte
      // order under control.
      std::memcpy(w, &x, sizeof w);
      for (int32_t v : w) put_word(b, static_cast<uint32_t>(v));
    };
    put_header(h);
    for (int32_t p = 0; p < points; p++) {
      // Only the real part of each channel at point 0 is 1.
      for (int32_t c = 0; c < floats_per_bin; c++) put_float(b, p == 0 && c % 2 == 0 ? 1.0f : 0.0f);
    }
    for (int32_t p = 0; p < points; p++) put_float(b, 1.0f);
    put_header(trailer ? *trailer : h);
    return b;
  }

  // As with the filter block, the value count does not follow the header. A matching block has 4 *
  // segments * floats_per_bin values: 16 for two segments and one channel.
  Bytes iq_block(const IqCorrHeader& h, int32_t values, float value0, const IqCorrHeader* trailer = nullptr) const {
    Bytes b;
    auto put_header = [&](const IqCorrHeader& x) {
      int32_t w[10];
      std::memcpy(w, &x, sizeof w);
      for (int32_t v : w) put_word(b, static_cast<uint32_t>(v));
    };
    put_header(h);
    for (int32_t i = 0; i < values; i++) put_float(b, i == 0 ? value0 : 0.0f);
    put_header(trailer ? *trailer : h);
    return b;
  }

  IqCorrHeader iq_header(int32_t segments) const {
    return IqCorrHeader{segments, ui.rx_input_mode & IQ_DATA, ui.rx_ad_speed, ui.rx_rf_channels, IQCORR_MAGIC,
                        0, 0, 0, 0, 0};
  }

  // Bit 0 of corr_flags says that a correction is installed. The amplitude in the middle must be 1
  // as well, which a load that did nothing would not give.
  bool flat_default() const { return (corr_flags & 1) == 0 && ampl[N / 2] == 1.0f; }
};

TEST_F(CalibrationFiles, NamesFollowTheModeFile) {
  char name[32];
  rx_mode = MODE_TXTEST;
  make_filtercorr_filename(name);
  EXPECT_STREQ(name, "dsp_txtest_corr");
  make_iqcorr_filename(name);
  EXPECT_STREQ(name, "dsp_txtest_iqcorr");
  EXPECT_EQ(std::strlen(name), 17u);
  rx_mode = MODE_SSB;
  make_filtercorr_filename(name);
  EXPECT_STREQ(name, "dsp_ssb_corr");
}

TEST_F(CalibrationFiles, CalibrationResultIsWrittenByteExact) {
  std::vector<float> result(16 * floats_per_bin), result_ampl(16);
  // Every value is different, so a swapped or shifted record cannot go unnoticed.
  for (size_t i = 0; i < result.size(); i++) result[i] = 0.25f * static_cast<float>(i) - 3;
  for (size_t i = 0; i < result_ampl.size(); i++) result_ampl[i] = 1.0f / (1 + i);
  cal_result_corr = result.data();
  cal_result_ampl = result_ampl.data();
  cal_size = 16;
  cal_n = 4;
  genparm[GENPARM_FIRST_FFT_VERSION] = 3;
  // With -1 the calibration result is written, not the installed tables, and the header takes its
  // size from cal_size and cal_n.
  save_filter_corr(-1);
  Bytes expected;
  const uint32_t header[10] = {4, 16, MODE_SSB, static_cast<uint32_t>(ui.rx_input_mode), 3, 96000, 1, 0, 0, 0};
  for (uint32_t w : header) put_word(expected, w);
  for (float f : result) put_float(expected, f);
  for (float f : result_ampl) put_float(expected, f);
  for (uint32_t w : header) put_word(expected, w);
  EXPECT_EQ(read_file_bytes("dsp_ssb_corr"), expected);
  EXPECT_EQ(expected.size(), 80u + (4 * 2 + 4) * 16u);
  // The arrays are local to this test, so the pointers are cleared before anything else can use
  // them.
  cal_result_corr = cal_result_ampl = nullptr;

  // Read back: a frequency-form block of 16 points spread over 64 bins.
  load_filter_corr();
  EXPECT_EQ(filter_corr_file_points, 16);
  EXPECT_EQ(filter_corr_file_n, 4);
  EXPECT_EQ(corr_flags & 1, 1);
  EXPECT_EQ(corr_orientation, 1);
}

// The header keeps the full size, 6 and 64, while its eighth word gives the 8 points really
// stored. The readers must take the record count from there.
TEST_F(CalibrationFiles, ReducedFormIsWrittenByteExactAndReadBack) {
  configure(2, IQ_DATA, 192000);
  std::vector<float> response(8 * floats_per_bin, 0);
  // With four floats per point, index 0 is the real part of the first channel and index 2 that of
  // the second, both at time 0.
  response[0] = 1;
  response[2] = 1;
  pulse_time = response.data();
  for (float& a : ampl) a = 1;
  save_filter_corr(8);
  pulse_time = nullptr;
  Bytes expected;
  const uint32_t header[10] = {6, 64, MODE_SSB, static_cast<uint32_t>(ui.rx_input_mode), 0, 192000, 2, 8, 0, 0};
  for (uint32_t w : header) put_word(expected, w);
  for (float f : response) put_float(expected, f);
  // 64 amplitudes of 1 reduced to 8: point 0 is forced to 0.
  for (int i = 0; i < 8; i++) put_float(expected, i == 0 ? 0.0f : 1.0f);
  for (uint32_t w : header) put_word(expected, w);
  EXPECT_EQ(read_file_bytes("dsp_ssb_corr"), expected);

  // Cleared so that what the checks find can only come from the file.
  std::fill(ampl.begin(), ampl.end(), 0.0f);
  load_filter_corr();
  EXPECT_EQ(filter_corr_file_points, 8);
  EXPECT_EQ(corr_flags & 1, 1);
  // The impulse at time 0 is a flat correction; both channels carry the gain.
  set_fft1_gain();
  for (int32_t k = 1; k < N - 8; k++) EXPECT_NEAR(corr[k * 4] / fft1_gain, 1.0f, 1e-3) << k;
  EXPECT_NEAR(corr[10 * 4 + 2] / fft1_gain, 1.0f, 1e-3);
}

TEST_F(CalibrationFiles, InstalledCorrectionIsSavedNormalisedAndReadsBack) {
  for (int32_t k = 0; k < N; k++) {
    // Bin 0 gets no amplitude and so no weight in the mean. All other bins hold 3, a mean power of
    // 9, so the saved values are divided by 3.
    ampl[k] = k == 0 ? 0.0f : 1.0f;
    corr[2 * k] = 3.0f;
  }
  save_filter_corr(0);
  Bytes bytes = read_file_bytes("dsp_ssb_corr");
  ASSERT_EQ(bytes.size(), 80u + 12u * N);
  float first;
  // Skips the 40-byte header and the 8-byte record of bin 0, and so reads the real part of bin 1.
  std::memcpy(&first, &bytes[40 + 8], 4);
  EXPECT_NEAR(first, 1.0f, 1e-6);  // amplitude-weighted mean power 1
  load_filter_corr();
  EXPECT_EQ(filter_corr_file_points, N);
  EXPECT_EQ(corr_flags & 1, 1);
  // At the same size the amplitudes come back in their own bins.
  EXPECT_EQ(ampl[0], 0.0f);
  EXPECT_EQ(ampl[1], 1.0f);
  EXPECT_EQ(ampl[N - 1], 1.0f);
}

TEST_F(CalibrationFiles, FileSizesOfTheBlocks) {
  // 80 + 512 * 12 = 6224 bytes for one channel and 80 + 512 * 20 = 10320 for two. This ties the
  // blocks built by the fixture to the sizes of the format.
  write_file("dsp_ssb_corr", filter_block(filter_header(9, 512, 0), 512));
  EXPECT_EQ(read_file_bytes("dsp_ssb_corr").size(), 6224u);
  configure(2, IQ_DATA, 96000);
  write_file("dsp_ssb_corr", filter_block(filter_header(9, 512, 0), 512));
  EXPECT_EQ(read_file_bytes("dsp_ssb_corr").size(), 10320u);
}

// A reduced count need not be a power of two, but the size used afterwards must be: 1000 points
// become 1024, with n = 10.
TEST_F(CalibrationFiles, ReducedBlockOfAnyCountRoundsTheFileSizeUp) {
  write_file("dsp_ssb_corr", filter_block(filter_header(6, 64, 1000), 1000));
  load_filter_corr();
  EXPECT_EQ(filter_corr_file_points, 1024);
  EXPECT_EQ(filter_corr_file_n, 10);
}

// One deviation from a valid header each, so a refusal can be traced to that single field.
struct HeaderCase {
  const char* what;
  std::function<void(FilterCorrHeader&)> change;
  bool accepted;
};

TEST_F(CalibrationFiles, HeaderChecksOfTheFilterBlock) {
  // The mode only has to be a known one, not the current one. The rate has a small tolerance: 38
  // Hz of 96000 is 0.04 percent and passes, 96 Hz does not. The extreme values check that the
  // comparison itself does not overflow, and the last size cases that the stored length limits the
  // counts.
  const HeaderCase cases[] = {
      {"as written", [](FilterCorrHeader&) {}, true},
      {"another mode of 0..10", [](FilterCorrHeader& h) { h.mode = 0; }, true},
      {"mode -1", [](FilterCorrHeader& h) { h.mode = -1; }, false},
      {"mode 11", [](FilterCorrHeader& h) { h.mode = 11; }, false},
      {"real input in the file", [](FilterCorrHeader& h) { h.input_flags = 0; }, false},
      {"rate 0.04 % below", [](FilterCorrHeader& h) { h.sample_rate = 96000 - 38; }, true},
      {"rate 0.1 % below", [](FilterCorrHeader& h) { h.sample_rate = 96000 - 96; }, false},
      {"rate 0", [](FilterCorrHeader& h) { h.sample_rate = 0; }, false},
      {"rate negative", [](FilterCorrHeader& h) { h.sample_rate = -96000; }, false},
      {"rate at the int limit", [](FilterCorrHeader& h) { h.sample_rate = INT32_MAX; }, false},
      {"rate at the negative limit", [](FilterCorrHeader& h) { h.sample_rate = INT32_MIN; }, false},
      {"two RF channels", [](FilterCorrHeader& h) { h.rf_channels = 2; }, false},
      {"word 8 set", [](FilterCorrHeader& h) { h.reserved8 = 1; }, false},
      {"word 9 set", [](FilterCorrHeader& h) { h.reserved9 = -1; }, false},
      {"points not 2^log2", [](FilterCorrHeader& h) { h.points = 100; }, false},
      {"log2 of 2", [](FilterCorrHeader& h) { h.size_log2 = 2, h.points = 4; }, false},
      {"log2 of 17", [](FilterCorrHeader& h) { h.size_log2 = 17, h.points = 131072; }, false},
      {"log2 of 31", [](FilterCorrHeader& h) { h.size_log2 = 31, h.points = INT32_MIN; }, false},
      {"points beyond the file", [](FilterCorrHeader& h) { h.size_log2 = 16, h.points = 65536; }, false},
      {"reduced 7 points", [](FilterCorrHeader& h) { h.reduced_points = 7; }, false},
      {"reduced negative", [](FilterCorrHeader& h) { h.reduced_points = -64; }, false},
      {"reduced beyond the limit", [](FilterCorrHeader& h) { h.reduced_points = 65537; }, false},
      {"reduced beyond the file", [](FilterCorrHeader& h) { h.reduced_points = 4096; }, false},
  };
  for (const auto& c : cases) {
    // From a file: refused quietly with the flat default.
    TmverrRecorder recorder;
    FilterCorrHeader h = filter_header(6, 64, 0);
    c.change(h);
    // The trailer gets the same change as the header. Otherwise the trailer comparison could
    // report the error and hide a missing header check.
    write_file("dsp_ssb_corr", filter_block(h, 64, &h));
    corr_flags = 0;
    load_filter_corr();
    if (c.accepted) {
      EXPECT_TRUE(recorded_errors().empty()) << c.what;
      EXPECT_EQ(corr_flags & 1, 1) << c.what;
    } else {
      EXPECT_TRUE(recorded_errors().empty()) << c.what;
      EXPECT_TRUE(flat_default()) << c.what;
    }
    // From a recording: a refused block stops the run.
    Bytes block = filter_block(h, 64, &h);
    // The stream reads directly from block, which therefore has to live until the stream is closed
    // at the end of this pass.
    replay_file = fmemopen(block.data(), block.size(), "rb");
    replay_state = 2;
    replay_calibration_flags = 1;
    TmverrRecorder from_recording;
    load_filter_corr();
    if (c.accepted) {
      EXPECT_TRUE(recorded_errors().empty()) << c.what;
      // Exactly one block must be consumed, because in a recording the next data follow directly.
      EXPECT_EQ(std::ftell(replay_file), static_cast<long>(block.size())) << c.what;
    } else {
      EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1059}) << c.what;
    }
    std::fclose(replay_file);
    replay_file = nullptr;
    replay_state = 0;
  }
}

TEST_F(CalibrationFiles, ShortFilterFilesGetTheFlatDefault) {
  FilterCorrHeader h = filter_header(6, 64, 0);
  Bytes block = filter_block(h, 64);
  // The lengths are an empty file, a header one byte short, a bare header, a cut within the data,
  // and data one byte short: 848 - 41 = 807, where the trailer would begin at 808.
  for (size_t length : {size_t{0}, size_t{39}, size_t{40}, size_t{100}, block.size() - 41}) {
    TmverrRecorder recorder;
    write_file("dsp_ssb_corr", Bytes(block.begin(), block.begin() + static_cast<long>(length)));
    load_filter_corr();
    EXPECT_TRUE(flat_default()) << length;
    EXPECT_TRUE(recorded_errors().empty()) << length;
  }
  std::filesystem::remove("dsp_ssb_corr");
  load_filter_corr();
  EXPECT_TRUE(flat_default());
}

// The trailer is compared only after the data are installed, so corr_flags is already set when the
// error is raised.
TEST_F(CalibrationFiles, TrailerMismatchInstallsAndThenStops) {
  for (int word = 0; word < 10; word++) {
    FilterCorrHeader h = filter_header(6, 64, 0);
    FilterCorrHeader t = h;
    int32_t words[10];
    std::memcpy(words, &t, sizeof words);
    // Flipping one bit changes each word whatever it holds, including the zero ones, so every word
    // is shown to take part in the comparison.
    words[word] ^= 0x100;
    std::memcpy(&t, words, sizeof words);
    write_file("dsp_ssb_corr", filter_block(h, 64, &t));
    TmverrRecorder recorder;
    corr_flags = 0;
    load_filter_corr();
    EXPECT_EQ(corr_flags & 1, 1) << word;
    EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1052}) << word;
  }
  FilterCorrHeader h = filter_header(6, 64, 0);
  Bytes block = filter_block(h, 64);
  block.resize(block.size() - 4);  // trailer cut short, inside a recording
  replay_file = fmemopen(block.data(), block.size(), "rb");
  replay_state = 2;
  replay_calibration_flags = 1;
  TmverrRecorder recorder;
  load_filter_corr();
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1198});
  std::fclose(replay_file);
}

TEST_F(CalibrationFiles, IqFileIsWrittenByteExactAndReadBack) {
  // One segment pair: the first point 1, the rest 0, spreads to every bin.
  iq_corr_segments = 2;
  std::vector<float> segments(4 * 2 * floats_per_bin, 0);
  segments[0] = 1;
  iq_corr_segment_data = segments.data();
  iq_corr_ram_state = 1;
  write_iq_corr_file();
  // Writing changes the state from 1 to -1, a sign that the data in memory now agree with the
  // file.
  EXPECT_EQ(iq_corr_ram_state, -1);
  // The vector owns this memory, so the pointer is withdrawn before the loader works with it.
  iq_corr_segment_data = nullptr;
  Bytes expected = iq_block(iq_header(2), 16, 1.0f);
  EXPECT_EQ(read_file_bytes("dsp_ssb_iqcorr"), expected);
  load_iq_corr();
  EXPECT_EQ(corr_flags & 2, 2);
  for (int32_t k = 0; k < N; k++) {
    EXPECT_FLOAT_EQ(iq[2 * k], 1.0f) << k;
    EXPECT_FLOAT_EQ(iq[2 * k + 1], 0.0f) << k;
  }
  EXPECT_EQ(iq_corr_segment_data, nullptr);
}

struct IqCase {
  const char* what;
  std::function<void(IqCorrHeader&)> change;
};

// Unlike the filter block, the rate must match exactly: a difference of 1 Hz is enough. A refused
// file leaves a zero correction without an error, while the same block in a recording raises error
// 1060.
TEST_F(CalibrationFiles, HeaderChecksOfTheIqBlock) {
  const IqCase cases[] = {
      {"real input in the file", [](IqCorrHeader& h) { h.iq_flag = 0; }},
      {"rate off by one", [](IqCorrHeader& h) { h.sample_rate += 1; }},
      {"two RF channels", [](IqCorrHeader& h) { h.rf_channels = 2; }},
      {"other magic", [](IqCorrHeader& h) { h.magic = 0x3b5f0002; }},
      {"no segments", [](IqCorrHeader& h) { h.segments = 0; }},
      {"negative segments", [](IqCorrHeader& h) { h.segments = -5; }},
  };
  for (const auto& c : cases) {
    IqCorrHeader h = iq_header(2);
    c.change(h);
    write_file("dsp_ssb_iqcorr", iq_block(h, 16, 1.0f));
    TmverrRecorder recorder;
    // The flag and the value of an older correction are set on purpose, to show that a refusal
    // removes them and does not merely install nothing.
    corr_flags = 2;
    iq[0] = 5;
    load_iq_corr();
    EXPECT_TRUE(recorded_errors().empty()) << c.what;
    EXPECT_EQ(corr_flags & 2, 0) << c.what;
    EXPECT_EQ(iq[0], 0.0f) << c.what;
    EXPECT_EQ(iq_corr_ram_state, 1) << c.what;

    Bytes block = iq_block(h, 16, 1.0f);
    replay_file = fmemopen(block.data(), block.size(), "rb");
    replay_state = 2;
    replay_calibration_flags = 2;
    TmverrRecorder from_recording;
    load_iq_corr();
    EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1060}) << c.what;
    std::fclose(replay_file);
    replay_file = nullptr;
    replay_state = 0;
  }
}

TEST_F(CalibrationFiles, DamagedIqFilesStopTheRun) {
  struct Case {
    const char* what;
    Bytes block;
    int32_t error;
  };
  IqCorrHeader h = iq_header(2);
  IqCorrHeader bad_trailer = h;
  bad_trailer.reserved7 = 1;
  Bytes full = iq_block(h, 16, 1.0f);
  // Each kind of damage has its error: 36 bytes are less than a header, 60 leave only five of the
  // 16 values. The huge segment count must fail as short data, not through an overflowing size.
  // 3.5e38 is beyond the largest finite float, about 3.4e38.
  const Case cases[] = {
      {"short header", Bytes(full.begin(), full.begin() + 36), 1060},
      {"short data", Bytes(full.begin(), full.begin() + 60), 1053},
      {"segments far beyond the file", iq_block(iq_header(0x7fffffff), 16, 1.0f), 1053},
      {"not a number", iq_block(h, 16, std::nanf("")), 1202},
      {"above the range", iq_block(h, 16, 3.5e38f), 1202},
      {"below the range", iq_block(h, 16, -3.5e38f), 1202},
      {"trailer differs", iq_block(h, 16, 1.0f, &bad_trailer), 1053},
      {"trailer missing", Bytes(full.begin(), full.end() - 40), 1053},
  };
  for (const auto& c : cases) {
    write_file("dsp_ssb_iqcorr", c.block);
    TmverrRecorder recorder;
    load_iq_corr();
    EXPECT_EQ(recorded_errors(), std::vector<int32_t>{c.error}) << c.what;
    // The loader's segment memory must be given up on the error paths too.
    EXPECT_EQ(iq_corr_segment_data, nullptr) << c.what;
  }
}

TEST_F(CalibrationFiles, IqCorrectionOnlyForAnalogIqInput) {
  for (int32_t flags : {0, IQ_DATA | DIGITAL_IQ}) {
    configure(1, flags, 96000);
    // Three bytes cannot even hold a header, so if the file were read at all, an error or a
    // changed table would show it.
    write_file("dsp_ssb_iqcorr", Bytes{1, 2, 3});
    iq[0] = 7;
    corr_flags = 2;
    TmverrRecorder recorder;
    load_iq_corr();
    EXPECT_EQ(iq[0], 7.0f);
    EXPECT_EQ(corr_flags & 2, 2);
    EXPECT_TRUE(recorded_errors().empty());
  }
  configure(1, IQ_DATA, 96000);
  std::filesystem::remove("dsp_ssb_iqcorr");
  iq[0] = 7;
  load_iq_corr();
  // For analog IQ input a missing file is no error, but it does clear the old correction, unlike
  // the two inputs above.
  EXPECT_EQ(iq[0], 0.0f);
}

TEST_F(CalibrationFiles, OutOfRangeIqValuesAreNotSaved) {
  iq_corr_segments = 1;
  std::vector<float> segments(4 * floats_per_bin, 0);
  // The values are checked before the file is opened, so a bad one leaves no file behind, not even
  // an empty one.
  segments[3] = std::nanf("");
  iq_corr_segment_data = segments.data();
  TmverrRecorder recorder;
  write_iq_corr_file();
  iq_corr_segment_data = nullptr;
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1225});
  EXPECT_FALSE(std::filesystem::exists("dsp_ssb_iqcorr"));
}

TEST_F(CalibrationFiles, UnwritableFilesStopTheRun) {
  // A directory of the same name makes opening the file for writing fail, whatever rights the test
  // runs with.
  std::filesystem::create_directory("dsp_ssb_corr");
  std::filesystem::create_directory("dsp_ssb_iqcorr");
  TmverrRecorder recorder;
  save_filter_corr(0);
  // With no segments there are no data to check, so the call gets as far as opening the file.
  iq_corr_segments = 0;
  write_iq_corr_file();
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{1144, 1087}));
}

}  // namespace
