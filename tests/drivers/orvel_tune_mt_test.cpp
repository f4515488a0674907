// Thread Tune: the unit choice, the presence tests, the overlay of unit A's
// positions, and unit A measured on pulses through a filter calibration
// with its levels plotted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/other_modes.h"
#include "drivers/orvel_chain_fixture.h"
#include "drivers/orvel_tune.h"
#include "drivers/orvel_tune_plot.h"
#include "graphs/graph_fixture.h"
#include "io/sound_streams.h"
#include "synthetic_input.h"

namespace {

class OrvelTune : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    ASSERT_TRUE(inpout_.ok());
    tmv_inkey = 0;
    thread_command[THREAD_TUNE] = THRCMD_RUN;
    thread_status[THREAD_TUNE] = THRSTAT_NONE;
    tune_ = std::thread(run_orvel_tune_thread);
  }
  void TearDown() override {
    thread_command[THREAD_TUNE] = THRCMD_NONE;
    if (tune_.joinable()) tune_.join();
    tmv_inkey = 0;
    GraphTest::TearDown();
  }
  static bool ended() { return thread_status[THREAD_TUNE] == THRSTAT_RETURNED; }
  FakeInpout inpout_;
  std::thread tune_;
};

TEST_F(OrvelTune, ExitBeforeAChoiceEndsAtOnce) {
  ASSERT_TRUE(eventually([] { return line_text(5, 5, 11) == "Selectunit"; }));
  tmv_inkey = 'X';
  EXPECT_TRUE(eventually(ended, 1000));
  EXPECT_EQ(inpout_.chain().writes(), "") << "no unit was touched";
}

TEST_F(OrvelTune, UnitCWithoutTheUnitBeforeItIsRefused) {
  inpout_.chain().reset(ORVEL_ORVR2);
  ASSERT_TRUE(eventually([] { return line_text(5, 5, 11) == "Selectunit"; }));
  tmv_inkey = 'C';
  ASSERT_TRUE(eventually(ended, 2000));
  EXPECT_EQ(line_text(10, 12, 30), "NoresponsefromORVR2");
  EXPECT_EQ(cell_colour(10, 12), 12);
  EXPECT_EQ(line_text(15, 15, 10), "PressX");
}

TEST(OrvelTuneOverlay, UnitAPositionsAreAveragedWhereTheyMeet) {
  const TuneUnit& a = tune_units[0];
  float sums[256] = {};
  for (int32_t k = 0; k < a.bits; k++)
    for (int32_t s = 0; s < a.segments; s++) sums[k * a.per_group + s] = 12;
  float plot[14];
  overlay_tune_cycle(a, sums, plot);
  for (float p : plot) EXPECT_FLOAT_EQ(p, 12);
  // One position alone: the counts 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 2, 2, 1, 1
  // divide what it put there.
  std::fill(sums, sums + 256, 0.0f);
  for (int32_t s = 0; s < a.segments; s++) sums[s] = 12;
  overlay_tune_cycle(a, sums, plot);
  const float expected[14] = {12, 12, 6, 6, 4, 4, 3, 3, 0, 0, 0, 0, 0, 0};
  for (int32_t p = 0; p < 14; p++) EXPECT_FLOAT_EQ(plot[p], expected[p]) << p;
}

// The chain of mode J on the synthetic input, two RF channels of 32-bit I/Q
// at 96 kHz with a pulse every fft1_size frames and no fft1 window: every
// transform holds one pulse, so its power is the same in every bin and
// every transform. The filter calibration in memory differs per segment.
class OrvelTuneMeasurement : public ::testing::Test {
 protected:
  static constexpr double PULSE = 1 << 20;
  // The calibration's complex correction per channel, |C| 1 and 1.8.
  static std::complex<float> correction(int32_t channel, int32_t bin) {
    return std::polar(channel == 0 ? 1.0f : 1.8f, 0.001f * static_cast<float>(bin) + (channel == 0 ? 0.3f : -1.1f));
  }

