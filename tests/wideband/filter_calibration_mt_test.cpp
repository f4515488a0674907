// The whole filter calibration on the wideband chain: pulses through a
// known filter are collected by C_fi while Wdsp transforms and corrects;
// the response settles on the filter's, and the correction that the
// editor installs (while transforms are being corrected) makes the
// passband flat.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/events.h"
#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/screen_support.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "calibration_fixture.h"
#include "calibration_flatness.h"
#include "screen_reading.h"
#include "support.h"
#include "synthetic_input.h"
#include "tools/calibration_pulses.h"
#include "wideband/block_completion.h"
#include "wideband/calibration.h"
#include "wideband/calibration_menu.h"
#include "wideband/fft1_corrections.h"
#include "wideband/filter_calibration.h"
#include "wideband/filter_shape_editor.h"
#include "wideband/pulse_adjust.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

namespace {

constexpr int32_t INPUT = THREAD_RXAD;
constexpr int32_t C_FI = THREAD_C_FI;
constexpr int32_t WDSP = THREAD_WDSP;

struct CalibrationInput {
  const char* name;
  int32_t input_mode;
  int32_t rf_channels;
};

void PrintTo(const CalibrationInput& r, std::ostream* out) { *out << r.name; }

class FilterCalibrationRun : public ::testing::TestWithParam<CalibrationInput> {
 protected:
  void SetUp() override {
    const CalibrationInput& r = GetParam();
    ASSERT_TRUE(make_calibration_chain(r.input_mode, r.rf_channels, 4));
    iq = (r.input_mode & IQ_DATA) != 0;
    // The input as fast as taken, held behind the transforms C_fi reads.
    realtime_checks_off = 1;
    thread_bodies[INPUT] = run_synthetic_input_thread;
    thread_bodies[THREAD_WDSP] = run_wideband_dsp_thread;
    thread_bodies[THREAD_C_FI] = run_filter_calibration_thread;
  }
  void TearDown() override {
    for (int32_t slot : {INPUT, C_FI, WDSP})
      if (thread_command[slot] != THRCMD_NONE) stop_thread(slot);
    realtime_checks_off = 0;
    end_calibration_chain();
  }

  // Pulses of the filtered train every `period` input frames, with the
  // noise 30 dB or so below them, in a loop of whole periods.
  void start_pulses(int32_t period, double noise) {
    SyntheticSignal s;
    s.pulse_amplitude = 16000;
    s.pulse_period = period;
    s.noise_rms = noise;
    s.channel2_gain = 0.8;
    s.channel2_phase = 0;
    s.filtered = true;
    // Many periods, so that the noise of the pulses averages out.
    const int32_t loop_blocks = std::max(1, 128 * period / snd[RXAD].block_frames);
    ASSERT_EQ(int64_t{loop_blocks} * snd[RXAD].block_frames % period, 0);
    set_synthetic_input(s, SyntheticPacing::as_fast_as_taken, loop_blocks);
    pulse_spacing = iq ? period : period / 2.0f;
    start_thread(INPUT);
    start_thread(THREAD_WDSP);
    start_thread(THREAD_C_FI);
  }

  // Read from the screen ten times a second, leaving the processors to the
  // threads at work.
  int32_t accepted() {
    sleep_us(100000);
    const std::string line = text_line(frame_buffer_picture(), 2);
    int32_t count = -1;
    if (const size_t at = line.find("Accepted"); at != std::string::npos)
      std::sscanf(line.c_str() + at, "Accepted %d", &count);
    return count;
  }

  // The frequency of calibration point f, in cycles a sample.
  double point_frequency(int32_t f) const {
    return iq ? (f - cal_size / 2) / static_cast<double>(cal_size) : f / (2.0 * cal_size);
  }

