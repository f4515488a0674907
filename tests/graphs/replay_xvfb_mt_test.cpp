// A receive mode replaying a recording of two known carriers, in a real
// window on an X server of the test's own: the screenshot shows the
// carriers' peaks at the columns of their frequencies on the wide graph's
// scale and a waterfall that scrolls; clicks and keys typed with xdotool
// zoom, change the averaging and pick a carrier, which sets the listening
// frequency. The mode is set up as its runner would: replay opened, chain
// sized and allocated, windows made, threads started.
#include <thread>

#include "frame/startup.h"
#include "graph_fixture.h"
#include "io/raw_header.h"
#include "io/replay.h"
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
    dir_ = make_scratch_dir("ReplayUnderX");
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
    keys_ = std::thread([this] { feed_entry_keys(); });
  }
  void TearDown() override {
    for (int32_t n : {THREAD_RXFI, THREAD_WDSP, THREAD_SCRE})
      if (thread_command[n] != THRCMD_NONE) stop_thread(n);
    feeding_ = false;
    keys_.join();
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

  // A screenshot of the window, as palette indexes where the colour is one
  // of the palette's (else -1); also kept as a PNG.
  std::vector<int32_t> screenshot(const std::string& name) {
    pump_until([] { return false; }, 300);
    shell("import -window " + window_id_ + " " + dir_ + name + ".png");
    const std::string raw = dir_ + name + ".rgb";
    shell("import -window " + window_id_ + " -depth 8 rgb:" + raw);
    std::ifstream file(raw, std::ios::binary);
    std::vector<uint8_t> rgb((std::istreambuf_iterator<char>(file)), {});
    std::vector<int32_t> index(static_cast<size_t>(W) * H, -1);
    if (rgb.size() != index.size() * 3) return {};
    for (size_t p = 0; p < index.size(); p++)
      for (int32_t c = 0; c < 59; c++)
        if (screen_palette[c][0] == rgb[3 * p] && screen_palette[c][1] == rgb[3 * p + 1] &&
            screen_palette[c][2] == rgb[3 * p + 2]) {
          index[p] = c;
          break;
        }
    return index;
  }
  // The column of an absolute frequency on the wide graph's scale.
  static double column_of(double hz) { return wg_first_px + (hz - spectrum_base_hz - wg_first_hz) / wg_hz_per_px; }
  // The highest row of a white curve point in a column of the spectrum area.
  static int32_t curve_top(const std::vector<int32_t>& shot, int32_t x) {
    for (int32_t y = wg_par.yborder + 1; y < wg_par.ybottom - 1; y++)
      if (shot[y * W + x] == 15 || shot[y * W + x] == 12) return y;
    return 1 << 20;
  }
  // The column near `x` whose curve reaches highest.
  static int32_t peak_near(const std::vector<int32_t>& shot, int32_t x) {
    int32_t best = x;
    for (int32_t c = x - 6; c <= x + 6; c++)
      if (curve_top(shot, c) < curve_top(shot, best)) best = c;
    return best;
  }
  // Waterfall rows in which column x is lit.
  static int32_t lit_waterfall_rows(const std::vector<int32_t>& shot, int32_t x) {
    int32_t rows = 0;
    for (int32_t y = wg_wf_top; y < wg_par.yborder - 1; y++) rows += shot[y * W + x] > 0;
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

  XvfbDisplay display_;
  std::string dir_, window_id_;
  std::filesystem::path old_dir_;
  std::thread mouse_thread_, keys_;
  std::atomic<bool> feeding_{true};
};

TEST_F(ReplayUnderX, CarriersWaterfallZoomAveragingAndPick) {
  // The mode: the recording opened from the replay list.
  write_recording(dir_ + "carriers.raw");
  std::ofstream("adfile") << dir_ << "carriers.raw\n";
  ui.max_dma_rate = 1000;
  ui.min_dma_rate = 30;
  ui.rx_min_da_channels = 1;
  ui.rx_max_da_channels = 2;
  ui.operator_skill = 2;
  rx_mode = MODE_SSB;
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
  const std::vector<int32_t> first = screenshot("first");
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
  const std::vector<int32_t> later = screenshot("later");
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
  const std::vector<int32_t> zoomed = screenshot("zoomed");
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
  const std::vector<int32_t> picked_shot = screenshot("picked");
  EXPECT_EQ(picked_shot[((wg_par.yborder + wg_par.ybottom) / 2 + 7) * W + x], 32) << "channel 0's marker";
  if (const char* keep = std::getenv("TAMREL_SCREEN_DUMP")) shell("cp " + dir_ + "*.png " + keep);
  EXPECT_EQ(tmverr_code, 0);
}

}  // namespace
