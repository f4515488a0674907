// First light, as the README leads a newcomer through it: the program
// started by the script that `make run` starts, in a fresh run directory
// that the script fills with the demo recording and its settings, and the
// ALSA default device writing a file of the test's own. Key 1 replays the
// demo; the wide graph shows its waterfall and spectrum; a click on a
// Morse signal picks it, the baseband graph shows it and the sound card
// plays its tone at the BFO frequency; X and ESC end the run. With the AFC
// the tone of a drifting carrier stays at the BFO frequency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "io/replay.h"
#include "played_sound.h"
#include "demo_on_display.h"
#include "program_under_x.h"

namespace {

// The demo recording around 7.050 MHz: its stronger Morse signal 5 kHz
// above the centre, and the band its signals take.
constexpr double CENTRE_MHZ = 7.05;
constexpr double MORSE_MHZ = CENTRE_MHZ + 0.005;
constexpr double LOWEST_SIGNAL_MHZ = CENTRE_MHZ - 0.0155;
constexpr double HIGHEST_SIGNAL_MHZ = CENTRE_MHZ + 0.0195;

// The waterfall's colours in the order of their levels; -1 for others.
int32_t waterfall_level(int32_t colour) {
  if (colour == 0) return 0;
  if (colour >= 36 && colour <= 55) return colour - 35;
  return colour == 15 ? 21 : -1;
}

class FirstLight : public DemoOnDisplay {
 protected:
  // `make run`, key 1: the demo replayed, its waterfall and spectrum, a
  // Morse signal picked, shown in the baseband graph and played at the BFO
  // frequency; X and ESC end the run.
  void replay_demo_and_listen() {
    start_demo_program();
    EXPECT_TRUE(shows("1=Process first file named in 'adfile'"));
    keys("1");

    // The wide graph where the mode put it (the settings named in adfile).
    fs::current_path(run_dir);
    rx_mode = MODE_CW;
    alt_parfile_name = "par_demo";
    ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1; }, 20000)) << log();
    const int32_t waterfall_top = wg_par.ytop + text_height + 5;
    ScreenPicture picture;
    GraphSignal morse;
    int32_t lines = 0, brighter = 0;
    // Waterfall lines, and those in which the signal is brighter than the
    // noise beside it.
    auto count_lines = [&] {
      lines = brighter = 0;
      for (int32_t y = waterfall_top; y < wg_par.yborder - 1; y++) {
        const int32_t noise = waterfall_level(picture.at(morse.peak + 30, y));
        if (noise <= 0) continue;
        lines++;
        int32_t signal = 0;
        for (int32_t c = morse.peak - 1; c <= morse.peak + 1; c++)
          signal = std::max(signal, waterfall_level(picture.at(c, y)));
        brighter += signal > noise + 2;
      }
    };
    // The waterfall grows a line at a time; the Morse signal comes and goes,
    // and its peak stands out while it sounds.
    eventually(
        [&] {
          picture = shot("wide_graph");
          morse = find_on_wide_graph(picture, MORSE_MHZ);
          count_lines();
          return lines >= 10 && morse.stands_out;
        },
        30000);
    // The spectrum: a curve across the graph, the signal's peak at its column.
    ASSERT_TRUE(shown_at_its_column(morse, 2)) << "the Morse signal on the wide graph";
    // The uncalibrated passband rolls off at the band's edges, below the
    // scale: the curve is looked for inside them.
    const int32_t edge = (morse.last_column - morse.first_column) / 50;
    for (int32_t c = morse.first_column + edge; c <= morse.last_column - edge; c++)
      ASSERT_LE(wide_graph_curve_top(picture, c), wg_par.ybottom - 2) << "no curve in column " << c;
    // The waterfall: lines of its colours, the signal's brighter than the noise.
    EXPECT_GE(lines, 10) << "waterfall lines";
    EXPECT_GT(brighter, lines / 3) << "of " << lines << " waterfall lines";

    // The pick, and three seconds (at the demo's 48 kHz) of what the sound
    // card plays from then on.
    const double bfo_hz = pick_signal(morse, MORSE_MHZ);
    ASSERT_FALSE(std::isnan(bfo_hz)) << "no BFO frequency below the baseband graph";
    const std::string sound_file = dir + "out.wav";
    const auto [from, to] = played_from_now(sound_file, 3 * 2 * 48000);

    keys("x");
    EXPECT_TRUE(shows("B = Back to Normal CW without change"));
    keys("Escape");
    EXPECT_EQ(end_of_run(), 0) << log();

    // The tone of the signal at the BFO frequency, well above the rest.
    EXPECT_TRUE(plays_tone_at(read_wav(sound_file, from, to), bfo_hz));

    // All the demo's signals lie in the wide graph's view.
    EXPECT_LE(morse.scale.value_at(morse.first_column), LOWEST_SIGNAL_MHZ);
    EXPECT_GE(morse.scale.value_at(morse.last_column), HIGHEST_SIGNAL_MHZ);
  }

  // The demo replayed; its drifting carrier picked near the start of its
  // drift; the strongest tone of each 0.25 s of what the sound card plays
  // from a second after the pick until the recording loops or the carrier
  // leaves the filter (the tone jumps or vanishes), and the BFO frequency.
  std::pair<std::vector<double>, double> tones_of_the_drifting_carrier() {
    start_demo_program();
    keys("1");
    const double bfo_hz = pick_drifting_carrier();
    const std::string sound_file = dir + "out.wav";
    const size_t second = 2 * 48000;
    played_from_now(sound_file, second);
    const auto [from, to] = played_from_now(sound_file, 5 * second);
    keys("x");
    keys("Escape");
    EXPECT_EQ(end_of_run(), 0) << log();
    const Sound sound = read_wav(sound_file, from, to);
    std::vector<double> tones;
    const size_t window = sound.rate / 4;
    for (size_t at = 0; at + window <= sound.samples.size(); at += window) {
      Sound part = sound;
      part.samples.assign(sound.samples.begin() + at, sound.samples.begin() + at + window);
      const Tone tone = strongest_tone(part);
      if (tone.above_rest < 10 || (!tones.empty() && std::fabs(tone.hz - tones.back()) > 100)) break;
      tones.push_back(tone.hz);
    }
    return {tones, bfo_hz};
  }
};

