// The pulse generator adjustment (thread C_in) on raw input written into
// timf1: the level lines, the spacing of the pulses and their rate.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "frame/events.h"
#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/screen_support.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "calibration_fixture.h"
#include "screen_reading.h"
#include "support.h"
#include "wideband/calibration.h"
#include "wideband/calibration_menu.h"
#include "wideband/pulse_adjust.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

TEST(PulseSpacing, GapsOfTwoOrThreePeriodsCountAsThatManyIntervals) {
  struct Case {
    const char* name;
    std::vector<float> intervals;
    bool found;
    float spacing;
  };
  const Case cases[] = {
      {"regular", {100, 101, 99, 100, 100, 100, 100, 100}, true, 100},
      {"one missed pulse", {100, 100, 200, 100, 100, 100, 100, 100}, true, 100},
      {"two missed pulses", {100, 100, 300, 100, 100, 100, 100, 100}, true, 100},
      // Four periods lie in no band: that gap is left out.
      {"gap of four", {100, 100, 400, 100, 100, 100, 100, 100}, true, 100},
      {"no regular run", {100, 200}, false, -1},
  };
  for (const Case& c : cases) {
    std::vector<float> v = c.intervals;
    float spacing = -1;
    EXPECT_EQ(pulse_spacing_from_intervals(v.data(), static_cast<int32_t>(v.size()), spacing), c.found) << c.name;
    EXPECT_NEAR(spacing, c.spacing, 0.01) << c.name;
  }
}

// Sample value k of frame i of the input.
using Input = std::function<int32_t(int64_t frame, int32_t value)>;

class PulseAdjust : public ::testing::Test {
 protected:
  void start(int32_t input_mode, int32_t rf_channels) {
    ASSERT_TRUE(make_calibration_chain(input_mode, rf_channels));
    timf1_wr = 0;
    thread_bodies[THREAD_C_IN] = run_pulse_adjust_thread;
    start_thread(THREAD_C_IN);
    ASSERT_TRUE(eventually([] { return thread_status[THREAD_C_IN] == THRSTAT_RUNNING; }));
  }

  // Writes the ring full but for a few blocks, from frame `first` on.
  void feed(const Input& input, int64_t first = 0) {
    const int32_t framesize = snd[RXAD].framesize;
    const int32_t frames = (timf1_bytes - 4 * timf1_blockbytes) / framesize;
    const bool dword = (ui.rx_input_mode & DWORD_INPUT) != 0;
    int32_t at = timf1_wr;
    for (int32_t i = 0; i < frames; i++) {
      for (int32_t k = 0; k < ui.rx_ad_channels; k++) {
        const int32_t v = input(first + i, k);
        if (dword) {
          std::memcpy(timf1_buf + at + 4 * k, &v, 4);
        } else {
          const int16_t s = static_cast<int16_t>(v);
          std::memcpy(timf1_buf + at + 2 * k, &s, 2);
        }
      }
      at = (at + framesize) & timf1_mask;
    }
    timf1_wr = at;
    set_event(EVENT_TIMF1_DATA);
  }

  std::string line(int32_t n) { return text_line(frame_buffer_picture(), n); }
  bool shows(int32_t n, const std::string& text) { return line(n).find(text) != std::string::npos; }
  bool levels_shown() { return shows(6, "%") || shows(6, "OVERFLOW"); }

  void TearDown() override {
    if (thread_command[THREAD_C_IN] != THRCMD_NONE) stop_thread(THREAD_C_IN);
    end_calibration_chain();
  }
  TmverrRecorder errors;
};

// Pulses of three samples every `period` frames over a little noise; the
// pulses whose number `missing` says are left out.
Input pulses(int32_t period, int32_t amplitude, const std::function<bool(int64_t)>& missing = {}) {
  return [=](int64_t frame, int32_t value) {
    const int64_t pulse = frame / period;
    const int64_t at = frame % period;
    std::minstd_rand noise(static_cast<uint32_t>(frame * 7 + value));
    int32_t v = static_cast<int32_t>(noise() % 41) - 20;
    if (at < 3 && !(missing && missing(pulse))) v += at == 1 ? amplitude : amplitude / 2;
    return v;
  };
}

