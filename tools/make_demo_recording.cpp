// The demo: a few seconds of I/Q at 48 kHz with Morse, AM and SSB signals,
// a drifting carrier and noise, written as a raw recording; and the
// settings with which tamrel replays it in a loop.
//
//   make-demo-recording recording <file>   writes the recording
//   make-demo-recording settings <dir> <recording>
//       writes, where they are missing, par_userint (the RX output on the
//       default sound device), the replay list adfile and its parameter
//       file par_demo (normal CW, repeated)

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "frame/genparm.h"
#include "frame/main_menu.h"
#include "frame/ui_params.h"
#include "io/raw_header.h"
#include "platform/wave_audio.h"

namespace {

constexpr int32_t RATE = 48000;
constexpr double SECONDS = 8;

// The keying of a Morse text: 1 while the key is down, one entry per dot.
std::vector<int> morse_elements(const char* text) {
  static const char* const letters[26] = {".-",   "-...", "-.-.", "-..",  ".",   "..-.", "--.",  "....", "..",
                                          ".---", "-.-",  ".-..", "--",   "-.",  "---",  ".--.", "--.-", ".-.",
                                          "...",  "-",    "..-",  "...-", ".--", "-..-", "-.--", "--.."};
  std::vector<int> keying;
  for (const char* c = text; *c; c++) {
    if (*c == ' ') {
      keying.insert(keying.end(), 4, 0);  // with the letter gap: 7 dots
      continue;
    }
    for (const char* e = letters[*c - 'A']; *e; e++) {
      keying.insert(keying.end(), *e == '.' ? 1 : 3, 1);
      keying.push_back(0);
    }
    keying.insert(keying.end(), 2, 0);
  }
  return keying;
}

// A Morse signal: its text repeated, `wpm` words per minute, with keying
// edges of 5 ms so that it does not click.
struct MorseSignal {
  double hz, amplitude, wpm;
  std::vector<int> keying;
  double envelope(double t) const {
    const double dot = 1.2 / wpm;
    const double edge = 0.005;
    const double position = std::fmod(t, dot * keying.size());
    const size_t k = static_cast<size_t>(position / dot);
    const double into = position - k * dot;
    const int now = keying[k], before = keying[(k + keying.size() - 1) % keying.size()];
    if (now == before || into >= edge) return now;
    const double rise = 0.5 - 0.5 * std::cos(M_PI * into / edge);
    return now ? rise : 1 - rise;
  }
};

int write_recording(const char* path) {
  const MorseSignal cw1{5000, 48, 20, morse_elements("CQ CQ DE TAMREL TAMREL K ")};
  const MorseSignal cw2{-7300, 24, 14, morse_elements("TEST DE DEMO ")};
  std::mt19937 random(20260101);
  // Noise of a few steps of the converter, as a sound card at its floor
  // gives; the signals stand 25 to 45 dB above it in a bin of a few Hz.
  std::normal_distribution<double> noise(0, 20);
  std::vector<int16_t> data;
  const int64_t frames = static_cast<int64_t>(SECONDS * RATE);
  data.reserve(2 * frames);
  double drift_phase = 0;
  for (int64_t n = 0; n < frames; n++) {
    const double t = static_cast<double>(n) / RATE;
    std::complex<double> x{noise(random), noise(random)};
    auto tone = [t](double hz, double amplitude) { return std::polar(amplitude, 2 * M_PI * hz * t); };
    x += tone(cw1.hz, cw1.amplitude * cw1.envelope(t));
    x += tone(cw2.hz, cw2.amplitude * cw2.envelope(t));
    // A carrier that drifts 300 Hz upwards through the recording.
    drift_phase += 2 * M_PI * (11000 + 300 * t / SECONDS) / RATE;
    x += std::polar(30.0, drift_phase);
    // AM: a carrier modulated 60 % by 600 Hz.
    x += tone(-15000, 90 * (1 + 0.6 * std::cos(2 * M_PI * 600 * t)));
    // Upper sideband with its carrier left out: two tones whose strength
    // comes and goes like syllables.
    const double syllables = 0.5 + 0.5 * std::sin(2 * M_PI * 1.7 * t) * std::sin(2 * M_PI * 0.3 * t);
    x += tone(17000 + 700, 45 * syllables) + tone(17000 + 1900, 27 * syllables);
    data.push_back(static_cast<int16_t>(std::lround(std::clamp(x.real(), -32767.0, 32767.0))));
    data.push_back(static_cast<int16_t>(std::lround(std::clamp(x.imag(), -32767.0, 32767.0))));
  }
  FILE* file = std::fopen(path, "wb");
  if (!file) {
    std::fprintf(stderr, "make-demo-recording: cannot create %s\n", path);
    return 1;
  }
  RawFileHeader header{};
  header.marker = RAWFILE_LIVE;
  header.start_time = 1767268800;  // 2026-01-01 12:00 UTC
  header.centre_mhz = 7.05;
  header.direction = 1;
  header.format_flags = IQ_DATA;
  header.rf_channels = 1;
  header.ad_channels = 2;
  header.ad_rate = RATE;
  header.calibration_flags = 0;
  const bool ok = write_raw_header(file, header) &&
                  std::fwrite(data.data(), sizeof(int16_t), data.size(), file) == data.size();
  if (std::fclose(file) != 0 || !ok) {
    std::fprintf(stderr, "make-demo-recording: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

bool missing(const std::filesystem::path& path) { return !std::filesystem::exists(path); }

// The default sound output when it takes the demo's format; else ALSA's
// null device, which keeps the output's clock without a sound card; else
// the output is disabled.
int32_t choose_output_device() {
  platform::WaveFormat format{};
  format.format_tag = platform::WAVE_FORMAT_PCM;
  format.channels = 1;
  format.samples_per_sec = RATE;
  format.bits_per_sample = 16;
  format.block_align = 2;
  format.avg_bytes_per_sec = 2 * RATE;
  for (const char* name : {"default", "null"}) {
    const int32_t id = platform::wave_device_id(platform::WaveDirection::output, name);
    if (id >= 0 && platform::wave_query_format(platform::WaveDirection::output, id, format) == 0) return id;
  }
  return -2;
}

int write_settings(const char* dir, const char* recording) {
  const std::filesystem::path run(dir);
  // The input settings that the recording gives the replay.
  ui = UiParams{};
  ui.rx_input_mode = IQ_DATA;
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 2;
  ui.rx_ad_speed = RATE;
  if (missing(run / USERINT_FILE)) {
    ui.vga_mode = 12;
    ui.screen_width_factor = 95;
    ui.screen_height_factor = 90;
    ui.font_scale = 2;
    ui.mouse_speed = 8;
    ui.max_dma_rate = 300;
    ui.min_dma_rate = 30;
    ui.process_priority = 1;
    ui.operator_skill = 2;
    ui.rx_ad_device_no = -1;
    ui.rx_da_device_no = choose_output_device();
    ui.rx_min_da_speed = 8000;
    ui.rx_max_da_speed = 192000;
    ui.rx_min_da_channels = 1;
    ui.rx_max_da_channels = 2;
    ui.rx_min_da_bytes = 1;
    ui.rx_max_da_bytes = 2;
    ui.tx_ad_device_no = -1;
    ui.tx_da_device_no = -1;
    std::filesystem::current_path(run);
    write_par_userint();
  }
  if (missing(run / "par_demo")) {
    rx_mode = MODE_CW;
    set_genparm_defaults();
    genparm[GENPARM_AD_SPEED] = RATE;
    genparm[GENPARM_CHECK_INDEX] = GENPARM_CHECK;
    const AltParfileHeader header{MODE_CW, 1, 0, 0, 0, 0};
    if (!write_genparm_file((run / "par_demo").string(), genparm, &header, false)) return 1;
  }
  if (missing(run / "adfile")) {
    FILE* list = std::fopen((run / "adfile").c_str(), "w");
    if (!list) return 1;
    std::fprintf(list, "%s par_demo\n", recording);
    if (std::fclose(list) != 0) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "recording") == 0) return write_recording(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "settings") == 0) return write_settings(argv[2], argv[3]);
  std::fprintf(stderr, "usage: make-demo-recording recording <file>\n"
                       "       make-demo-recording settings <run directory> <recording>\n");
  return 2;
}
