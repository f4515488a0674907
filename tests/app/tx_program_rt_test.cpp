// The transmitter in the program itself, on ALSA `file` devices of the
// test's own configuration: main menu V, F sends a WAV file, and the TX
// output's file holds it in order with the pilot tone; the set-up screens;
// a CW mode keying with the file the CW set-up saved.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "frame/par_files.h"
#include "frame/run_state.h"
#include "tx/tx_graph.h"
#include "tx/tx_menu.h"
#include "tx_on_display.h"

namespace {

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
