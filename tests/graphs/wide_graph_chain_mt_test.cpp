// The wide graph on top of the receive chain as the program sizes and runs
// it: an I/Q input with two carriers, the wideband threads and the screen
// thread. The carriers peak at the columns of their frequencies on the
// graph's scale, the waterfall scrolls, and a press on a carrier, served by
// the wideband thread, sets the listening frequency.
#include <thread>

#include "graph_fixture.h"
#include "synthetic_input.h"
#include "wideband/program_chain.h"

namespace {

class WideGraphChain : public ::testing::Test {
 protected:
  void SetUp() override {
    start_clock();
    reset_wg_waterfall_reader();
    dir_ = make_test_scratch_dir();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    for (int32_t n : {THREAD_RXAD, THREAD_WDSP, THREAD_SCRE})
      if (thread_command[n] != THRCMD_NONE) stop_thread(n);
    wg_waterfall_on = 0;
    thread_bodies[THREAD_RXAD] = saved_input_;
    free_wg_waterfall();
    end_program_chain();
    std::filesystem::current_path(old_dir_);
  }

  // The column of an absolute frequency on the wide graph's scale.
  static double column_of(double hz) {
    return wg_first_px + (hz - spectrum_base_hz - wg_first_hz) / wg_hz_per_px;
  }

  std::string dir_;
  std::filesystem::path old_dir_;
  ThreadBody saved_input_ = thread_bodies[THREAD_RXAD];
};

TEST_F(WideGraphChain, CarriersPeakAtTheirColumnsAndAPickTunesToThem) {
  ProgramChain program;
  program.rate = 192000;
  ASSERT_TRUE(make_program_chain(program));
  create_frame_buffer(640, 480);
  select_font(1);
  set_text_colour(7);
  ui.rx_ad_device_no = 0;
  genparm[GENPARM_MIX1_CHANNELS] = 4;
  read_fg_parameters();
  no_of_screen_windows = 0;
  init_wg_window();
  ASSERT_EQ(wg_window_open, 1);
  const double center = fg_par.center_freq * 1e6;
  const double carrier[2] = {center + 20000, center - 30000};
  SyntheticSignal signal;
  signal.tones = {{20000, 3000}, {-30000, 1000}};
  signal.noise_rms = 10;
  set_synthetic_input(signal, SyntheticPacing::real_time);
  thread_bodies[THREAD_RXAD] = run_synthetic_input_thread;
  wg_waterfall_on = 1;
  start_thread(THREAD_SCRE);
  start_thread(THREAD_RXAD);
  start_thread(THREAD_WDSP);
  // Lines and spectra keep coming: a time label after 2 text heights and
  // one lines, by which the band of new lines has scrolled the picture.
  ASSERT_TRUE(eventually([] { return screen_done[SCREQ_WG_SPECTRUM] >= 10; }, 20000));
  // The screen thread's state is looked at while it is paused.
  ASSERT_TRUE(eventually([&] {
    pause_screen();
    bool scrolled = wg_labels[0].y != WG_LABEL_FREE && wg_labels[0].y > wg_wf_band_bottom;
    if (!scrolled) resume_thread(THREAD_SCRE);
    return scrolled;
  }, 20000));
  for (double f : carrier) {
    const int32_t x = static_cast<int32_t>(std::lround(column_of(f)));
    ASSERT_GT(x, wg_first_px + 5);
    ASSERT_LT(x, wg_last_px - 5);
    int32_t best;
    const int32_t peak_x = wg_curve_peak(x, 5, best);
    EXPECT_LE(std::abs(peak_x - x), 1) << "carrier at " << f << " Hz peaks at column " << peak_x;
    EXPECT_LT(best, wg_curve_top(x + 40) - 20) << "well above the noise";
    // The waterfall shows the carrier brighter than its surroundings.
    const int32_t y = wg_wf_band_bottom + 2;
    EXPECT_GT(pixel_at(peak_x, y), pixel_at(peak_x + 40, y)) << "waterfall at " << f;
  }
  // TAMREL_SCREEN_DUMP names a picture of the screen to look at.
  if (const char* path = std::getenv("TAMREL_SCREEN_DUMP")) write_screen_ppm(path);
  resume_thread(THREAD_SCRE);
  // A press and release on the first carrier.
  const int32_t x = static_cast<int32_t>(std::lround(column_of(carrier[0])));
  ASSERT_TRUE(press_on_wide_graph(x));
  const double picked = spectrum_base_hz + mix1_channel_freq[0];
  const double clicked = spectrum_base_hz + wg_first_hz + (x - wg_first_px) * double{wg_hz_per_px};
  EXPECT_LE(std::abs(picked - clicked), fft1_hz_per_bin) << "the clicked frequency, within one bin";
  EXPECT_LE(std::abs(picked - carrier[0]), wg_hz_per_px) << "on the carrier";
  EXPECT_GE(narrowband_setup_count, 1);
  EXPECT_EQ(tmverr_code, 0);
}

}  // namespace
