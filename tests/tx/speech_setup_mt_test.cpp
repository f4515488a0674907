// The speech-processor set-up screen: its choices of display, the meters
// on a tone, the entries and their restart, the file keys and the output
// switch.
#include "tx/speech_setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>

#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/screen.h"
#include "setup_screen_fixture.h"
#include "io/sound_streams.h"
#include "tx/speech.h"
#include "tx/tx_buffers.h"

namespace {

// A key does not always give the display of its own number: in state 2 both '3' and '1' end at
// '5', and in state 4 '9' ends at '7'. Display '5' appears with and without crests, since state 0
// and state 4 do without them.
TEST(SpeechSetupChoices, DisplaysOfEachState) {
  struct Case {
    int32_t state, key;
    char display;
    bool crests;
  };
  const Case cases[] = {
      {0, '3', '3', false}, {0, '7', '5', false}, {1, '6', '6', true}, {1, '5', '5', true},
      {2, '3', '5', true},  {2, '1', '5', true},  {2, '6', '6', true},  {3, '9', '6', true},
      {3, '4', '4', false}, {4, '9', '7', false}, {4, '5', '5', false}, {4, '6', '6', false},
  };
  for (const Case& c : cases) {
    const char d = spproc_display_for_key(c.state, c.key);
    EXPECT_EQ(d, c.display) << c.state << " " << char(c.key);
    // The crest figures are worked out only for displays 5 and 6 of
    // states 1 to 3.
    EXPECT_EQ(spproc_display_wants_crests(c.state, d), c.crests) << c.state << " " << d;
  }
}

TEST(SpeechSetupChoices, SettingsAreClampedBeforeTheStart) {
  // The initialiser is positional, so a field added to SsbProc or moved within it shifts these
  // numbers onto other fields. The values checked below start outside their ranges and must end on
  // the nearer limit: 1 becomes 50 and 9000 becomes 8000.
  ssbproc = SsbProc{1, 9000, -60, 60, -51, 121, 2000, -1, 130, -60, 25, 10, 10, 0, 0};
  clamp_ssbproc();
  EXPECT_EQ(ssbproc.lowest_freq, 50);
  EXPECT_EQ(ssbproc.highest_freq, 8000);
  EXPECT_EQ(ssbproc.slope, -50);
  EXPECT_EQ(ssbproc.bass, 50);
  EXPECT_EQ(ssbproc.treble, -50);
  EXPECT_EQ(ssbproc.mic_gain, 120);
  EXPECT_EQ(ssbproc.mic_agc_time, 1000);
  EXPECT_EQ(ssbproc.mic_f_threshold, 0);
  EXPECT_EQ(ssbproc.mic_t_threshold, 120);
  EXPECT_EQ(ssbproc.rf1_gain, -50);
}

TEST(SpeechSetupDrawing, LevelBarAndCurveRows) {
  make_test_screen(800, 600);
  const int32_t y = 5 * text_height + 2, x = 10 * text_width;
  // Both levels are equal here as in the last call below, yet -1 for both must leave the bar in
  // its empty colour, 7, up to pixel 255.
  draw_level_bar(10, 5, -1, -1);
  EXPECT_EQ(pixel_at(x + 255, y), 7);
  draw_level_bar(10, 5, 0, 100);
  EXPECT_EQ(pixel_at(x + 99, y), 12);
  EXPECT_EQ(pixel_at(x + 100, y), 7);
  // The third argument is the level drawn before and the fourth the new one. Falling from 100 to
  // 40 has to turn pixels 40 to 99 back from colour 12 to 7.
  draw_level_bar(10, 5, 100, 40);
  EXPECT_EQ(pixel_at(x + 39, y), 12);
  EXPECT_EQ(pixel_at(x + 40, y), 7);
  // Equal values draw nothing.
  fill_box(x, y, 256, 1, 3);
  draw_level_bar(10, 5, 40, 40);
  EXPECT_EQ(pixel_at(x + 5, y), 3);
  TmverrRecorder errors;
  float points[4] = {};
  draw_spectrum_curve(points, 0, 3, 2);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{762319});
}

