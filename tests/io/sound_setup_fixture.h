// The sound set-up screens driven by typed keys over a wave device table of
// the test's own, each test in a directory of its own for the logs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/screen_support.h"
#include "screen_reading.h"
#include "frame/ui_params.h"
#include "platform/wave_fake.h"

// A fatal error stops the screen as the stop of everything would.
inline std::vector<int32_t> setup_errors;
inline void stop_on_error(int32_t code) {
  setup_errors.push_back(code);
  kill_all_flag = 1;
}

inline platform::FakeWaveDevice card(const std::string& name, platform::WaveDirection direction,
                                     int32_t channels) {
  platform::FakeWaveDevice device;
  device.name = name;
  device.direction = direction;
  device.channels = channels;
  return device;
}

class SoundSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    make_test_screen(1024, 768);
    home = std::filesystem::current_path();
    std::filesystem::current_path(
        make_scratch_dir(running_test_name()));
    ui = UiParams{};
    ui.operator_skill = 2;
    ui.rx_ad_device_no = -1;
    ui.rx_da_device_no = -1;
    ui.tx_ad_device_no = -1;
    ui.tx_da_device_no = -1;
    ui.min_dma_rate = 20;
    ui.max_dma_rate = 500;
    setup_errors.clear();
    tmverr_hook = stop_on_error;
  }
  void TearDown() override {
    tmverr_hook = nullptr;
    platform::fake_wave_remove();
    std::filesystem::current_path(home);
    ui = UiParams{};
  }
  void run(void (*screen)(), const std::string& keys) {
    type_keys(keys);
    ASSERT_TRUE(returns_in_time(screen));
    EXPECT_EQ(key_ring_rd, key_ring_wr) << "keys left over";
  }
  std::filesystem::path home;
};

// Every text of the screen stands in the log.
inline void expect_screen_in_log(const std::string& log) {
  EXPECT_TRUE(lines_in_log(text_lines(frame_buffer_picture()), log));
}
