// A receive mode replaying a recording of two known carriers, in a real
// window on an X server of the test's own: the screenshot shows the
// carriers' peaks at the columns of their frequencies on the wide graph's
// scale and a waterfall that scrolls; clicks and keys typed with xdotool
// zoom, change the averaging and pick a carrier, which sets the listening
// frequency. The wide graph alone is set up as the mode's runner would:
// replay opened, chain sized and allocated, window made, threads started;
// the whole mode, run by its runner, shows a picked carrier in the
// baseband graph.
#include <thread>

#include "app/main_menu.h"
#include "app/mode_parameters.h"
#include "app/rx_mode.h"
#include "app/startup.h"
#include "frame/sys_thread.h"
#include "graph_fixture.h"
#include "graphs/baseband_graph.h"
#include "io/raw_header.h"
#include "io/replay.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "wideband/fft2_step.h"
#include "wideband/wideband_thread.h"
#include "platform/wave_audio.h"
#include "xvfb_display.h"

namespace {

constexpr int32_t W = 1024;
constexpr int32_t H = 768;
constexpr int32_t RATE = 96000;
constexpr double CENTRE_MHZ = 7.0;
// The recording holds 2^17 frames, a whole number of input blocks, and
// whole periods of both carriers (near +10 and -20 kHz): the looped replay
// has no seam.
constexpr int32_t FRAMES = 1 << 17;
const double carrier_offset[2] = {13653.0 * RATE / FRAMES, -27307.0 * RATE / FRAMES};

// The carriers on I/Q, 16 bits, with a little noise.
void write_recording(const std::string& path) {
  RawFileHeader h{};
  h.marker = RAWFILE_LIVE;
  h.start_time = 1700000000;
  h.centre_mhz = CENTRE_MHZ;
  h.direction = 1;
  h.format_flags = IQ_DATA;
  h.rf_channels = 1;
  h.ad_channels = 2;
  h.ad_rate = RATE;
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(write_raw_header(f, h));
  std::vector<int16_t> samples(2 * FRAMES);
  uint32_t noise = 1;
  for (int32_t n = 0; n < FRAMES; n++) {
    double i = 0, q = 0;
    for (int c = 0; c < 2; c++) {
      const double a = 2 * M_PI * std::fmod(carrier_offset[c] * n / RATE, 1.0);
      const double amplitude = c == 0 ? 4000 : 1500;
      i += amplitude * std::cos(a);
      q += amplitude * std::sin(a);
    }
    noise = noise * 1664525 + 1013904223;
    samples[2 * n] = static_cast<int16_t>(i + (noise >> 28) - 8);
    samples[2 * n + 1] = static_cast<int16_t>(q + ((noise >> 24) & 15) - 8);
  }
  fwrite(samples.data(), 2, samples.size(), f);
  fclose(f);
}

class ReplayUnderX : public ::testing::Test {
 protected:
  void SetUp() override {
    start_clock();
    reset_wg_waterfall_reader();
    ASSERT_TRUE(display_.start()) << "Xvfb did not start";
    dir_ = make_scratch_dir(running_test_name());
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    clear_global_state();
    reset_keyboard();
    platform::queue_clear(mouse_queue);
    ASSERT_TRUE(platform::window_create(W, H, "tamrel replay test", main_window_proc));
    window_id_ = shell("xdotool search --sync --name '^tamrel replay test$' | head -1");
    ASSERT_FALSE(window_id_.empty());
    create_frame_buffer(W, H);
    select_font(2);
    set_text_colour(7);
    // The window is mapped and painted before any thread draws: a paint
    // copies the whole frame buffer.
    pump_until([] { return false; }, 300);
    mouse_thread_ = std::thread(run_mouse_thread);
  }
  void TearDown() override {
    if (runner_.joinable()) {
      kill_all_flag = 1;
      wake_event_waiters();
      pump_until([] { return mode_threads_started == 0; }, 10000);
      runner_.join();
      kill_all_flag = 0;
    }
    if (thread_command[THREAD_SYS] != THRCMD_NONE) stop_thread(THREAD_SYS);
    for (int32_t n : {THREAD_RXFI, THREAD_WDSP, THREAD_SCRE})
      if (thread_command[n] != THRCMD_NONE) stop_thread(n);
    feeding_ = false;
    if (keys_.joinable()) keys_.join();
    post_mouse_quit();
    mouse_thread_.join();
    wg_waterfall_on = 0;
    free_wg_waterfall();
    free_rx_buffers();
    end_replay();
    close_mode_events();
    platform::window_destroy();
    std::filesystem::current_path(old_dir_);
  }

