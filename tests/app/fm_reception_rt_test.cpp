// FM in the whole program: a recording made here of two carriers modulated
// with 1 kHz, one at a known deviation and one at half of it, replayed in
// the FM mode with the RX output on an ALSA `file` device of the test's own.
// Each FM mode plays the tone with its harmonics far down, 6 dB lower at
// half the deviation.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "demo_on_display.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "io/raw_header.h"
#include "played_sound.h"
#include "program_under_x.h"

namespace {

constexpr int32_t RATE = 48000;
constexpr double CENTRE_MHZ = 7.05;
constexpr double CARRIER_HZ = 6000;
constexpr double DEVIATION_HZ = 500;
constexpr double TONE_HZ = 1000;

// Eight seconds of 48 kHz I/Q of one carrier at `deviation` Hz that loop
// without a step: whole periods of the carrier and of the tone.
void write_fm_recording(const std::string& path, double deviation) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 3);
  std::vector<int16_t> data;
  const int64_t frames = 8 * RATE;
  for (int64_t n = 0; n < frames; n++) {
    const double t = static_cast<double>(n) / RATE;
    const double phase = 2 * M_PI * CARRIER_HZ * t + deviation / TONE_HZ * std::sin(2 * M_PI * TONE_HZ * t);
    const std::complex<double> x = std::polar(3000.0, phase) + std::complex<double>(noise(random), noise(random));
    data.push_back(static_cast<int16_t>(std::lround(x.real())));
    data.push_back(static_cast<int16_t>(std::lround(x.imag())));
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  RawFileHeader header{};
  header.marker = RAWFILE_LIVE;
  header.start_time = 1767268800;
  header.centre_mhz = CENTRE_MHZ;
  header.direction = 1;
  header.format_flags = IQ_DATA;
  header.rf_channels = 1;
  header.ad_channels = 2;
  header.ad_rate = RATE;
  ASSERT_TRUE(write_raw_header(file, header));
  ASSERT_EQ(std::fwrite(data.data(), sizeof(int16_t), data.size(), file), data.size());
  ASSERT_EQ(std::fclose(file), 0);
}

// Powers of the tone and its harmonics in what was played.
struct Played {
  double tone = 0, harmonics = 0;
};

class FmReception : public DemoOnDisplay {
 protected:
  // The recording replayed in the FM mode with `fm_mode` and a baseband
  // filter wide enough for the phase-step transforms of FM modes 1..3 in
  // the baseband graph's file (when an earlier run left one); what the
  // carrier plays once picked.
  Played replay(const std::string& recording, int32_t fm_mode) {
    write_file(run_dir + "adfile", recording + " par_demo\n");
    if (fs::exists(run_dir + "par_demo_bg")) {
      std::string bg = read_file(run_dir + "par_demo_bg");
      for (const auto& [name, value] :
           {std::pair<std::string, std::string>{"FM mode [", std::to_string(fm_mode)}, {"filter flat [", "20000"}}) {
        const size_t at = bg.find(name);
        EXPECT_NE(at, std::string::npos) << name;
        bg.replace(at, bg.find(']', at) - at + 1, name + value + "]");
      }
      write_file(run_dir + "par_demo_bg", bg);
    }
    start_demo_program();
    keys("1");
    fs::current_path(run_dir);
    rx_mode = MODE_FM;
    alt_parfile_name = "par_demo";
    EXPECT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1; }, 20000)) << log();
    const Played played = listen_to(CENTRE_MHZ + CARRIER_HZ * 1e-6);
    EXPECT_EQ(bg_par.fm_mode, fm_mode);
    keys("x");
    keys("Escape");
    EXPECT_EQ(end_of_run(), 0) << log();
    return played;
  }

  // Picks the carrier at `mhz` and takes two seconds of what plays from a
  // second later on.
  Played listen_to(double mhz) {
    GraphSignal carrier;
    EXPECT_TRUE(eventually(
        [&] {
          carrier = find_on_wide_graph(shot("wide_graph"), mhz);
          return carrier.stands_out;
        },
        30000));
    click(carrier.peak, (wg_par.yborder + wg_par.ybottom) / 2);
    EXPECT_TRUE(eventually([] { return read_window_pars(WINPAR_BG) == 1; }, 10000));
    const std::string sound_file = dir + "out.wav";
    played_from_now(sound_file, 2 * RATE);
    const auto [from, to] = played_from_now(sound_file, 2 * 2 * RATE);
    const Sound sound = read_wav(sound_file, from, to);
    EXPECT_EQ(sound.rate, RATE);
    return {power_at(sound, TONE_HZ), power_at(sound, 2 * TONE_HZ) + power_at(sound, 3 * TONE_HZ)};
  }
};

double db(double ratio) { return 10 * std::log10(ratio); }

TEST_F(FmReception, EveryFmModePlaysTheToneInProportionToTheDeviation) {
  // FM, and timf3 at the input's rate: the transforms of FM modes 1..3
  // want a baseband rate far above the tone.
  make_demo_settings({{"B1 [0 0]", "E1 [0 0]"},
                      {"First mixer bandwidth reduction in powers of 2 [2]",
                       "First mixer bandwidth reduction in powers of 2 [0]"}});
  // The run script puts the demo back at every start: the list names
  // these recordings instead.
  write_fm_recording(run_dir + "full.raw", DEVIATION_HZ);
  write_fm_recording(run_dir + "half.raw", DEVIATION_HZ / 2);
  // The first run leaves the baseband graph's file that the others set.
  replay("full.raw", 0);
  for (int32_t fm_mode = 0; fm_mode <= 3; fm_mode++) {
    SCOPED_TRACE(::testing::Message() << "FM mode " << fm_mode);
    const Played full = replay("full.raw", fm_mode);
    const Played half = replay("half.raw", fm_mode);
    EXPECT_GT(db(full.tone / full.harmonics), 40);
    EXPECT_GT(db(half.tone / half.harmonics), 40);
    EXPECT_NEAR(db(full.tone / half.tone), 6.02, 1);
  }
}

}  // namespace
