// The whole program in mode J under an X server of the test's own: unit A
// of the Orvel chain on the fake parallel port, measured on pulses through
// the filter and I/Q calibrations on disk, its levels plotted.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/other_modes.h"
#include "app/program_under_x.h"
#include "drivers/hardware.h"
#include "drivers/orvel.h"
#include "drivers/orvel_tune.h"
#include "drivers/orvel_tune_plot.h"
#include "drivers/test_library_dir.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen_support.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "wideband/calibration_files.h"
#include "wideband/fft1_corrections.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

class TuneProgram : public ProgramOnDisplay {
 protected:
  // What the program will work with, from the calibration it reads.
  int32_t fft1_points = 0;
  int32_t transforms = 0;      // per position
  int32_t block_frames = 0;    // of the input
  std::vector<double> weight[2];  // per bin: 0.001 / a^2 |C|^2, 0 when left out

  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    ui.rx_ad_device_no = 0;
    set_mode_input(DWORD_INPUT | IQ_DATA | TWO_CHANNELS, 2, 96000);
    ui.rx_da_device_no = -2;
    ui.rx_min_da_channels = 1;
    ui.rx_max_da_channels = 2;
    ui.rx_min_da_speed = 8000;
    ui.rx_max_da_speed = 96000;
    ui.rx_soundcard_radio = RADIO_ORVEL;
    ui.operator_skill = 3;  // the main menu offers J
    rx_mode = MODE_TUNE;
    use_mode_defaults(MODE_TUNE);
    // Without a window every transform of a pulse train one transform
    // apart holds one pulse: the same power in every bin.
    genparm[GENPARM_FIRST_FFT_WINDOW] = 0;
    ASSERT_TRUE(write_genparm_file(dir + "par_tune", genparm, nullptr, false));
    write_calibrations();
    set_orvel_par_defaults();
    orvel_par[ORVEL_PARPORT] = 888;
    orvel_par[ORVEL_PARPORT_PIN] = 10;
    FILE* f = std::fopen((dir + "par_orvel").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int32_t i = 0; i < ORVEL_PAR_COUNT; i++) std::fprintf(f, "%s [%d]\n", orvel_par_keys[i], orvel_par[i]);
    write_par_trailer(f);
  }

  // The filter and I/Q calibrations of the mode in the run directory, read
  // back as the program will read them.
  void write_calibrations() {
    make_test_screen(800, 600);
    compute_rx_buffer_sizes();
    allocate_rx_buffers(1);
    for (int32_t b = 0; b < fft1_size; b++) {
      fft1_filter_ampl[b] = static_cast<float>(TUNE_CAL_AMPLITUDE[8 * b / fft1_size]);
      for (int32_t ch = 0; ch < 2; ch++) {
        const float g = ch == 0 ? 1.0f : 1.8f;
        fft1_filter_corr[4 * b + 2 * ch] = g * std::cos(0.001f * static_cast<float>(b));
        fft1_filter_corr[4 * b + 2 * ch + 1] = g * std::sin(0.001f * static_cast<float>(b));
      }
    }
    save_filter_corr(0);
    std::vector<float> no_imbalance(4 * 32 * floats_per_bin, 0.0f);
    iq_corr_segments = 32;
    iq_corr_segment_data = no_imbalance.data();
    write_iq_corr_file();
    iq_corr_segment_data = nullptr;
    free_rx_buffers();
    allocate_rx_buffers(1);
    fft1_points = fft1_size;
    const int32_t bytes = tune_buffer_size(timf1_blockbytes, fft1_size, snd[RXAD].framesize);
    transforms = (bytes + timf1_blockbytes - 1) / timf1_blockbytes;
    block_frames = snd[RXAD].block_frames;
    for (int32_t ch = 0; ch < 2; ch++) {
      weight[ch].assign(fft1_size, 0);
      for (int32_t b = 0; b < fft1_size; b++) {
        const double a = 0.001 / (double{fft1_filter_ampl[b]} * fft1_filter_ampl[b]);
        const double re = fft1_filter_corr[4 * b + 2 * ch], im = fft1_filter_corr[4 * b + 2 * ch + 1];
        weight[ch][b] = a < 0.1 ? a * (re * re + im * im) : 0;
      }
    }
    free_rx_buffers();
    create_frame_buffer(8, 8);
  }

  // The sum of segment n of a position, per unit of the power of one bin:
  // each bin weighs its mirror.
  double segment_weight(int32_t ch, int32_t n) const {
    const int32_t per = fft1_points / 8;
    double w = 0;
    for (int32_t i = n * per; i < (n + 1) * per; i++) w += weight[ch][fft1_points - 1 - i];
    return w * transforms;
  }
};