// The frame buffer at cell resolution: the text of every line and, below
// it, the colour of every cell (its most frequent lit pixel, '.' none).
std::string cells_picture() {
  std::string picture;
  const ScreenPicture shot = frame_buffer_picture();
  // A last line or column that fits only partly is left out, which also keeps pixel_at inside the
  // screen.
  for (int32_t line = 0; (line + 1) * text_height <= screen_height; line++) {
    std::string colours;
    for (int32_t column = 0; (column + 1) * text_width <= screen_width; column++) {
      int32_t count[256] = {};
      for (int32_t y = line * text_height; y < (line + 1) * text_height; y++)
        for (int32_t x = column * text_width; x < (column + 1) * text_width; x++) count[pixel_at(x, y)]++;
      // The search starts at colour 1, so background pixels do not outvote the text on them. On a
      // tie the lowest colour number wins.
      const int32_t* most = std::max_element(count + 1, count + 256);
      // Only the low five bits of the colour are kept, so colour 33 prints as '1', the same as
      // colour 1.
      colours += *most == 0 ? '.' : "0123456789abcdefghijklmnopqrstuv"[(most - count) & 31];
    }
    picture += text_line(shot, line) + "\n" + colours + "\n";
  }
  return picture;
}

TEST(SpeechSetupDrawing, ScreenOfEachState) {
  make_test_screen(800, 600);
  ui = {};
  ui.tx_ad_speed = ui.tx_da_speed = 48000;
  ui.tx_da_channels = 2;
  ui.tx_ad_bytes = ui.tx_da_bytes = 2;
  rx_mode = MODE_SSB;
  tg_par.spproc_no = 3;
  set_ssbproc_defaults();
  // These values are set by hand because no sound chain runs in this test; with them fixed, the
  // pictures can be compared with stored ones. A hop of 480 samples is 10 ms at 48000, and the
  // 23.4375 Hz below is 48000 / 2048.
  mic_hop = 480;
  snd[TXAD].block_frames = 256;
  snd[TXDA].block_frames = 512;
  bin_hz = 23.4375f;
  mic_band_lo = 8;
  mic_band_hi = 110;
  shift_odd = 1;
  for (int32_t state = 0; state < 5; state++) {
    spproc_screen_state = state;
    // The output is on in states 1 and 3 and off in the others, so the pictures cover both
    // settings.
    tx_output_on = state % 2;
    draw_speech_screen();
    const std::string now = cells_picture();
    const std::string path = std::string(TAMREL_SOURCE_DIR) + "/tests/tx/golden/speech_state" +
                             std::to_string(state) + ".txt";
    // When golden_picture returns nothing, this state is not compared.
    if (const auto golden = golden_picture(path, now)) EXPECT_EQ(now, *golden) << "state " << state;
  }
  tx_output_on = 0;
}

struct SpeechSetup : TxSetupScreen {
  // Atomic because the microphone function reads it on the device's thread.
  std::atomic<bool> tone{true};
  void SetUp() override {
    TxSetupScreen::SetUp();
    // 1 kHz at -6 dBFS.
    mic = [this](int64_t n) {
      return tone ? static_cast<int16_t>(16384 * std::sin(2 * M_PI * 1000 * n / 48000.0)) : int16_t{0};
    };
  }
  // Text column of figure k, to the right of a bar 256 pixels wide. With characters 8 pixels wide,
  // figure 0 would stand at column 32 + 18 = 50 and figure 1 at 60.
  static int32_t meter(int32_t k) { return 256 / text_width + 18 + 10 * k; }
  static bool shows_soon(int32_t column, int32_t line, const std::string& text) {
    return eventually([&] { return window_shows(column, line, text); }, 10000);
  }
};