  void SetUp() override {
    start_clock();
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(make_test_scratch_dir());
    for (int n = 0; n < THREAD_COUNT; n++) saved_bodies_[n] = thread_bodies[n];
    clear_global_state();
    make_test_screen(800, 600);
    create_event(EVENT_KEYBOARD);
    create_event(EVENT_SYS);
    start_thread(THREAD_SYS);
    reset_mode_ui(DWORD_INPUT | IQ_DATA | TWO_CHANNELS, 2, 96000);
    rx_mode = MODE_TUNE;
    use_mode_defaults(MODE_TUNE);
    genparm[GENPARM_FIRST_FFT_WINDOW] = 0;
    genparm[GENPARM_FIRST_FFT_THREADS] = 0;
    no_of_processors = 2;
    mode_exit_code = 0;
    compute_rx_buffer_sizes();
    allocate_rx_buffers(1);
    ASSERT_EQ(mode_exit_code, 0);
    ASSERT_NE(fft1_filter_ampl, nullptr);
    tune_buffer_bytes = tune_buffer_size(timf1_blockbytes, fft1_size, snd[RXAD].framesize);
    for (int32_t b = 0; b < fft1_size; b++) {
      fft1_filter_ampl[b] = static_cast<float>(TUNE_CAL_AMPLITUDE[8 * b / fft1_size]);
      for (int32_t ch = 0; ch < 2; ch++) {
        fft1_filter_corr[4 * b + 2 * ch] = correction(ch, b).real();
        fft1_filter_corr[4 * b + 2 * ch + 1] = correction(ch, b).imag();
      }
    }
    iq_corr_ram_state = -1;
    // The loop of the input holds whole pulse periods.
    const int32_t loop_blocks = std::max(16, 2 * fft1_size / snd[RXAD].block_frames);
    ASSERT_EQ(loop_blocks * snd[RXAD].block_frames % fft1_size, 0);
    SyntheticSignal pulses;
    pulses.pulse_amplitude = PULSE;
    pulses.pulse_period = fft1_size;
    pulses.channel2_gain = 0.5;
    set_synthetic_input(pulses, SyntheticPacing::real_time, loop_blocks);
    create_mode_events();
    thread_bodies[THREAD_RXAD] = run_synthetic_input_thread;
    thread_bodies[THREAD_TUNE] = run_orvel_tune_thread;
    tmv_inkey = 0;
    tune_level_reference = 500;  // what an earlier run left
    start_thread(THREAD_RXAD);
    start_thread(THREAD_TUNE);
  }
  void TearDown() override {
    stop_thread(THREAD_TUNE);
    stop_thread(THREAD_RXAD);
    close_mode_events();
    free_rx_buffers();
    stop_thread(THREAD_SYS);
    for (int n = 0; n < THREAD_COUNT; n++) thread_bodies[n] = saved_bodies_[n];
    close_event(EVENT_KEYBOARD);
    close_event(EVENT_SYS);
    tmv_inkey = 0;
    clear_global_state();
    std::filesystem::current_path(previous_dir_);
  }

  // Holds the thread at the top of its loop, as the tune keys do.
  static bool pause() {
    thread_command[THREAD_TUNE] = THRCMD_PAUSE;
    return eventually([] { return thread_status[THREAD_TUNE] == THRSTAT_PAUSED; }, 10000);
  }
  static void resume() { thread_command[THREAD_TUNE] = THRCMD_RUN; }
  std::filesystem::path previous_dir_;
  ThreadBody saved_bodies_[THREAD_COUNT];
  FakeInpout inpout_;
};

