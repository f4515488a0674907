// The sound cards set up as a user does it, in the program itself: main
// menu U chooses an input whose signal is a tone and an output that writes
// a file, W saves the choice, and the next receive mode shows the tone at
// its frequency and plays the BFO tone of its pick. Once on ALSA devices
// of the test's own configuration, once through Portaudio on a JACK server
// of the test's own, whose client plays the tone and records the output.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "io/portaudio.h"
#include "io/sound_streams.h"
#include "jack_server.h"
#include "program_under_x.h"

namespace {

constexpr int32_t RATE = 48000;
// The tone's offset from the centre of the I/Q input.
constexpr double TONE_HZ = 5000;

class SoundSetupUnderX : public ProgramOnDisplay {
 protected:
  Environment environment;

  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
  }

  // `seconds` of a complex tone at +TONE_HZ, 16-bit I and Q.
  static void write_tone(const std::string& path, int32_t seconds) {
    std::vector<int16_t> samples(2 * static_cast<size_t>(RATE) * seconds);
    for (size_t i = 0; i < samples.size() / 2; i++) {
      const double phase = 2 * M_PI * TONE_HZ * static_cast<double>(i) / RATE;
      samples[2 * i] = static_cast<int16_t>(8000 * std::cos(phase));
      samples[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(phase));
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  }


  std::string file_text(const std::string& name) {
    std::ifstream file(dir + name);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // X ends the set-up, the main menu's W saves it: the settings saved, and
  // the log holds every line of the screen as it was last shown and ends
  // the way a finished set-up does.
  UiParams leave_and_save() {
    const std::vector<std::string> setup_screen = text_lines(shot("setup"));
    keys("x");
    EXPECT_TRUE(shows("(Do not forget to save with W on the main menu)"));
    keys("space");
    EXPECT_TRUE(shows("U=A/D and D/A set up for RX"));
    keys("w");
    EXPECT_TRUE(shows("User interface setup saved"));
    UiParams saved{};
    EXPECT_EQ(read_userint_file((dir + USERINT_FILE).c_str(), saved), 0);
    const std::string setup_log = file_text("soundboard_rx_init.log");
    EXPECT_TRUE(lines_in_log(setup_screen, setup_log));
    EXPECT_NE(setup_log.find("(Do not forget to save with W on the main menu)"), std::string::npos);
    EXPECT_TRUE(setup_log.size() >= 11 && setup_log.substr(setup_log.size() - 11) == "\nNormal end") << setup_log;
    return saved;
  }

  // Normal CW on the saved settings: the tone at its frequency on the wide
  // graph, and the BFO tone of its pick in what the output writes into
  // `recording`.
  void receive_the_tone(const UiParams& saved, const std::string& recording) {
    ui = saved;
    use_mode_defaults(MODE_CW);
    ASSERT_TRUE(write_genparm_file(dir + "par_cw", genparm, nullptr, false));
    keys("b");
    rx_mode = MODE_CW;
    ASSERT_TRUE(
        eventually([] { return read_window_pars(WINPAR_WG) == 1 && read_window_pars(WINPAR_FG) == 1; }, 20000))
        << log();
    const double tone_mhz = fg_par.center_freq + TONE_HZ * 1e-6;
    GraphSignal tone;
    eventually(
        [&] {
          tone = find_on_wide_graph(shot("wide_graph"), tone_mhz);
          return tone.stands_out;
        },
        20000);
    ASSERT_TRUE(shown_at_its_column(tone, 2)) << "the tone on the wide graph";
    const double bfo_hz = pick_signal(tone, tone_mhz);
    ASSERT_FALSE(std::isnan(bfo_hz)) << "no BFO frequency below the baseband graph";
    const auto [from, to] = played_from_now(recording, 3 * 2 * RATE);
    keys("x");
    EXPECT_TRUE(shows("B = Back to Normal CW without change"));
    keys("x Escape");
    EXPECT_EQ(end_of_run(), 0) << log();
    EXPECT_TRUE(plays_tone_at(read_wav(recording, from, to), bfo_hz));
  }
};

// The tone comes from an ALSA `file` device reading a file, the output goes
// to one writing a WAV file.
class AlsaSoundSetup : public SoundSetupUnderX {
 protected:
  Environment environment;

  void SetUp() override {
    SoundSetupUnderX::SetUp();
    write_tone(dir + "tone.raw", 60);
    std::ofstream(dir + "asound.conf") << "pcm.tamrel_tone {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n"
                                       << " infile \"" << dir << "tone.raw\"\n format \"raw\"\n"
                                       << " hint { show on description \"tone\" }\n}\n"
                                       << "pcm.tamrel_out {\n type file\n slave.pcm \"null\"\n file \"" << dir
                                       << "out.wav\"\n format \"wav\"\n hint { show on description \"out\" }\n}\n";
    environment = {{"ALSA_CONFIG_PATH", std::string(snd_config_topdir()) + "/alsa.conf:" + dir + "asound.conf"}};
  }
};

// The test's JACK server; its client, a device of Portaudio's JACK host
// API, plays the tone and records the output.
class JackSoundSetup : public SoundSetupUnderX {
 protected:
  JackServer jack;
  Environment& environment = jack.environment;

  void SetUp() override {
    SoundSetupUnderX::SetUp();
    jack.start(dir, RATE, TONE_HZ, dir + "out.wav");
  }

  void TearDown() override {
    SoundSetupUnderX::TearDown();
    jack.stop();
  }

  // The ID a Portaudio device list shows before the device's name.
  std::string listed_pa_id(const std::string& name) {
    std::string id;
    eventually(
        [&] {
          for (const std::string& line : text_lines(shot("list")))
            if (line.size() > 5 && line.find("  " + name) == 3) id = line.substr(0, 3);
          return !id.empty();
        },
        30000);
    return id;
  }
};

TEST_F(AlsaSoundSetup, ChosenSoundCardsCarryTheNextReceiveMode) {
  write_par_userint();
  run_program({build_dir + "tamrel"}, environment);
  await_window();

  // U, A, A: a sound card through the wave layer (no Portaudio).
  keys("u");
  ASSERT_TRUE(shows("CURRENT A/D and D/A SETUP FOR RX"));
  keys("a");
  ASSERT_TRUE(shows("SELECT HARDWARE FOR RX"));
  keys("a");
  ASSERT_TRUE(shows("Use Portaudio for rx input? (Y/N) =>"));
  keys("n");
  ASSERT_TRUE(shows("Select SOUNDCARD device for RX input from list"));
  const std::string input = listed_number("tamrel_tone");
  ASSERT_FALSE(input.empty()) << "the tone's device is not listed";
  enter(input);
  ASSERT_TRUE(shows("Do you need more channels from the same soundcard ? (Y/N)"));
  keys("n");
  ASSERT_TRUE(shows("Use extended format (WAVEFORMATEXTENSIBLE) ? (Y/N)"));
  keys("n");
  ASSERT_TRUE(shows("Sampling speed (Hz)>"));
  enter(std::to_string(RATE));
  // The radio interface: one RF channel, I and Q.
  ASSERT_TRUE(shows("Select radio interface>"));
  keys("2");
  ASSERT_TRUE(shows("Number of points to time shift between I and Q? (-4 to +4)"));
  enter("0");
  ASSERT_TRUE(shows("Select receiver hardware to use with soundcard."));
  enter("0");
  ASSERT_TRUE(shows("SOUNDCARD device   = tamrel_tone"));

  // B: the output is chosen while the input's sound test runs.
  keys("b");
  ASSERT_TRUE(shows("Use Portaudio for rx output? (Y/N) =>"));
  ASSERT_TRUE(shows("RXAD")) << "the input runs while the output is chosen";
  keys("n");
  ASSERT_TRUE(shows("Select SOUNDCARD device for Rx output"));
  const std::string output = listed_number("tamrel_out");
  ASSERT_FALSE(output.empty()) << "the output device is not listed";
  enter(output);
  ASSERT_TRUE(shows("SOUNDCARD device   = tamrel_out"));

  const UiParams saved = leave_and_save();
  EXPECT_EQ(saved.rx_ad_device_no, std::stoi(input));
  EXPECT_EQ(saved.rx_input_mode, IQ_DATA);
  EXPECT_EQ(saved.rx_rf_channels, 1);
  EXPECT_EQ(saved.rx_ad_channels, 2);
  EXPECT_EQ(saved.rx_ad_speed, RATE);
  EXPECT_EQ(saved.rx_da_device_no, std::stoi(output));
  EXPECT_EQ(saved.native_alsa & SND_PA_STREAMS, 0);
  receive_the_tone(saved, dir + "out.wav");
}

TEST_F(JackSoundSetup, PortaudioDevicesCarryTheNextReceiveMode) {
  write_par_userint();
  run_program({build_dir + "tamrel"}, environment);
  await_window();

  // U, A, A, Y: Debian's Portaudio, the first of its two names.
  keys("u a a");
  ASSERT_TRUE(shows("Use Portaudio for rx input? (Y/N) =>"));
  keys("y");
  ASSERT_TRUE(shows("Select what dll file to use for Portaudio"));
  ASSERT_TRUE(shows("Select dll file by line number =>"));
  enter("3");
  ASSERT_TRUE(shows("LIST OF VALID PORTAUDIO DEVICES FOR Rx input :"));
  const std::string input = listed_pa_id("tamrel_tone");
  ASSERT_FALSE(input.empty()) << "the JACK client is not listed";
  ASSERT_TRUE(shows("Select portaudio device ID for Rx input from list >"));
  enter(input);
  ASSERT_TRUE(shows("Sampling speed (Hz)>"));
  enter(std::to_string(RATE));
  ASSERT_TRUE(shows("No of bits (16/32):"));
  enter("16");
  ASSERT_TRUE(shows("Select radio interface>"));
  keys("2");
  ASSERT_TRUE(shows("Number of points to time shift between I and Q? (-4 to +4)"));
  enter("0");
  ASSERT_TRUE(shows("Latency Factor (1 to 20)"));
  enter("2");
  ASSERT_TRUE(shows("Select receiver hardware to use with soundcard."));
  enter("0");
  ASSERT_TRUE(shows("hostapi            = Portaudio (JACK Audio"));

  // B: the output through Portaudio, while the input's sound test runs.
  keys("b");
  ASSERT_TRUE(shows("Use Portaudio for rx output? (Y/N) =>"));
  ASSERT_TRUE(shows("RXAD")) << "the input runs while the output is chosen";
  keys("y");
  ASSERT_TRUE(shows("LIST OF VALID PORTAUDIO DEVICES FOR Rx output :"));
  const std::string output = listed_pa_id("tamrel_tone");
  ASSERT_FALSE(output.empty()) << "the JACK client is not listed";
  ASSERT_TRUE(shows("Select portaudio device ID for Rx output from list >"));
  enter(output);
  ASSERT_TRUE(shows("Latency Factor (1 to 20)"));
  enter("2");
  ASSERT_TRUE(shows("D/A sample rate    = 48000 to 48000, latency factor 2"));

  const UiParams saved = leave_and_save();
  EXPECT_EQ(saved.rx_ad_device_no, std::stoi(input));
  EXPECT_EQ(saved.rx_da_device_no, std::stoi(output));
  EXPECT_EQ(saved.rx_input_mode, IQ_DATA);
  EXPECT_EQ(saved.native_alsa, SND_PA_RXAD | SND_PA_RXDA | (4 << SND_PA_LIBRARY_SHIFT));
  receive_the_tone(saved, dir + "out.wav");
}

}  // namespace