TEST_F(SpeechSetup, ToneLevelMutingAndClipping) {
  start(setup_speech_processor);
  // The amplitude 16384 is half of 32768, and 20 log10(0.5) is -6.02 dB. Waiting for this figure
  // also ensures that the screen is drawn before the checks below, which look only once.
  EXPECT_TRUE(shows_soon(meter(0), 10, "-6.0dB"));
  EXPECT_TRUE(window_shows(6, 10, "Soundcard"));
  EXPECT_TRUE(window_shows(meter(1), 14, "------"));
  // The AGC acts by what the blocks needed, not by an empty history.
  double agc = 999;
  EXPECT_TRUE(eventually([&] {
    // The scan gives 1 as soon as a number is read, so dashes keep the wait going. If no number
    // comes, agc stays at 999 and the limit below fails too.
    return std::sscanf(text_line(window_shot(), 14, meter(0), 8).c_str(), "%lfdB", &agc) == 1;
  }));
  EXPECT_LT(agc, 60);
  // A frequency-domain threshold of 120 dB mutes everything, 0 nothing.
  type_keys("QF120\r");
  EXPECT_TRUE(shows_soon(0, 3, "Thresholds:  F=120 dB"));
  EXPECT_TRUE(shows_soon(meter(0), 12, "100.00%"));
  // No leading Q is needed, because the threshold entries opened above are still active; B24
  // further down relies on the same after CB12.
  type_keys("F0\r");
  EXPECT_TRUE(shows_soon(meter(0), 12, "0.00%"));
  // The clipper's drive: 12 dB more gain, 12 dB more clipping.
  type_keys("AV40\r");
  EXPECT_TRUE(shows_soon(0, 2, "Vol=40 dB"));
  type_keys("CB12\r");
  EXPECT_TRUE(shows_soon(0, 2, "RF1 gain=12 dB"));
  auto clip_act = [this] {
    double v = -1;
    EXPECT_TRUE(eventually(
        [&] {
          const std::string t = text_line(window_shot(), 16, meter(0), 8);
          // Only a positive figure ends the wait, so dashes or a zero are polled again.
          return std::sscanf(t.c_str(), "%lfdB", &v) == 1 && v > 0;
        },
        10000));
    return v;
  };
  // The figure settles within the meter's 32 blocks.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const double at_12 = clip_act();
  type_keys("B24\r");
  EXPECT_TRUE(shows_soon(0, 2, "RF1 gain=24 dB"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The tone stays the same, so going from 12 to 24 dB of gain must add 12 dB of clipping. Reading
  // before the meter has settled would mix in blocks from the old gain.
  EXPECT_NEAR(clip_act() - at_12, 12.0, 0.5);
  // Display 6 shows the crest after the clipper.
  type_keys("6");
  EXPECT_TRUE(eventually([this] { return !window_shows(meter(1), 16, "------"); }, 10000));
}

TEST_F(SpeechSetup, FftSpanEntryShowsTheNewHop) {
  start(setup_speech_processor);
  EXPECT_TRUE(shows_soon(40, screen_last_line, "FFT:"));
  type_keys("PU100\r");
  // The new prompt has to appear before block_time and mic_hop are read, since the screen's thread
  // takes in the entry.
  EXPECT_TRUE(shows_soon(0, 1, "Press 'U' to change FFT time span. Current: 100 ms."));
  EXPECT_EQ(ssbproc.block_time, 100);
  char status[32];
  std::snprintf(status, sizeof status, "FFT:%.1f ms", 1000.0 * mic_hop / 48000);
  EXPECT_TRUE(window_shows(40, screen_last_line, status)) << status;
  // At 48000 samples per second, 50 ms means a hop of at least 2400 samples.
  EXPECT_GE(1000.0 * mic_hop / 48000, 50.0);
}

TEST_F(SpeechSetup, FileKeysAndTheOutputSwitch) {
  start(setup_speech_processor);
  EXPECT_TRUE(shows_soon(0, 7, "Press 'S' to save par_ssbproc00"));
  type_keys("MB7\r");
  type_keys("S");
  EXPECT_TRUE(shows_soon(5, 7, "Bass [7]"));
  type_keys(" ");
  type_keys("+");
  EXPECT_TRUE(shows_soon(0, 7, "Press 'S' to save par_ssbproc01"));
  // Back at file 00 the bass is changed to 3 but not saved. The R below must therefore bring back
  // 7 from the file, which a value merely kept in memory could not show.
  type_keys("-B3\r");
  EXPECT_TRUE(eventually([] { return text_line(window_shot(), 5).find("Bass 3dB") != std::string::npos; }));
  type_keys("R");
  EXPECT_TRUE(shows_soon(0, 7, "Press 'S' to save par_ssbproc00"));
  EXPECT_TRUE(eventually([] { return text_line(window_shot(), 5).find("Bass 7dB") != std::string::npos; }));
  // Silence on the air until F3 switches the output on.
  EXPECT_TRUE(eventually([this] { return played_envelope().size() > 48000; }, 20000));
  const std::vector<float> off = played_envelope();
  EXPECT_LT(*std::max_element(off.begin(), off.end()), 0.01f);
  type_keys({KEY_F3});
  // Frames up to here were played before F3. The wait asks for 96000 more, two seconds' worth, and
  // the peak is then searched only from this point on.
  const size_t from = off.size();
  EXPECT_TRUE(eventually([&] { return played_envelope().size() > from + 96000; }, 20000)) << played_envelope().size() << " " << from;
  const std::vector<float> on = played_envelope();
  EXPECT_GT(*std::max_element(on.begin() + from, on.end()), 0.1f);
  // Called here and not left to TearDown, because the output switch must be checked after the
  // screen's routine has returned. TearDown then finds the thread already joined and skips its own
  // call.
  finish();
  EXPECT_EQ(tx_output_on, 0);
  EXPECT_NE(read_file("par_ssbproc00").find("Bass [7]"), std::string::npos);
}

}  // namespace