TEST_F(OrvelTuneMeasurement, UnitASumsThePowerOfEachSegmentAndPlotsTheCycle) {
  ASSERT_TRUE(inpout_.ok());
  ASSERT_TRUE(eventually([] { return line_text(5, 5, 11) == "Selectunit"; }));
  tmv_inkey = 'A';
  ASSERT_TRUE(eventually([] { return line_text(1, 0, 29) == "ConnectpulsegeneratortoRX"; }, 10000));
  EXPECT_EQ(line_text(30, 0, 5), "ORVR2");
  // The first position measured, and the level the screen starts from.
  ASSERT_TRUE(eventually([] { return line_text(1, 1, 8) == "37.0dB"; }, 10000)) << line_text(1, 1, 8);
  ASSERT_TRUE(pause());
  EXPECT_EQ(iq_corr_ram_state, 0) << "the correction counts as in memory";
  EXPECT_EQ(fft1_direction, -1);
  const TuneUnit& a = tune_units[0];
  // Each bin of segment n weighs the calibration of its mirror in segment
  // 7 - n: 0.001 / a^2 times |C|^2; channel 2 has a quarter of the power.
  double weight[2][8];
  for (int32_t ch = 0; ch < 2; ch++)
    for (int32_t n = 0; n < 8; n++) {
      const double amplitude = TUNE_CAL_AMPLITUDE[7 - n];
      weight[ch][n] = amplitude < 0.1 ? 0 : 0.001 / (amplitude * amplitude) * std::norm(correction(ch, 0)) * (ch == 0 ? 1 : 0.25);
    }
  // A pulse on I and Q gives 2 PULSE^2 in every bin of a transform; a
  // position sums the bins of a segment over the transforms that cover
  // the integration length.
  const int32_t transforms = (tune_buffer_bytes + timf1_blockbytes - 1) / timf1_blockbytes;
  const double base = fft1_size / a.segments * transforms * 2 * PULSE * PULSE;
  int32_t positions = 0;
  while (positions < a.bits && tune_power_sums[0][positions * a.per_group] > 0) positions++;
  ASSERT_GT(positions, 0) << "the position whose level was shown";
  for (int32_t k = 0; k < a.bits; k++)
    for (int32_t ch = 0; ch < 2; ch++)
      for (int32_t n = 0; n < a.per_group; n++) {
        SCOPED_TRACE(testing::Message() << "position " << k << " channel " << ch + 1 << " segment " << n);
        const double expected = k < positions && n < a.segments ? base * weight[ch][n] : 0;
        EXPECT_NEAR(tune_power_sums[ch][k * a.per_group + n], expected, 1e-3 * base * weight[0][0]);
      }
  // The overlaid levels of a whole cycle, in hundredths of a dB.
  float all[2][TUNE_SUMS] = {};
  for (int32_t k = 0; k < a.bits; k++)
    for (int32_t ch = 0; ch < 2; ch++)
      for (int32_t n = 0; n < a.segments; n++) all[ch][k * a.per_group + n] = static_cast<float>(base * weight[ch][n]);
  double levels[2][14];
  double lowest = 1e9, highest = -1e9;
  for (int32_t ch = 0; ch < 2; ch++) {
    float plot[14];
    overlay_tune_cycle(a, all[ch], plot);
    for (int32_t c = 0; c < 14; c++) {
      levels[ch][c] = 1000 * std::log10(plot[c]);
      lowest = std::min(lowest, levels[ch][c]);
      highest = std::max(highest, levels[ch][c]);
    }
  }
  // From here on the levels lie around mid-screen, 100 pixels per dB.
  const double level = (lowest + highest) / 2 - a.level_offset - screen_height / 2;
  tune_level_reference = static_cast<float>(level);
  resume();
  // A whole cycle later every column shows where its overlaid sums put it.
  int32_t expected_y[2][14];
  for (int32_t ch = 0; ch < 2; ch++)
    for (int32_t c = 0; c < 14; c++) {
      expected_y[ch][c] = screen_height - static_cast<int32_t>(levels[ch][c] - a.level_offset - level);
      ASSERT_GT(expected_y[ch][c], 30);
      ASSERT_LT(expected_y[ch][c], screen_height - 9);
    }
  ScreenPicture shown_plot;
  auto column_off = [&](int32_t ch, int32_t c) { return std::abs(tune_box_top(shown_plot, ch, c) - expected_y[ch][c]); };
  EXPECT_TRUE(eventually([&] {
    shown_plot = frame_buffer_picture();
    for (int32_t ch = 0; ch < 2; ch++)
      for (int32_t c = 0; c < 14; c++)
        if (column_off(ch, c) > 1) return false;
    return true;
  }, 20000)) << "channel 1 column 0 at " << tune_box_top(shown_plot, 0, 0) << ", expected " << expected_y[0][0];
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.1fdB", (a.level_offset + level) * 0.01);
  EXPECT_EQ(line_text(1, 1, 8), shown) << "the level shown";
  // The reference lines across both channels' columns.
  for (int32_t dy : {-100, 0, 100}) {
    EXPECT_EQ(shown_plot.at(0, screen_height / 2 + dy), 7);
    EXPECT_EQ(shown_plot.at(24 * 14 + 120 - 1, screen_height / 2 + dy), 7);
  }
}

TEST_F(OrvelTuneMeasurement, AUnitThatStopsAnsweringIsShownWhileTheMeasurementGoesOn) {
  ASSERT_TRUE(inpout_.ok());
  inpout_.chain().reset(ORVEL_ORVR2);
  ASSERT_TRUE(eventually([] { return line_text(5, 5, 11) == "Selectunit"; }));
  tmv_inkey = 'A';
  // In red, from one look at the screen: the text comes and goes by position.
  EXPECT_TRUE(eventually(
      [] {
        const ScreenPicture p = frame_buffer_picture();
        if (glyphs_along(p, 20 * text_width, 50 * text_width, text_height + 1) != "Noresponsefromparallelport")
          return false;
        for (int32_t x = 20 * text_width; x < 21 * text_width; x++)
          for (int32_t y = text_height; y < 2 * text_height; y++)
            if (p.at(x, y) != 0) return p.at(x, y) == 12;
        return false;
      },
      10000));
  EXPECT_EQ(thread_status[THREAD_TUNE], THRSTAT_RUNNING);
}

}  // namespace