TEST_F(TuneProgram, UnitAOnPulsesIsPlottedWhereItsCalibratedLevelsLie) {
  ASSERT_GT(fft1_points, 0);
  const TuneUnit& a = tune_units[0];
  // The plot's levels, 100 pixels per dB, from the power P of a bin: the
  // pulse gives 2 A^2 in channel 1 and a quarter of that in channel 2.
  double plot_weight[2][14];
  for (int32_t ch = 0; ch < 2; ch++) {
    float sums[TUNE_SUMS] = {};
    for (int32_t k = 0; k < a.bits; k++)
      for (int32_t n = 0; n < a.segments; n++)
        sums[k * a.per_group + n] = static_cast<float>(segment_weight(ch, n) * (ch == 0 ? 1 : 0.25));
    float plot[14];
    overlay_tune_cycle(a, sums, plot);
    for (int32_t c = 0; c < 14; c++) plot_weight[ch][c] = plot[c];
  }
  // Each channel's levels in hundredths of a dB per unit of the power of
  // a bin, and the middle of their range.
  double centre[2];
  for (int32_t ch = 0; ch < 2; ch++) {
    const auto [low, high] = std::minmax_element(plot_weight[ch], plot_weight[ch] + 14);
    centre[ch] = 500 * std::log10(*low * *high);
  }
  // The pulse that puts channel 1 about mid-window (half the display's
  // height); 1 << 30 at most in the 32-bit samples.
  const int32_t height = ui.screen_height_factor * 1080 / 100;
  const double pulse = std::sqrt(std::pow(10.0, (a.level_offset + height / 2 - centre[0]) / 1000.0) / 2);
  ASSERT_LT(pulse, 1 << 30);
  // The loop of the input holds whole pulse periods.
  const int32_t loop_blocks = std::max(16, 2 * fft1_points / block_frames);
  TestLibraryDir libraries("orvel_tune_program");
  libraries.add_fake("libinpout32");
  write_par_userint();
  char pulses[64];
  std::snprintf(pulses, sizeof pulses, "%.3f:%d", pulse, fft1_points);
  run_program({build_dir + "tamrel_synthetic"},
              {{"TAMREL_DLL_DIR", libraries.path()},
               {"TAMREL_SYNTHETIC_PULSES", pulses},
               {"TAMREL_SYNTHETIC_NOISE", "0"},
               {"TAMREL_SYNTHETIC_TONES", ""},
               {"TAMREL_SYNTHETIC_LOOP", std::to_string(loop_blocks)}});
  await_window();
  keys("j");
  ASSERT_TRUE(shows("Select unit", 20000)) << log();
  keys("a");
  ASSERT_TRUE(shows("Connect pulse generator to RX", 20000)) << log();
  // Each column's box where its level puts it, with the levels raised by
  // `raised` dB, in the window's height.
  ScreenPicture p;
  auto placed = [&](int32_t ch, int32_t raised) {
    int32_t worst = 0;
    const bool all = eventually(
        [&] {
          p = shot("tune_plot");
          worst = 0;
          for (int32_t c = 0; c < 14; c++) {
            const double level = 1000 * std::log10(2 * pulse * pulse * plot_weight[ch][c]) + 100 * raised;
            const int32_t y = p.height - static_cast<int32_t>(level - a.level_offset);
            EXPECT_TRUE(y > 30 && y < p.height - 9) << "column " << c << " row " << y << " lies on the screen";
            worst = std::max(worst, std::abs(tune_box_top(p, ch, c) - y));
          }
          return worst <= 2;
        },
        30000);
    return all ? ::testing::AssertionSuccess()
               : ::testing::AssertionFailure() << "channel " << ch + 1 << ": a box lies " << worst << " rows off";
  };
  EXPECT_TRUE(placed(0, 0));
  for (int32_t dy : {-100, 0, 100}) EXPECT_EQ(p.at(10, p.height / 2 + dy), 7);
  // "+" raises the levels by 1 dB: channel 2 brought to mid-window.
  const int32_t raise = static_cast<int32_t>(std::lround((centre[0] - centre[1]) / 100));
  ASSERT_GE(raise, 0);
  for (int32_t i = 0; i < raise; i++) keys("plus");
  EXPECT_TRUE(placed(1, raise));
  keys("x");
  EXPECT_TRUE(shows("B = Back to", 20000)) << "the mode ends" << log();
  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

}  // namespace