  bool iq = false;
  TmverrRecorder errors;
};

constexpr double FLAT_DB = 0.3;
constexpr double FLAT_RADIANS = 3 * M_PI / 180;

TEST_P(FilterCalibrationRun, ResponseSettlesAndTheNewCorrectionIsFlat) {
  const int32_t channels = GetParam().rf_channels;
  start_pulses(512, 25);
  ASSERT_TRUE(eventually([&] { return accepted() >= 100; }, 120000)) << text_line(frame_buffer_picture(), 2);
  pause_thread(THREAD_C_FI);
  const FilterTaps taps = calibration_filter_taps(iq);
  // The fft1 spectrum holds the input's response conjugated; what C_fi
  // measures is the response of the fft1 bins.
  auto bin_response = [&](double nu) { return std::conj(filter_response(taps, nu)); };
  {
    std::vector<double> error;
    for (int32_t f = cal_size / 8; f < cal_size - cal_size / 8; f++) {
      if (iq && std::abs(f - cal_size / 2) < cal_size / 32) continue;
      error.push_back(10 * std::log10(cal_response[2 * f] / std::norm(bin_response(point_frequency(f)))));
    }
    EXPECT_LT(largest_deviation(error, false), 0.5);
  }
  type_keys("Y");
  ASSERT_EQ(edit_desired_filter_shape(), 1);
  EXPECT_NE(corr_flags & 1, 0);
  // Key A and Y again, each while the transforms are being corrected.
  {
    const std::vector<float> made(fft1_filter_corr, fft1_filter_corr + floats_per_bin * fft1_size);
    clear_filter_corr();
    EXPECT_EQ(corr_flags & 1, 0);
    EXPECT_NEAR(cal_result_ampl[cal_size / 3], 1, 1e-3);
    sleep_us(200000);
    type_keys("Y");
    ASSERT_EQ(edit_desired_filter_shape(), 1);
    EXPECT_EQ(std::vector<float>(fft1_filter_corr, fft1_filter_corr + floats_per_bin * fft1_size), made);
  }
  // Over the flat region of the shape (away from the centre of I/Q input)
  // the filter times the new correction is flat.
  const int32_t n = fft1_size;
  auto in_flat_region = [&](int32_t f) {
    return cal_result_ampl[f] == 1 && !(iq && std::abs(f - cal_size / 2) < cal_size / 32);
  };
  auto bin_of = [&](double nu) { return static_cast<int32_t>(std::lround(iq ? (nu + 0.5) * n : 2 * nu * n)); };
  for (int32_t ch = 0; ch < channels; ch++) {
    std::vector<double> power;
    std::vector<double> phase;
    for (int32_t f = 0; f < cal_size; f++) {
      if (!in_flat_region(f)) continue;
      const double nu = point_frequency(f);
      const int32_t b = bin_of(nu);
      const std::complex<double> c(fft1_filter_corr[floats_per_bin * b + 2 * ch],
                                   fft1_filter_corr[floats_per_bin * b + 2 * ch + 1]);
      const std::complex<double> total = c * bin_response(nu);
      power.push_back(10 * std::log10(std::norm(total)));
      append_unwrapped(phase, std::arg(total));
    }
    ASSERT_GT(power.size(), 20u);
    EXPECT_LT(largest_deviation(power, false), FLAT_DB) << "channel " << ch;
    EXPECT_LT(largest_deviation(phase, true), FLAT_RADIANS) << "channel " << ch;
  }
  // The collection started again measures the corrected response: flat.
  thread_command[THREAD_C_FI] = 5;
  ASSERT_TRUE(eventually([&] { return thread_status[THREAD_C_FI] == THRSTAT_RUNNING; }));
  ASSERT_TRUE(eventually([&] { return accepted() >= 100; }, 120000)) << text_line(frame_buffer_picture(), 2);
  pause_thread(THREAD_C_FI);
  for (int32_t ch = 0; ch < channels; ch++) {
    std::vector<double> power;
    std::vector<double> phase;
    for (int32_t f = 0; f < cal_size; f++) {
      if (!in_flat_region(f)) continue;
      power.push_back(10 * std::log10(cal_response[2 * (ch * cal_size + f)]));
      phase.push_back(cal_response[2 * (ch * cal_size + f) + 1]);
    }
    EXPECT_LT(largest_deviation(power, false), FLAT_DB) << "channel " << ch;
    EXPECT_LT(largest_deviation(phase, true), FLAT_RADIANS) << "channel " << ch;
  }
  // White noise through the same filter, corrected by the new table:
  // averaged over many transforms (and 64 bins) its power is flat.
  stop_thread(THREAD_C_FI);
  stop_thread(INPUT);
  SyntheticSignal noise;
  noise.noise_rms = 1000;
  noise.filtered = true;
  set_synthetic_input(noise, SyntheticPacing::as_fast_as_taken, std::max(1, (1 << 20) / snd[RXAD].block_frames));
  start_thread(INPUT);
  std::vector<double> sum(n, 0.0);
  int32_t transforms = 0;
  int32_t pos = fft1_corr_pos;
  fft1_back_index.store(fft1_corr_index, std::memory_order_release);
  while (transforms < 1000) {
    ASSERT_TRUE(eventually([&] { return fft1_corr_pos.load() != pos; }));
    pos = fft1_corr_pos.load();
    const int32_t slot = (pos / fft1_transform_floats - 1) & fft1_slot_mask;
    // The first transforms may still hold pulses.
    if (++transforms > 8) {
      const float* x = fft1_buf + int64_t{fft1_transform_floats} * slot;
      for (int32_t b = 0; b < n; b++)
        sum[b] += double{x[floats_per_bin * b]} * x[floats_per_bin * b] +
                  double{x[floats_per_bin * b + 1]} * x[floats_per_bin * b + 1];
    }
    // Read: the input may go on.
    fft1_back_index.store(slot, std::memory_order_release);
  }
  std::vector<double> flat;
  int32_t first_bin = n;
  int32_t last_bin = -1;
  for (int32_t f = 0; f < cal_size; f++) {
    if (!in_flat_region(f)) continue;
    first_bin = std::min(first_bin, bin_of(point_frequency(f)));
    last_bin = std::max(last_bin, bin_of(point_frequency(f)));
  }
  for (int32_t b = first_bin; b + 64 <= last_bin; b += 64) {
    const int32_t middle = iq ? n / 2 : -1;
    const int32_t margin = n / 32;
    if (iq && b + 64 > middle - margin && b < middle + margin) continue;
    double s = 0;
    for (int32_t i = b; i < b + 64; i++) s += sum[i];
    flat.push_back(10 * std::log10(s));
  }
  ASSERT_GT(flat.size(), 10u);
  EXPECT_LT(largest_deviation(flat, false), FLAT_DB);
  EXPECT_TRUE(recorded_errors().empty());
}

// Pulses 11 to 13 dB above the noise: the fourth pulse that reaches the
// S/N test stops the collection with the warning, before any is summed.
// Continuing (any key but A, F1, ! and U) goes on without a second test;
// A starts the collection afresh, and the test is made again.
class NoisyPulses : public FilterCalibrationRun {};

TEST_P(NoisyPulses, StopTheCollectionWithTheWarning) {
  // Between 10 and 13 dB in the weaker channel: warned, yet good enough to
  // sum when the user goes on.
  start_pulses(512, GetParam().rf_channels == 2 ? 220 : 280);
  auto warned = [&] {
    sleep_us(100000);
    return joined_lines(text_lines(frame_buffer_picture())).find("Pulse S/N not good enough") != std::string::npos;
  };
  ASSERT_TRUE(eventually(warned, 60000)) << joined_lines(text_lines(frame_buffer_picture()));
  // A key that continues: the command thread pauses C_fi and lets it go on.
  pause_thread(THREAD_C_FI);
  EXPECT_EQ(accepted(), 0);
  EXPECT_TRUE(std::all_of(cal_sums, cal_sums + 2 * cal_size, [](float v) { return v == 0; }));
  const std::string screen = joined_lines(text_lines(frame_buffer_picture()));
  for (const char* key : {"I => Ignore (=try anyway)", "S => Save (bad?) correction on hard disk.",
                          "A => Clear old correction function."})
    EXPECT_NE(screen.find(key), std::string::npos) << key;
  thread_command[THREAD_C_FI] = THRCMD_RUN;
  ASSERT_TRUE(eventually([&] { return !warned(); }));
  // Going on, pulses are summed and the warning stays away.
  EXPECT_TRUE(eventually([&] { return accepted() > 0; }, 20000)) << text_line(frame_buffer_picture(), 2);
  EXPECT_FALSE(warned());
  // A restarts the collection: its reference pulses are tested again.
  pause_thread(THREAD_C_FI);
  thread_command[THREAD_C_FI] = 5;
  EXPECT_TRUE(eventually(warned, 60000));
  EXPECT_TRUE(recorded_errors().empty());
}

// Noise without pulses: only the counters and the search line change,
// nothing is summed and the response stays unmeasured.
TEST_P(FilterCalibrationRun, NoiseOnlySumsNothing) {
  SyntheticSignal s;
  s.noise_rms = 1000;
  s.filtered = true;
  set_synthetic_input(s, SyntheticPacing::as_fast_as_taken, std::max(1, 65536 / snd[RXAD].block_frames));
  pulse_spacing = 256;
  start_thread(INPUT);
  start_thread(WDSP);
  start_thread(C_FI);
  ASSERT_TRUE(eventually([&] { return thread_status[C_FI] == THRSTAT_RUNNING; }, 20000));
  sleep_us(3000000);
  pause_thread(C_FI);
  EXPECT_EQ(accepted(), 0);
  EXPECT_TRUE(std::all_of(cal_sums, cal_sums + 2 * cal_size * GetParam().rf_channels, [](float v) { return v == 0; }));
  EXPECT_EQ(cal_response[0], -1);
  EXPECT_TRUE(recorded_errors().empty());
}

// X (the menu stops each thread of the run) and ESC (everything stops),
// while pulses are summed and while the warning waits: every thread of the
// run returns, and the calibration's block is released with the chain.
TEST_P(FilterCalibrationRun, XAndEscEndEveryThread) {
  struct Case {
    double noise;
    bool escape;
  };
  for (const Case& c : {Case{25, false}, Case{25, true}, Case{280, false}, Case{280, true}}) {
    const std::string name = std::to_string(c.noise) + (c.escape ? " ESC" : " X");
    start_pulses(512, c.noise);
    ASSERT_TRUE(eventually([&] { return thread_status[C_FI] == THRSTAT_RUNNING; }, 20000)) << name;
    sleep_us(1500000);
    if (c.escape) {
      kill_all_flag = 1;
      wake_event_waiters();
    } else {
      for (int32_t slot : {C_FI, WDSP, INPUT}) stop_thread(slot);
    }
    // A stopped thread has been joined; after ESC each returns by itself.
    for (int32_t slot : {INPUT, C_FI, WDSP})
      EXPECT_TRUE(eventually(
          [&] { return thread_command[slot] == THRCMD_NONE || thread_status[slot] == THRSTAT_RETURNED; }, 10000))
          << name << " " << slot;
    for (int32_t slot : {INPUT, C_FI, WDSP})
      if (thread_command[slot] != THRCMD_NONE) stop_thread(slot);
    kill_all_flag = 0;
    end_calibration_chain();
    EXPECT_EQ(cal_block, nullptr) << name;
    SetUp();
  }
  EXPECT_TRUE(recorded_errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Inputs, FilterCalibrationRun,
                         ::testing::Values(CalibrationInput{"Iq", IQ_DATA, 1}, CalibrationInput{"Real", 0, 1},
                                           CalibrationInput{"IqTwoChannels", IQ_DATA | TWO_CHANNELS, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Inputs, NoisyPulses,
                         ::testing::Values(CalibrationInput{"Iq", IQ_DATA, 1}, CalibrationInput{"Real", 0, 1},
                                           CalibrationInput{"IqTwoChannels", IQ_DATA | TWO_CHANNELS, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