TEST_F(FirstLight, DemoShowsItsSignalsAndPlaysTheMorseSignalPicked) { replay_demo_and_listen(); }

// The same with the second FFT: the waterfall is made of its rows and mix1
// takes the picked signal from its transforms.
TEST_F(FirstLight, DemoThroughTheSecondFft) {
  make_demo_settings({{"Enable second FFT [0]", "Enable second FFT [1]"}});
  replay_demo_and_listen();
}

// And with the 16-bit backward transform and second FFT, whose int16 bins
// mix1 takes.
TEST_F(FirstLight, DemoThroughThe16BitSecondFft) {
  make_demo_settings({{"Enable second FFT [0]", "Enable second FFT [1]"},
                      {"First backward FFT version [0]", "First backward FFT version [1]"},
                      {"Second forward FFT version [0]", "Second forward FFT version [2]"}});
  replay_demo_and_listen();
}

// The demo's drifting carrier picked in CW with the AFC: it follows the
// carrier, so that the tone stays at the BFO frequency until the recording
// loops; with the AFC graph's mode 0 the tone drifts with the carrier.
TEST_F(FirstLight, AfcHoldsTheDriftingCarrierAtTheBfoTone) {
  make_demo_settings({{"Enable AFC/SPUR/DECODE [0]", "Enable AFC/SPUR/DECODE [1]"},
                     {"AFC max drift Hz/minute [100]", "AFC max drift Hz/minute [3000]"}});
  const auto [tones, bfo_hz] = tones_of_the_drifting_carrier();
  ASSERT_GE(tones.size(), 8u) << "0.25 s windows before the recording looped";
  for (size_t i = 0; i < tones.size(); i++) EXPECT_NEAR(tones[i], bfo_hz, 10) << "window " << i;
}

TEST_F(FirstLight, AfcModeZeroLetsTheCarrierDrift) {
  make_demo_settings({{"Enable AFC/SPUR/DECODE [0]", "Enable AFC/SPUR/DECODE [1]"},
                     {"AFC max drift Hz/minute [100]", "AFC max drift Hz/minute [3000]"}});
  // The AFC graph's settings with its mode 0, as the mode button leaves them.
  fs::current_path(run_dir);
  rx_mode = MODE_CW;
  alt_parfile_name = "par_demo";
  ag_par = AgParRecord{378, 486, 671, 959, 0, 11, 1, 25, 17, 5550024, 1.5f, 1, 15, 30};
  save_window_pars(WINPAR_AG);
  fs::current_path(dir);
  const auto [tones, bfo_hz] = tones_of_the_drifting_carrier();
  ASSERT_GE(tones.size(), 4u) << "0.25 s windows before the recording looped" << ::testing::PrintToString(tones);
  // 300 Hz in the 8 s of the recording; the BFO on the carrier's upper
  // side turns it into a falling tone.
  const double seconds = 0.25 * static_cast<double>(tones.size() - 1);
  EXPECT_NEAR((tones.front() - tones.back()) / seconds, 300 / 8.0, 10) << ::testing::PrintToString(tones);
}

}  // namespace
