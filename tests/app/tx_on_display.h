// The transmitter in the program itself, on ALSA `file` devices of the
// test's own configuration: the microphone reads a steady 1 kHz tone, the
// TX output writes tx.wav, the RX output rx.wav; the receiver's side is the
// synthetic input; the TX graph's "Off" is clicked to transmit.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "frame/window_rects.h"
#include "platform/wave_audio.h"
#include "program_under_x.h"
#include "tx/tx_graph.h"

constexpr int32_t RATE = 48000;

// The 16-bit samples of the "data" chunk of a WAV file the ALSA plugin wrote.
inline std::vector<int16_t> written_samples(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  const size_t at = bytes.find("data");
  std::vector<int16_t> s;
  if (at == std::string::npos || bytes.size() < at + 10) return s;
  s.resize((bytes.size() - at - 8) / 2);
  std::memcpy(s.data(), bytes.data() + at + 8, s.size() * 2);
  return s;
}

// A minute of a 1 kHz tone at -6 dBFS, raw 16-bit mono.
inline void write_mic_tone(const std::string& path) {
  std::vector<int16_t> s(60 * RATE);
  for (size_t n = 0; n < s.size(); n++) s[n] = static_cast<int16_t>(16384 * std::sin(2 * M_PI * 1000.0 * n / RATE));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

class TxUnderX : public ProgramOnDisplay {
 protected:
  Environment environment;

  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    tx_recording = dir + "tx.wav";
    write_mic_tone(dir + "mic.raw");
    std::ofstream(dir + "asound.conf") << "pcm.tamrel_mic {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n"
                                       << " infile \"" << dir << "mic.raw\"\n format \"raw\"\n"
                                       << " hint { show on description \"mic\" }\n}\n"
                                       << "pcm.tamrel_tx {\n type file\n slave.pcm \"null\"\n file \"" << dir
                                       << "tx.wav\"\n format \"wav\"\n hint { show on description \"tx\" }\n}\n"
                                       << "pcm.tamrel_rx {\n type file\n slave.pcm \"null\"\n file \"" << dir
                                       << "rx.wav\"\n format \"wav\"\n hint { show on description \"rx\" }\n}\n";
    environment = {{"ALSA_CONFIG_PATH", std::string("/usr/share/alsa/alsa.conf:") + dir + "asound.conf"}};
    // The program lists the devices as this process does.
    platform::wave_alsa_configuration(dir + "asound.conf");
    ui.tx_ad_device_no = platform::wave_device_id(platform::WaveDirection::input, "tamrel_mic");
    ui.tx_da_device_no = platform::wave_device_id(platform::WaveDirection::output, "tamrel_tx");
    ASSERT_GE(ui.tx_ad_device_no, 0);
    ASSERT_GE(ui.tx_da_device_no, 0);
    // The set-up screens run beside the test of the RX output.
    ui.rx_da_device_no = platform::wave_device_id(platform::WaveDirection::output, "tamrel_rx");
    ui.rx_min_da_speed = ui.rx_max_da_speed = RATE;
    ui.rx_min_da_channels = ui.rx_max_da_channels = 1;
    ui.rx_min_da_bytes = ui.rx_max_da_bytes = 2;
    ui.tx_enable = 1;
    ui.tx_ad_speed = ui.tx_da_speed = RATE;
    ui.tx_ad_channels = 1;
    ui.tx_da_channels = 2;
    ui.tx_ad_bytes = ui.tx_da_bytes = 2;
    ui.tx_pilot_tone_db = 60;
    // The TX set-up is for experts.
    ui.operator_skill = 3;
    write_par_userint();
  }

  // The synthetic program on the receiver's side, in the main menu, with
  // the mode's settings written.
  void start_synthetic_program(int32_t mode) {
    ui.rx_ad_device_no = 0;
    set_mode_input(IQ_DATA, 1, RATE);
    use_mode_defaults(mode);
    ASSERT_TRUE(write_genparm_file(dir + mode_par_file_names[mode], genparm, nullptr, false));
    write_par_userint();
    rx_mode = mode;
    run_program({build_dir + "tamrel_synthetic"}, environment);
    await_window();
  }

  // Starts the mode by its key, clicks the TX graph's "Off", lets the TX
  // output play `seconds` and ends the run. What the output had played
  // by then (its recording in tx_recording, whose writer may go on after
  // the run), and the frames of it written before the click.
  std::vector<int16_t> transmit_after_click(const std::string& mode_key, size_t& frames_before, size_t seconds = 2) {
    keys(mode_key);
    int32_t off_y = -1;
    EXPECT_TRUE(eventually([&] { return (off_y = tg_box_text_starting("Off")) >= 0; }, 20000)) << log();
    if (off_y < 0) return {};
    const size_t channels = ui.tx_da_channels;
    // The mode may restart its TX output once as its windows settle, which
    // starts an ALSA file anew: count from half a second of steady growth.
    size_t settled_from = 0;
    frames_before = 0;
    EXPECT_TRUE(eventually(
        [&] {
          const size_t now = written_samples(tx_recording).size() / channels;
          if (now < frames_before || frames_before == 0) settled_from = now;
          frames_before = now;
          return now >= settled_from + RATE / 2;
        },
        20000));
    click(off_x, off_y);
    EXPECT_TRUE(eventually([&] { return tg_box_text_starting("On") >= 0; }, 5000));
    std::vector<int16_t> played;
    EXPECT_TRUE(eventually(
        [&] {
          played = written_samples(tx_recording);
          return played.size() / channels > frames_before + seconds * RATE;
        },
        20000));
    played.resize(played.size() / channels * channels);
    keys("x");
    EXPECT_TRUE(shows("X = Back to the main menu")) << log();
    keys("x");
    EXPECT_TRUE(shows("ESC=Quit program")) << log();
    keys("Escape");
    EXPECT_EQ(end_of_run(), 0) << log();
    return played;
  }

  // The pixel row of the middle of the TX graph's box whose text starts
  // with `text` (its column in off_x), -1 while none shows. The window's
  // place is read from its file each time: the mode may move it.
  int32_t tg_box_text_starting(const std::string& text) {
    if (read_window_pars(WINPAR_TG) != 1) return -1;
    const ScreenPicture p = shot("tx_graph");
    for (int32_t y = tg_par.ytop; y < tg_par.ybottom; y++)
      for (const PlacedText& t : texts_along(p, tg_par.xleft, tg_par.xright, y))
        if (t.text.rfind(text, 0) == 0 && (text != "On" || t.text.rfind("Off", 0) != 0)) {
          off_x = t.x + text_width;
          return y + text_height / 2;
        }
    return -1;
  }
  int32_t off_x = -1;
  // Where the TX output's samples end up.
  std::string tx_recording;
};