TEST_F(PulseAdjust, MeasuresTheRateOfRegularPulses) {
  start(0, 1);
  feed(pulses(480, 10000));
  ASSERT_TRUE(eventually([&] { return shows(7, "PRF"); })) << line(7);
  EXPECT_NEAR(pulse_spacing, 480, 480 * 0.005);
  EXPECT_TRUE(shows(7, "PRF 100.0 Hz")) << line(7);
  EXPECT_TRUE(shows(1, "Connect pulse generator to all antenna inputs"));
  EXPECT_NEAR(pulse_peak_ratio, 10020.0 / 32752, 0.002);
  EXPECT_TRUE(recorded_errors().empty());
}

// A gap of two periods in the train counts as two intervals.
TEST_F(PulseAdjust, MissedPulsesDoNotChangeTheSpacing) {
  start(0, 1);
  feed(pulses(480, 10000, [](int64_t pulse) { return pulse % 7 == 3; }));
  ASSERT_TRUE(eventually([&] { return shows(7, "PRF"); })) << line(7);
  EXPECT_NEAR(pulse_spacing, 480, 480 * 0.005);
}

TEST_F(PulseAdjust, FullScaleShowsOverflow) {
  struct Case {
    int32_t peak;
    const char* level;
  };
  for (const Case& c : {Case{32752, "OVERFLOW"}, Case{-32752, "OVERFLOW"}, Case{32751, "99.996947%"}}) {
    start(0, 1);
    feed([&](int64_t frame, int32_t) { return frame % 480 == 1 ? c.peak : 0; });
    ASSERT_TRUE(eventually([&] { return levels_shown(); })) << c.peak;
    EXPECT_TRUE(shows(6, c.level)) << c.peak << ": " << line(6);
    TearDown();
  }
}

// The weakest channel decides whether the pulses are too strong: with one
// channel silent the ratio is 0.
TEST_F(PulseAdjust, SilentChannelSetsThePeakRatio) {
  start(TWO_CHANNELS, 2);
  const Input train = pulses(480, 30000);
  feed([&](int64_t frame, int32_t value) { return value == 0 ? train(frame, 0) : 0; });
  ASSERT_TRUE(eventually([&] { return levels_shown(); }));
  ASSERT_TRUE(eventually([&] { return shows(7, "PRF"); })) << line(7);
  EXPECT_EQ(pulse_peak_ratio, 0);
  EXPECT_NEAR(pulse_spacing, 480, 480 * 0.005);
}

// Noise, silence or clipping without a pattern: only the level lines change.
TEST_F(PulseAdjust, WithoutPulsesOnlyTheLevelsChange) {
  struct Case {
    const char* name;
    Input input;
  };
  const Case cases[] = {
      {"noise", pulses(480, 0)},
      {"silence", [](int64_t, int32_t) { return 5; }},
      {"clipped", [](int64_t frame, int32_t) { return (frame / 3000) % 2 == 0 ? 32767 : -32768; }},
  };
  for (const Case& c : cases) {
    start(0, 1);
    feed(c.input);
    ASSERT_TRUE(eventually([&] { return levels_shown(); })) << c.name;
    feed(c.input);
    sleep_us(300000);
    EXPECT_EQ(pulse_spacing, 0) << c.name;
    EXPECT_FALSE(shows(7, "PRF")) << c.name;
    EXPECT_TRUE(recorded_errors().empty()) << c.name;
    TearDown();
  }
}

// No input at all: the screen waits with its texts, nothing is measured,
// and X (the thread stopped) or ESC (everything stops) ends it.
TEST_F(PulseAdjust, WithoutInputNothingIsMeasuredAndXOrEscEndsIt) {
  for (bool escape : {false, true}) {
    start(0, 1);
    pulse_spacing = 0;
    sleep_us(1000000);
    EXPECT_EQ(pulse_spacing, 0) << escape;
    EXPECT_FALSE(shows(7, "PRF")) << escape;
    EXPECT_TRUE(shows(1, "Connect pulse generator to all antenna inputs")) << escape;
    if (escape) {
      kill_all_flag = 1;
      wake_event_waiters();
      EXPECT_TRUE(eventually([] { return thread_status[THREAD_C_IN] == THRSTAT_RETURNED; })) << escape;
    }
    stop_thread(THREAD_C_IN);
    kill_all_flag = 0;
    end_calibration_chain();
    EXPECT_EQ(cal_block, nullptr) << escape;
  }
  EXPECT_TRUE(recorded_errors().empty());
}

}  // namespace
