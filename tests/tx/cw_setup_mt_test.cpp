// The CW keying set-up screen: tone statistics and the TONE and HAND
// boxes, the rise time on the air, its file and its keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "drivers/hardware.h"
#include "drivers/orvel.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "setup_screen_fixture.h"
#include "tx/tx_buffers.h"

namespace {

struct CwSetup : TxSetupScreen {
  // The microphone source reads this for each sample it delivers, so a test can silence the input
  // while the screen is running.
  std::atomic<bool> tone{true};
  void SetUp() override {
    TxSetupScreen::SetUp();
    mic = [this](int64_t n) { return tone ? keying_tone(n) : int16_t{0}; };
  }
  // The colour inside the box whose left edge is at `column`.
  static uint8_t box_colour(int32_t column) { return window_shot().at(column * text_width + 2, 29 * text_height + 2); }
  // Five blanks where the first average stands mean that no statistics have been drawn yet.
  static bool figures_shown() { return !window_shows(1, 21, "     "); }
};

TEST_F(CwSetup, SteadyToneFillsTheToneBoxAndSilenceEmptiesIt) {
  start(setup_cw_keying);
  ASSERT_TRUE(eventually([] { return box_colour(5) == 12; }, 10000));
  EXPECT_TRUE(figures_shown());
  EXPECT_TRUE(window_shows(8, 30, "TONE"));
  EXPECT_TRUE(window_shows(0, 20, "Average       Max        Min"));
  // The box is known to be filled by now, so the change to colour 7 below shows it being emptied
  // and not its state at the start.
  tone = false;
  EXPECT_TRUE(eventually([] { return box_colour(5) == 7; }, 10000));
  EXPECT_TRUE(eventually([] { return window_shows(1, 21, "0.000"); }, 10000));
}

TEST_F(CwSetup, HandBoxFollowsTheKeyOfThePort) {
  for (bool port : {false, true}) {
    SCOPED_TRACE(port);
    // The stand-in port reads 0: the key's pin is down.
    ui.tx_soundcard_radio = port ? RADIO_ORVEL : 0;
    orvel_par[ORVEL_PARPORT] = port ? 888 : 0;
    orvel_port_ready = port;
    tx_hardware_key = 0;
    start(setup_cw_keying);
    EXPECT_TRUE(eventually([&] { return box_colour(20) == (port ? 12 : 7) && window_shows(22, 30, "HAND"); }, 10000));
    // The screen has to end before the next pass changes the port settings under it.
    finish();
  }
  // These are globals, so they are put back for the tests that follow.
  ui.tx_soundcard_radio = 0;
  orvel_par[ORVEL_PARPORT] = 0;
  orvel_port_ready = 0;
}

TEST_F(CwSetup, RiseTimeShapesTheEdgesOnTheAir) {
  // 100 ms key down, 100 ms up.
  mic = [](int64_t n) { return (n / 4800) % 2 ? int16_t{0} : keying_tone(n); };
  start(setup_cw_keying);
  // The tone key is off by default.
  type_keys("TA5\r");
  type_keys({KEY_F3});
  EXPECT_TRUE(eventually([] { return window_shows(1, 8, "'A' = Rise time = 5.00 ms."); }));
  EXPECT_TRUE(eventually([this] { return played_envelope().size() > 3 * 48000; }, 20000));
  const std::vector<float> e = played_envelope();
  finish();
  const float top = *std::max_element(e.end() - 48000, e.end());
  ASSERT_GT(top, 0.5f);
  // Every rise from 10 % to 90 % of the carrier in the last second.
  std::vector<double> rises;
  // low holds the last sample at or below 10 %, and 0 means that no rise is being timed. A rise
  // already under way where the window begins is therefore left out, and clearing low after a hit
  // keeps ripple around 90 % from counting one edge twice. With low at 1000 and 90 % reached at
  // 1065, the rise is 65 / 48 = 1.35 ms.
  for (size_t k = e.size() - 48000, low = 0; k < e.size(); k++) {
    if (e[k] <= 0.1f * top) low = k;
    if (low && e[k] >= 0.9f * top && e[k - 1] < 0.9f * top) {
      rises.push_back((k - low) / 48.0);
      low = 0;
    }
  }
  // A 200 ms keying cycle puts about five rises into the last second.
  ASSERT_GE(rises.size(), 3u);
  // The 5 ms on the screen is the length of the whole edge, of which the part from 10 to 90 %
  // takes about 27 %.
  for (double ms : rises) EXPECT_NEAR(ms, 1.35, 0.1);
}

TEST_F(CwSetup, FileNumberStopsAtTenAndSSavesIt) {
  start(setup_cw_keying);
  EXPECT_TRUE(eventually([] { return window_shows(0, 16, "Press 'S' to save par_cwproc00"); }));
  // Twelve presses from 0 go past the limit, so a stop at 10 shows the clamp.
  type_keys("++++++++++++");
  EXPECT_TRUE(eventually([] { return window_shows(0, 16, "Press 'S' to save par_cwproc10"); }));
  // One step down gives 09, and T changes the tone key so that the saved file can be told from one
  // holding the defaults.
  type_keys("-T");
  type_keys("S");
  EXPECT_TRUE(eventually([] { return window_shows(10, 28, "Parameters saved to par_cwproc09."); }));
  type_keys(" ");
  finish();
  const std::string saved = read_file("par_cwproc09");
  EXPECT_NE(saved.find("Tone key [1]"), std::string::npos) << saved;
  EXPECT_EQ(tg_par.spproc_no, 0);
}

TEST_F(CwSetup, CarrierLineOnlyForTransceiverModeTwo) {
  for (int32_t mode : {0, 2}) {
    SCOPED_TRACE(mode);
    ui.transceiver_mode = mode;
    start(setup_cw_keying);
    EXPECT_TRUE(eventually([&] {
      return window_shows(1, 10, mode == 2 ? "'D' = Carrier frequency" : "'E' = Sidetone level");
    }));
    // Keys of no action only redraw.
    type_keys("QZ9D");
    if (mode == 2) {
      EXPECT_TRUE(eventually([] { return window_shows(0, 33, "Carrier frequency in Hz:"); }));
      type_keys("-700\r");
      EXPECT_TRUE(eventually([] { return window_shows(1, 10, "'D' = Carrier frequency = -700 Hz."); }));
    }
    finish();
    // 1500 is the untouched default, so mode 0 also shows that the stray D changed nothing.
    EXPECT_EQ(cwproc.carrier_freq, mode == 2 ? -700 : 1500);
    EXPECT_EQ(tx_offset_hz, cwproc.carrier_freq);
  }
}

TEST_F(CwSetup, PilotTimeAboveATenthOfASecondIsFatal) {
  TmverrRecorder errors;
  // One microsecond over the limit of 0.1 s. The screen function is called directly, as it has to
  // report the error and return without any key being typed.
  ui.tx_pilot_microsec = 100001;
  EXPECT_TRUE(returns_in_time([] { setup_cw_keying(); }));
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1070});
}

}  // namespace