  // The SSB mode on the replay: transfers, output channels, operator.
  static void use_replay_settings() {
    ui.max_dma_rate = 1000;
    ui.min_dma_rate = 30;
    ui.rx_min_da_channels = 1;
    ui.rx_max_da_channels = 2;
    ui.operator_skill = 2;
    rx_mode = MODE_SSB;
  }
  // The command thread's part in an entry field: the typed keys go to it.
  void feed_entry_keys() {
    while (feeding_) {
      poll_key();
      int32_t kind = entry_field_kind;
      if (tmv_inkey != 0 && kind != ENTRY_NONE && !(kind & ENTRY_FINISHED)) process_entry_key();
      if (tmv_inkey == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Hands the window's messages on until `done` or the limit.
  static bool pump_until(const std::function<bool()>& done, int limit_ms = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
      platform::WindowMessage m;
      while (platform::window_poll_message(m)) platform::window_dispatch(m);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // An xdotool command, the window's messages pumped meanwhile.
  void xdotool(const std::string& arguments) {
    std::atomic<bool> done{false};
    std::thread user([&] {
      shell("xdotool " + arguments);
      done = true;
    });
    pump_until([&] { return done.load(); });
    user.join();
  }
  void click_at(int32_t x, int32_t y) {
    xdotool("mousemove --window " + window_id_ + " " + std::to_string(x) + " " + std::to_string(y) +
            " click 1");
    // Served by the wideband thread: the press is taken, then done with once
    // the button is up.
    pump_until([] { return pending_mouse_command != -1; }, 2000);
    pump_until([] { return pending_mouse_command == -1 && mouse_left_state == 0; });
  }
  static int32_t box_x(int32_t n) { return (wg_buttons[n - 1].x1 + wg_buttons[n - 1].x2) / 2; }
  static int32_t box_y(int32_t n) { return (wg_buttons[n - 1].y1 + wg_buttons[n - 1].y2) / 2; }

  // A screenshot of the window through the palette, also kept as a file.
  ScreenPicture take(const std::string& name) {
    pump_until([] { return false; }, 300);
    return screenshot(window_id_, dir_ + name + ".ppm");
  }
  // The column of an absolute frequency on the wide graph's scale.
  static double column_of(double hz) { return wg_first_px + (hz - spectrum_base_hz - wg_first_hz) / wg_hz_per_px; }
  // The highest row of a curve point (white, or red where it crosses a
  // marker) in a column of the spectrum area.
  static int32_t curve_top(const ScreenPicture& shot, int32_t x) {
    return highest_row(shot, x, wg_par.yborder + 1, wg_par.ybottom - 2, {15, 12});
  }
  // The column near `x` whose curve reaches highest.
  static int32_t peak_near(const ScreenPicture& shot, int32_t x) {
    return peak_column(shot, x, 6, wg_par.yborder + 1, wg_par.ybottom - 2, {15, 12});
  }
  // Waterfall rows in which column x is lit.
  static int32_t lit_waterfall_rows(const ScreenPicture& shot, int32_t x) {
    int32_t rows = 0;
    for (int32_t y = wg_wf_top; y < wg_par.yborder - 1; y++) rows += shot.at(x, y) > 0;
    return rows;
  }
  // A wide-graph value read while the screen thread is paused.
  template <class F>
  static auto paused(F read) {
    pause_screen();
    auto value = read();
    resume_thread(THREAD_SCRE);
    return value;
  }

  void run_mode_on_recording(bool second_fft, int32_t processors);
  GraphSignal pick_and_find_on_baseband(double carrier, ScreenPicture& shot);
  void end_mode();

  XvfbDisplay display_;
  std::string dir_, window_id_;
  std::filesystem::path old_dir_;
  std::thread mouse_thread_, keys_, runner_;
  std::atomic<bool> feeding_{true};
};

TEST_F(ReplayUnderX, CarriersWaterfallZoomAveragingAndPick) {
  keys_ = std::thread([this] { feed_entry_keys(); });
  // The mode: the recording opened from the replay list.
  write_recording(dir_ + "carriers.raw");
  std::ofstream("adfile") << "carriers.raw\n";
  use_replay_settings();
  for (int i = 0; i < GENPARM_TUNABLES; i++) genparm[i] = genparm_defaults[MODE_SSB][i];
  genparm[GENPARM_MIX1_CHANNELS] = 4;
  genparm[GENPARM_CHECK_INDEX] = GENPARM_CHECK;
  no_of_processors = 2;
  ASSERT_EQ(open_replay_file(0), 0);
  genparm[GENPARM_AD_SPEED] = ui.rx_ad_speed;
  create_mode_events();
  compute_rx_buffer_sizes();
  ASSERT_EQ(mode_exit_code, 0);
  allocate_rx_buffers(1);
  ASSERT_EQ(mode_exit_code, 0);
  // The recording's frequency direction is the spectrum's.
  fft1_direction = replay_direction;
  read_fg_parameters();
  // Waterfall lines of a few transforms, so that the picture moves quickly.
  set_wg_defaults();
  wg_par.avg1num = 3;
  wg_par.waterfall_avgnum = 6;
  save_window_pars(WINPAR_WG);
  // The runner clears the screen of the set-up's messages before it makes
  // the windows.
  clear_screen();
  no_of_screen_windows = 0;
  init_wg_window();
  ASSERT_EQ(wg_window_open, 1);
  replay_loop = 1;
  wg_waterfall_on = 1;
  start_thread(THREAD_SCRE);
  start_thread(THREAD_RXFI);
  start_thread(THREAD_WDSP);
  ASSERT_TRUE(pump_until([] { return screen_done[SCREQ_WG_SPECTRUM] >= 10; }));

  // The peaks lie at the carriers' columns; the waterfall fills and scrolls.
  const ScreenPicture first = take("first");
  ASSERT_FALSE(first.empty());
  const double base = CENTRE_MHZ * 1e6;
  int32_t carrier_x[2];
  for (int c = 0; c < 2; c++) {
    carrier_x[c] = static_cast<int32_t>(std::lround(column_of(base + carrier_offset[c])));
    ASSERT_GT(carrier_x[c], wg_first_px + 6);
    ASSERT_LT(carrier_x[c], wg_last_px - 6);
    EXPECT_LE(std::abs(peak_near(first, carrier_x[c]) - carrier_x[c]), 1) << "carrier " << c;
    EXPECT_LT(curve_top(first, peak_near(first, carrier_x[c])), curve_top(first, carrier_x[c] + 30) - 20)
        << "the carrier stands out of the noise";
  }
  pump_until([] { return false; }, 2000);
  const ScreenPicture later = take("later");
  ASSERT_FALSE(later.empty());
  EXPECT_GT(lit_waterfall_rows(later, carrier_x[0]), lit_waterfall_rows(first, carrier_x[0]) + 5)
      << "more lines below the new ones";
  EXPECT_GT(lit_waterfall_rows(later, carrier_x[0]), 2 * wg_wf_band_lines) << "the picture moved down by bands";

  // The averaging digit and the typed spectrum average.
  click_at(box_x(WG_AVG1NUM), box_y(WG_AVG1NUM));
  EXPECT_EQ(wg_par.avg1num, 4);
  click_at(box_x(WG_SPEK_AVGNUM), box_y(WG_SPEK_AVGNUM));
  ASSERT_TRUE(pump_until([] { return entry_field_kind == ENTRY_INTEGER; }));
  xdotool("key --window " + window_id_ + " --delay 50 4 0 Return");
  ASSERT_TRUE(pump_until([] { return pending_mouse_command == -1; }));
  EXPECT_EQ(wg_par.spek_avgnum, 40);
  EXPECT_EQ(paused([] { return wg_avg_groups; }), 10);

  // Zoom in around the left end: from one point per pixel (as points per
  // pixel) to one pixel per point, then two pixels per point.
  const float before = wg_hz_per_px;
  ASSERT_EQ(wg_par.xpoints_per_pixel, 1);
  click_at(box_x(WG_ZOOM_IN_LEFT), box_y(WG_ZOOM_IN_LEFT));
  click_at(box_x(WG_ZOOM_IN_LEFT), box_y(WG_ZOOM_IN_LEFT));
  EXPECT_EQ(wg_par.pixels_per_xpoint, 2);
  EXPECT_FLOAT_EQ(wg_hz_per_px, before / 2);
  ASSERT_TRUE(pump_until([] { return screen_done[SCREQ_WG_SPECTRUM] >= screen_request[SCREQ_WG_SPECTRUM] - 1; }));
  pump_until([] { return false; }, 1500);
  const ScreenPicture zoomed = take("zoomed");
  ASSERT_FALSE(zoomed.empty());
  const int32_t x = static_cast<int32_t>(std::lround(column_of(base + carrier_offset[1])));
  ASSERT_LT(x, wg_last_px - 6) << "the lower carrier stays in the view";
  EXPECT_LE(std::abs(peak_near(zoomed, x) - x), 2) << "at its new column";

  // A click on it sets the listening frequency to the clicked one.
  click_at(x, (wg_par.yborder + wg_par.ybottom) / 2);
  ASSERT_GE(mix1_channel_freq[0], 0);
  const double picked = spectrum_base_hz + mix1_channel_freq[0];
  const double clicked = spectrum_base_hz + wg_first_hz + (x - wg_first_px) * double{wg_hz_per_px};
  EXPECT_LE(std::abs(picked - clicked), fft1_hz_per_bin) << "within one bin";
  EXPECT_LE(std::abs(picked - (base + carrier_offset[1])), fft1_hz_per_bin);
  pump_until([] { return false; }, 500);
  const ScreenPicture picked_shot = take("picked");
  EXPECT_EQ(picked_shot.at(x, (wg_par.yborder + wg_par.ybottom) / 2 + 7), 32) << "channel 0's marker";
  if (const char* keep = std::getenv("TAMREL_SCREEN_DUMP")) shell("cp " + dir_ + "*.ppm " + keep);
  EXPECT_EQ(tmverr_code, 0);
}

// The mode run by its runner on the looped recording, its output on ALSA's
// null device: a click on the stronger carrier picks it, and the baseband
// graph shows its peak at the carrier's column of the graph's own scale,
// with the BFO markers at the BFO's offset from the middle of fft3 and the
// BFO frequency written below.
// The replay list names the parameter file, whose header gives the mode
// and the repeat; the mode's runner starts on it with its output on ALSA's
// null device.
void ReplayUnderX::run_mode_on_recording(bool second_fft, int32_t processors) {
  write_recording(dir_ + "carriers.raw");
  std::ofstream("adfile") << "carriers.raw par_carriers\n";
  use_replay_settings();
  ui.rx_da_device_no = platform::wave_device_id(platform::WaveDirection::output, "null");
  ASSERT_GE(ui.rx_da_device_no, 0);
  ui.rx_min_da_bytes = 1;
  ui.rx_max_da_bytes = 2;
  ui.rx_min_da_speed = 8000;
  ui.rx_max_da_speed = 96000;
  rx_input_thread = THREAD_RXFI;
  replay_is_wav = 0;
  no_of_processors = processors;
  ui.rx_ad_speed = RATE;
  use_mode_defaults(MODE_SSB);
  genparm[GENPARM_ENABLE_SECOND_FFT] = second_fft ? 1 : 0;
  const AltParfileHeader header{MODE_SSB, 1, 0, 0, 0, 0};
  ASSERT_TRUE(write_genparm_file("par_carriers", genparm, &header, false));
  ASSERT_EQ(open_replay_file(0), 0);
  get_genparm(0);
  ASSERT_EQ(mode_exit_code, 0);
  ASSERT_EQ(rx_mode, MODE_SSB);
  ASSERT_EQ(replay_loop, 1);
  if (second_fft) {
    // A waterfall row of a few fft2 transforms, so that the picture moves
    // quickly: the wide graph's file for the sizes of the mode.
    compute_rx_buffer_sizes();
    ASSERT_EQ(mode_exit_code, 0);
    set_wg_defaults();
    wg_par.waterfall_avgnum = 3;
    save_window_pars(WINPAR_WG);
  }
  bfo_in_use = 1;
  create_event(EVENT_KEYBOARD);
  create_event(EVENT_SYS);
  start_thread(THREAD_SYS);
  runner_ = std::thread([] { run_rx_mode(); });
  ASSERT_TRUE(pump_until([] { return mode_threads_started == 1; }, 20000)) << "mode_exit_code " << mode_exit_code;
  ASSERT_TRUE(pump_until([] { return screen_done[SCREQ_WG_SPECTRUM] >= 10; }));
}

// A click on the carrier picks it; the chain is set up for the pick and the
// baseband graph shows the carrier at its column of its own scale.
GraphSignal ReplayUnderX::pick_and_find_on_baseband(double carrier, ScreenPicture& shot) {
  const int32_t x = static_cast<int32_t>(std::lround(column_of(carrier)));
  click_at(x, (wg_par.yborder + wg_par.ybottom) / 2);
  EXPECT_GE(mix1_channel_freq[0], 0);
  EXPECT_TRUE(pump_until([] { return narrowband_state == 0 && fft3_bin_hz > 0; }));
  const int32_t drawn = screen_done[SCREQ_BG_SPECTRUM];
  EXPECT_TRUE(pump_until([&] { return screen_done[SCREQ_BG_SPECTRUM] >= drawn + 2 * bg_par.fft3_avgnum; }, 30000));
  shot = take("baseband");
  return find_on_baseband_graph(shot, carrier * 1e-6);
}

void ReplayUnderX::end_mode() {
  store_key('X');
  EXPECT_TRUE(pump_until([] { return mode_threads_started == 0; }, 10000));
  runner_.join();
  if (const char* keep = std::getenv("TAMREL_SCREEN_DUMP")) shell("cp " + dir_ + "*.ppm " + keep);
  EXPECT_EQ(tmverr_code, 0);
}

TEST_F(ReplayUnderX, PickedCarrierShowsInTheBasebandGraphWithTheBfoMarkers) {
  run_mode_on_recording(false, 2);
  if (HasFatalFailure()) return;
  const double carrier = CENTRE_MHZ * 1e6 + carrier_offset[0];
  ScreenPicture shot;
  const GraphSignal picked = pick_and_find_on_baseband(carrier, shot);
  ASSERT_FALSE(shot.empty());
  ASSERT_TRUE(shown_at_its_column(picked, 1.5)) << "the carrier on the baseband graph";
  const double column = picked.column;

  // The markers, red in the middle of their bands: full, tenfold and
  // hundredfold scale of the BFO's offset from the middle of fft3, where a
  // carrier on the listening frequency peaks.
  const int32_t p = bg_par.pixels_per_point;
  const double middle = bg_graph_left + (fft3_size / 2 - bg_first_point) * p + 0.5;
  const double offset = bg_par.bfo_freq * p / fft3_bin_hz;
  EXPECT_LE(std::abs(middle + (carrier - spectrum_base_hz - mix1_channel_freq[0]) * p / fft3_bin_hz - column), 1.5)
      << "the scale puts the listening frequency in the middle";
  const int32_t t = bg_filter_top, b = bg_spectrum_bottom;
  const int32_t band_rows[3] = {((2 * b + 3 * t) / 5 + (3 * b + 2 * t) / 5) / 2,
                                ((3 * b + 2 * t) / 5 + (4 * b + t) / 5) / 2, ((4 * b + t) / 5 + b) / 2};
  const double scales[3] = {1, 0.1, 0.01};
  for (int32_t k = 0; k < 3; k++) {
    const int32_t want = std::clamp(static_cast<int32_t>(middle + scales[k] * offset), bg_graph_left, bg_graph_right);
    EXPECT_EQ(shot.at(want, band_rows[k]), 12) << "scale " << scales[k];
  }
  char bfo[24];
  std::snprintf(bfo, sizeof bfo, "BFO:%4.0f", bg_par.bfo_freq);
  bool written = false;
  for (const PlacedText& text : baseband_bottom_texts(shot)) written = written || text.text == bfo;
  EXPECT_TRUE(written) << bfo;
  end_mode();
}

// With the second FFT, on one processor (the wideband thread does Tf2's
// work) and on four: the waterfall, made from fft2 rows, is lit at the
// carriers' columns, and a pick goes through mix1 from fft2 to the
// baseband graph.
class SecondFftUnderX : public ReplayUnderX, public ::testing::WithParamInterface<int32_t> {};

TEST_P(SecondFftUnderX, WaterfallFromFft2AndAPickThroughMix1) {
  run_mode_on_recording(true, GetParam());
  if (HasFatalFailure()) return;
  ASSERT_GT(fft2_size, fft1_size);
  ASSERT_TRUE(pump_until([] { return fft2_new_waterfall_rows >= 3 * wg_wf_band_lines; }, 30000));
  const ScreenPicture shot = take("waterfall");
  ASSERT_FALSE(shot.empty());
  const double base = CENTRE_MHZ * 1e6;
  for (int32_t c = 0; c < 2; c++) {
    const int32_t x = static_cast<int32_t>(std::lround(column_of(base + carrier_offset[c])));
    EXPECT_GT(lit_waterfall_rows(shot, x), 2 * wg_wf_band_lines) << "carrier " << c;
    EXPECT_LT(lit_waterfall_rows(shot, x + 40), lit_waterfall_rows(shot, x) / 2) << "beside carrier " << c;
  }
  ScreenPicture baseband;
  const GraphSignal picked = pick_and_find_on_baseband(base + carrier_offset[0], baseband);
  EXPECT_TRUE(shown_at_its_column(picked, 1.5)) << "the carrier on the baseband graph";
  end_mode();
}

INSTANTIATE_TEST_SUITE_P(Processors, SecondFftUnderX, ::testing::Values(1, 4));

}  // namespace
