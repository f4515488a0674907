// The settings that `make run` writes beside the demo recording, read as
// key 1 of the main menu reads them: the wide graph's first view holds the
// recording's whole band.
#include "app/main_menu.h"
#include "app/mode_parameters.h"
#include "app/startup.h"
#include "graph_fixture.h"

namespace {

class DemoSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(
        make_scratch_dir(running_test_name()));
    clear_global_state();
    create_mode_events();
  }
  void TearDown() override {
    free_wg_waterfall();
    free_rx_buffers();
    end_replay();
    for (int32_t e = 0; e < MODE_EVENT_COUNT; e++) close_event(e);
    alt_parfile_name.clear();
    clear_global_state();
    std::filesystem::current_path(home_);
  }

  // The settings written into `dir`, named relative to the working
  // directory, as `make run` writes them there, with the recording.
  static void write_settings(const std::string& dir) {
    std::filesystem::create_directory(dir);
    const std::string tool = std::string(TAMREL_BINARY_DIR) + "/make-demo-recording settings " + dir + " demo.raw";
    ASSERT_EQ(std::system(tool.c_str()), 0);
    std::filesystem::copy_file(std::string(TAMREL_BINARY_DIR) + "/demo.raw", dir + "/demo.raw");
  }

  // The replay of the first entry of adfile started on a desktop of
  // `width` x `height`, up to the wide graph's first layout.
  static void open_first_view(int32_t width, int32_t height) {
    ASSERT_EQ(read_userint_file(USERINT_FILE, ui), 0);
    const WindowSize size = compute_window_size(ui.screen_width_factor, ui.screen_height_factor, width, height, 0, 0);
    create_frame_buffer(size.screen_width, size.screen_height);
    select_font(ui.font_scale);
    rx_input_thread = THREAD_RXFI;
    replay_is_wav = 0;
    ASSERT_EQ(open_replay_file(0), 0);
    get_genparm(0);
    ASSERT_EQ(replay_loop, 1);
    mode_exit_code = 0;
    compute_rx_buffer_sizes();
    allocate_rx_buffers(1);
    ASSERT_EQ(mode_exit_code, 0);
    no_of_screen_windows = 0;
    init_wg_window();
    ASSERT_EQ(wg_window_open, 1);
  }

  std::filesystem::path home_;
};

TEST_F(DemoSettings, FirstViewOfTheWideGraphSpansTheRecordingsBand) {
  struct Desktop {
    int32_t width, height;
  };
  for (const Desktop d : {Desktop{1280, 1024}, Desktop{1920, 1080}}) {
    SCOPED_TRACE(testing::Message() << d.width << " x " << d.height);
    const std::string dir = "run" + std::to_string(d.width);
    ASSERT_NO_FATAL_FAILURE(write_settings(dir));
    std::filesystem::current_path(dir);
    ASSERT_NO_FATAL_FAILURE(open_first_view(d.width, d.height));
    std::filesystem::current_path("..");
    // The recording's whole band: I/Q at the rate of the recording.
    EXPECT_EQ(fft1_bandwidth, static_cast<float>(ui.rx_ad_speed));
    EXPECT_EQ(wg_par.first_xpoint, 0);
    EXPECT_EQ(wg_par.xpoints, fft1_size);
    EXPECT_EQ(wg_first_hz, 0.0f);
    EXPECT_EQ(wg_pixels * wg_hz_per_px, fft1_bandwidth);
    EXPECT_EQ(wg_par.pixels_per_xpoint, 1) << "one point a pixel";
    free_wg_waterfall();
    free_rx_buffers();
    end_replay();
  }
}

}  // namespace
