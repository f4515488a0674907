// The transmitter in the program itself, on ALSA `file` devices of the
// test's own configuration: main menu V, F sends a WAV file, and the TX
// output's file holds it in order with the pilot tone; the set-up screens;
// a CW mode keying with the file the CW set-up saved.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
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
#include "tx/tx_menu.h"

namespace {

constexpr int32_t RATE = 48000;
constexpr int32_t FRAMES = 12011;

std::string u16(uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string u32(uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }

// Two channels of distinct tones; a LIST chunk before the data.
std::vector<int16_t> write_wav(const std::string& path) {
  std::vector<int16_t> s;
  for (int32_t n = 0; n < FRAMES; n++) {
    s.push_back(static_cast<int16_t>(12000 * std::sin(2 * M_PI * 700 * n / RATE)));
    s.push_back(static_cast<int16_t>(9000 * std::sin(2 * M_PI * 1100 * n / RATE + 1)));
  }
  const std::string data(reinterpret_cast<const char*>(s.data()), s.size() * 2);
  const std::string fmt = u16(1) + u16(2) + u32(RATE) + u32(4 * RATE) + u16(4) + u16(16);
  const std::string rest = "WAVEfmt " + u32(16) + fmt + "LIST" + u32(5) + "INFOx" + '\0' + "data" +
                           u32(static_cast<uint32_t>(data.size())) + data;
  std::ofstream(path, std::ios::binary) << "RIFF" << u32(static_cast<uint32_t>(rest.size())) << rest;
  return s;
}

// The 16-bit samples of the "data" chunk of a WAV file the ALSA plugin wrote.
std::vector<int16_t> written_samples(const std::string& path) {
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
void write_mic_tone(const std::string& path) {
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
  // output play two seconds and ends the run. What the output played, and
  // the frames of it written before the click.
  std::vector<int16_t> transmit_after_click(const std::string& mode_key, size_t& frames_before) {
    keys(mode_key);
    int32_t off_y = -1;
    EXPECT_TRUE(eventually([&] { return (off_y = tg_box_text_starting("Off")) >= 0; }, 20000)) << log();
    if (off_y < 0) return {};
    // The mode may restart its TX output once as its windows settle, which
    // starts the file anew: count from half a second of steady growth.
    size_t settled_from = 0;
    EXPECT_TRUE(eventually([&] {
      const size_t now = written_samples(dir + "tx.wav").size() / 2;
      if (now < frames_before || frames_before == 0) settled_from = now;
      frames_before = now;
      return now >= settled_from + RATE / 2;
    }, 20000));
    click(off_x, off_y);
    EXPECT_TRUE(eventually([&] { return tg_box_text_starting("On") >= 0; }, 5000));
    EXPECT_TRUE(eventually([&] { return written_samples(dir + "tx.wav").size() / 2 > frames_before + 2u * RATE; }, 20000));
    keys("x");
    EXPECT_TRUE(shows("X = Back to the main menu")) << log();
    keys("x");
    EXPECT_TRUE(shows("ESC=Quit program")) << log();
    keys("Escape");
    EXPECT_EQ(end_of_run(), 0) << log();
    return written_samples(dir + "tx.wav");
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
};

TEST_F(TxUnderX, WavFileGoesOutInOrderWithThePilot) {
  const std::vector<int16_t> sent = write_wav(dir + "speech.wav");
  run_program({build_dir + "tamrel"}, environment);
  await_window();
  keys("v");
  ASSERT_TRUE(shows("F=Send disk file to Tx output"));
  keys("f");
  ASSERT_TRUE(shows("Specify file name of file to transmit"));
  keys("s p e e c h period w a v Return");
  // Three turns of the file.
  EXPECT_TRUE(eventually([&] { return written_samples(dir + "tx.wav").size() > 8u * FRAMES; }, 30000));
  keys("x");
  EXPECT_TRUE(shows("OKOKOKOK"));
  keys("x");
  ASSERT_TRUE(shows("F=Send disk file to Tx output"));
  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();

  // The output holds the file from a block's start on: find its first
  // frame, then every frame follows, the pilot's sign turning each frame
  // and opposite on the two channels.
  const std::vector<int16_t> out = written_samples(dir + "tx.wav");
  const int32_t pilot = static_cast<int32_t>(0.001 * 31783.99);
  size_t start = 0;
  while (start + 2 * FRAMES < out.size() && !(std::abs(out[start] - sent[0]) <= pilot + 1 &&
                                              std::abs(out[start + 2] - sent[2]) <= pilot + 1 &&
                                              std::abs(out[start + 1] - sent[1]) <= pilot + 1))
    start += 2;
  ASSERT_LT(start + 2 * FRAMES, out.size()) << "the file's first frame is not in the output";
  int32_t mismatches = 0;
  for (size_t k = 0; k < 2 * static_cast<size_t>(FRAMES); k++) {
    const int32_t d = out[start + k] - sent[k];
    const int32_t sign = ((k / 2) % 2 ? -1 : 1) * (k % 2 ? -1 : 1);
    const int32_t expected = sign * pilot;
    if (std::abs(d - expected) > 1 && std::abs(d + expected) > 1) mismatches++;
  }
  EXPECT_EQ(mismatches, 0);
  // The pilot alternates on the padding after the file: no DC.
  const size_t after = start + 2 * FRAMES;
  EXPECT_NEAR(std::abs(out[after]), pilot, 1);
  EXPECT_EQ(out[after] + out[after + 2], 0);
  EXPECT_EQ(out[after] + out[after + 1], 0);
}

TEST_F(TxUnderX, SetUpScreensRunTheirChains) {
  run_program({build_dir + "tamrel"}, environment);
  await_window();
  keys("v");
  ASSERT_TRUE(shows("D=CW setup."));
  // The CW screen: the tone keys, its figures come, S saves the file.
  keys("d");
  ASSERT_TRUE(shows("Setup for CW keying.")) << log();
  EXPECT_TRUE(shows("Average       Max        Min"));
  const auto tone_box = [this] {
    const ScreenPicture p = shot("cw");
    return p.at(5 * text_width + 2, 29 * text_height + 2);
  };
  EXPECT_TRUE(eventually([&] { return tone_box() == 12; }, 20000)) << "the TONE box";
  keys("t s");
  EXPECT_TRUE(shows("Parameters saved to par_cwproc00."));
  keys("space x");
  ASSERT_TRUE(shows("C=Speech processor setup."));
  EXPECT_NE(read_file(dir + "par_cwproc00").find("Tone key [1]"), std::string::npos);
  // The speech screen: the microphone's level.
  keys("c");
  EXPECT_TRUE(shows("'M' = Soundcard")) << log();
  EXPECT_TRUE(shows("-6.0dB", 20000));
  shot("speech");
  keys("x");
  ASSERT_TRUE(shows("C=Speech processor setup."));
  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

// Frame f of a two-channel TX output (Q first, then I) as I + jQ.
std::complex<double> iq_at(const std::vector<int16_t>& out, size_t f) { return {double{out[2 * f + 1]}, double{out[2 * f]}}; }

// The power of the line at `hz` over the frames [from, to).
double line_power(const std::vector<int16_t>& out, size_t from, size_t to, double hz) {
  std::complex<double> sum = 0;
  for (size_t f = from; f < to; f++) sum += iq_at(out, f) * std::polar(1.0, -2 * M_PI * hz * static_cast<double>(f) / RATE);
  return std::norm(sum / static_cast<double>(to - from));
}

// The CW set-up saves its file; then normal CW on the synthetic receiver
// input keys with it: the TX output is silent until a click turns the TX
// graph's "Off" to "On"; then the microphone's steady tone keys a carrier
// at the file's "Carrier freq".
TEST_F(TxUnderX, SavedCwFileKeysTheCarrierOnceTheTxGraphIsOn) {
  start_synthetic_program(MODE_CW);
  keys("v");
  ASSERT_TRUE(shows("D=CW setup."));
  keys("d");
  ASSERT_TRUE(shows("Setup for CW keying.")) << log();
  keys("t s");
  ASSERT_TRUE(shows("Parameters saved to par_cwproc00."));
  keys("space x");
  ASSERT_TRUE(shows("D=CW setup."));
  keys("x");
  ASSERT_TRUE(shows("B=Normal CW"));
  set_cwproc_defaults();
  ASSERT_EQ(read_tx_proc_file(), 1);
  EXPECT_EQ(cwproc.tone_key, 1);
  const int32_t carrier_hz = cwproc.carrier_freq;
  size_t frames_before = 0;
  const std::vector<int16_t> out = transmit_after_click("b", frames_before);
  ASSERT_FALSE(HasFatalFailure());
  // Nothing but the pilot went out before the click.
  double largest_before = 0;
  for (size_t f = 0; f < frames_before; f++) largest_before = std::max(largest_before, std::abs(iq_at(out, f)));
  EXPECT_LT(largest_before, 100);
  // The last second: a steady carrier at full scale, turning by the
  // carrier frequency against the TX graph's direction.
  const size_t frames = out.size() / 2;
  ASSERT_GT(frames, frames_before + 2 * RATE);
  std::complex<double> turn = 0;
  for (size_t f = frames - RATE; f + 1 < frames; f++) {
    ASSERT_NEAR(std::abs(iq_at(out, f)), 31784, 400) << f;
    turn += iq_at(out, f + 1) * std::conj(iq_at(out, f));
  }
  EXPECT_NEAR(std::arg(turn) * RATE / (2 * M_PI), -carrier_hz * tg_par.direction, 1);
}

// The speech set-up saves its file; then SSB keys with it: the
// microphone's 1 kHz tone is one line 1 kHz from zero on the side of the
// TX graph's direction, its mirror 40 dB down.
TEST_F(TxUnderX, SavedSpeechFileSendsTheToneAsOneLine) {
  start_synthetic_program(MODE_SSB);
  keys("v");
  ASSERT_TRUE(shows("C=Speech processor setup."));
  keys("c");
  ASSERT_TRUE(shows("-6.0dB", 20000)) << log();
  keys("s");
  ASSERT_TRUE(shows("Parameters saved to par_ssbproc00."));
  keys("space x");
  ASSERT_TRUE(shows("C=Speech processor setup."));
  keys("x");
  ASSERT_TRUE(shows("D=SSB"));
  size_t frames_before = 0;
  const std::vector<int16_t> out = transmit_after_click("d", frames_before);
  ASSERT_FALSE(HasFatalFailure());
  const size_t frames = out.size() / 2;
  ASSERT_GT(frames, frames_before + 2 * RATE);
  const double wanted = line_power(out, frames - RATE, frames, -1000.0 * tg_par.direction);
  const double mirror = line_power(out, frames - RATE, frames, 1000.0 * tg_par.direction);
  double total = 0;
  for (size_t f = frames - RATE; f < frames; f++) total += std::norm(iq_at(out, f));
  total /= RATE;
  EXPECT_GT(10 * std::log10(wanted / total), -1);
  EXPECT_LT(10 * std::log10(mirror / wanted), -40);
}

}  // namespace
