// The demo: a few seconds of I/Q at 48 kHz with Morse, AM and SSB signals,
// a drifting carrier and noise, written as a raw recording; and the
// settings with which tamrel replays it in a loop.
//
//   make-demo-recording recording <file>   writes the recording
//   make-demo-recording settings <dir> <recording>
//       writes, where they are missing, par_userint (the RX output on the
//       default sound device), the replay list adfile, its parameter file
//       par_demo (normal CW, repeated) and the wide graph's par_demo_wg
//       (every point of the band, one a pixel); and the pulse recordings
//       for the filter calibration (pulses_iq.raw, pulses_iq2.raw,
//       pulses_real.raw, pulses_real2.raw: one or two RF channels; and
//       pulses_iq_centre.raw, with a direct-conversion receiver's centre
//       defect), listed after the demo with their parameter file
//       par_pulses (SSB, repeated); and the I/Q balance calibration's
//       generator recording iq_tone.raw, listed with par_pulses too

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/mode_parameters.h"
#include "app/startup.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "graphs/wide_graph.h"
#include "io/raw_header.h"
#include "io/replay.h"
#include "tools/calibration_pulses.h"
#include "platform/wave_audio.h"
#include "wideband/rx_sizing.h"

namespace {

constexpr int32_t RATE = 48000;
constexpr double SECONDS = 8;
// The replay list's parameter file of the demo.
constexpr const char* DEMO_PARFILE = "par_demo";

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

// Writes a raw recording of 16-bit samples in the given input format.
bool write_raw_recording(const char* path, int32_t format_flags, int32_t rf_channels,
                         const std::vector<int16_t>& data) {
  FILE* file = std::fopen(path, "wb");
  if (!file) {
    std::fprintf(stderr, "make-demo-recording: cannot create %s\n", path);
    return false;
  }
  RawFileHeader header{};
  header.marker = RAWFILE_LIVE;
  header.start_time = 1767268800;  // 2026-01-01 12:00 UTC
  header.centre_mhz = 7.05;
  header.direction = 1;
  header.format_flags = format_flags;
  header.rf_channels = rf_channels;
  header.ad_channels = rf_channels * ((format_flags & IQ_DATA) != 0 ? 2 : 1);
  header.ad_rate = RATE;
  header.calibration_flags = 0;
  const bool ok = write_raw_header(file, header) &&
                  std::fwrite(data.data(), sizeof(int16_t), data.size(), file) == data.size();
  if (std::fclose(file) != 0 || !ok) {
    std::fprintf(stderr, "make-demo-recording: cannot write %s\n", path);
    return false;
  }
  return true;
}

// The pulses a calibration is made with: a pulse every 512 samples (93.75
// Hz), some 30 dB above the noise, through the known filter of the
// calibration's tests; four seconds, a whole number of periods, so that
// the replay repeats without a seam. The second RF channel gets the same
// pulses 2 dB weaker, with noise of its own.
// A direct-conversion receiver's centre defect: a DC offset, and the AC
// coupling of each branch, a notch of some 20 Hz at the centre.
void add_centre_defect(std::vector<std::complex<double>>& x) {
  constexpr double POLE = 1 - 2 * M_PI * 20 / RATE;
  constexpr double OFFSET = 40;
  std::complex<double> previous_in = 0;
  std::complex<double> previous_out = 0;
  // Twice round the loop, so that the blocker has settled at the seam.
  for (int32_t pass = 0; pass < 2; pass++)
    for (auto& v : x) {
      const std::complex<double> in = v;
      const std::complex<double> out = in - previous_in + POLE * previous_out;
      previous_in = in;
      previous_out = out;
      if (pass == 1) v = out + std::complex<double>(OFFSET, OFFSET);
    }
}

bool write_pulse_recording(const char* path, bool iq, int32_t rf_channels, bool centre_defect) {
  constexpr int32_t PERIOD = 512;
  constexpr int64_t FRAMES = 375 * PERIOD;
  const FilterTaps taps = calibration_filter_taps(iq);
  std::mt19937 random(20260102);
  std::normal_distribution<double> noise(0, 25);
  std::vector<std::vector<std::complex<double>>> channels;
  for (int32_t c = 0; c < rf_channels; c++) {
    std::vector<std::complex<double>> x(FRAMES);
    const double amplitude = c == 0 ? 16000 : 12700;
    for (int64_t f = 0; f < FRAMES; f++) {
      x[f] = {noise(random), noise(random)};
      if (f % PERIOD == 0) x[f] += std::complex<double>(amplitude, amplitude);
    }
    channels.push_back(filter_loop(x, taps));
    if (centre_defect) add_centre_defect(channels.back());
  }
  std::vector<int16_t> data;
  for (int64_t f = 0; f < FRAMES; f++) {
    for (const auto& x : channels) {
      data.push_back(static_cast<int16_t>(std::lround(std::clamp(x[f].real(), -32767.0, 32767.0))));
      if (iq) data.push_back(static_cast<int16_t>(std::lround(std::clamp(x[f].imag(), -32767.0, 32767.0))));
    }
  }
  return write_raw_recording(path, (iq ? IQ_DATA : 0) | (rf_channels == 2 ? TWO_CHANNELS : 0), rf_channels, data);
}

// The generator of the I/Q balance calibration tuned across the band: a
// second at each of 31 frequencies a little above the centres of 32
// segments (the middle one left out), through a receiver whose Q branch
// has 5 % more gain, 3 degrees of phase error and lags by 0.02 samples,
// which puts the image some 29 dB below the tone.
bool write_tone_recording(const char* path) {
  constexpr int32_t SEGMENTS = 32;
  constexpr double GAIN = 1.05;
  constexpr double PHASE = 3 * M_PI / 180;
  constexpr double DELAY = 0.02;
  std::mt19937 random(20260103);
  std::normal_distribution<double> noise(0, 3);
  std::vector<int16_t> data;
  for (int32_t s = 1; s < SEGMENTS; s++) {
    if (s == SEGMENTS / 2) continue;
    const double hz = (static_cast<double>(s) / SEGMENTS - 0.5) * RATE + 200;
    for (int32_t n = 0; n < RATE; n++) {
      const double a = 2 * M_PI * std::fmod(hz * n / RATE, 1.0);
      const double lag = 2 * M_PI * hz / RATE * DELAY;
      const double i = 10000 * std::cos(a) + noise(random);
      const double q = 10000 * GAIN * std::sin(a + PHASE - lag) + noise(random);
      data.push_back(static_cast<int16_t>(std::lround(i)));
      data.push_back(static_cast<int16_t>(std::lround(q)));
    }
  }
  return write_raw_recording(path, IQ_DATA, 1, data);
}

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
  return write_raw_recording(path, IQ_DATA, 1, data) ? 0 : 1;
}

struct PulseRecording {
  const char* name;
  bool iq;
  int32_t rf_channels;
  bool centre_defect;
};
constexpr PulseRecording pulse_recordings[] = {{"pulses_iq.raw", true, 1, false},
                                               {"pulses_iq2.raw", true, 2, false},
                                               {"pulses_real.raw", false, 1, false},
                                               {"pulses_real2.raw", false, 2, false},
                                               {"pulses_iq_centre.raw", true, 1, true}};
constexpr const char* TONE_RECORDING = "iq_tone.raw";
constexpr const char* PULSE_PARFILE = "par_pulses";

bool missing(const char* name) { return !std::filesystem::exists(name); }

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

// The input that the recording gives the replay.
void take_recording_input(UiParams& u) {
  u.rx_input_mode = IQ_DATA;
  u.rx_rf_channels = 1;
  u.rx_ad_channels = 2;
  u.rx_ad_speed = RATE;
}

// The demo's par_userint: the window at 95 % of the desktop, every
// parameter shown, the recording's input.
UiParams demo_ui() {
  UiParams u{};
  u.vga_mode = 12;
  u.screen_width_factor = 95;
  u.screen_height_factor = 90;
  u.font_scale = 2;
  u.mouse_speed = 8;
  u.max_dma_rate = 300;
  u.min_dma_rate = 30;
  u.process_priority = 1;
  u.operator_skill = 2;
  u.rx_ad_device_no = -1;
  u.rx_da_device_no = -2;
  u.rx_min_da_speed = 8000;
  u.rx_max_da_speed = 192000;
  u.rx_min_da_channels = 1;
  u.rx_max_da_channels = 2;
  u.rx_min_da_bytes = 1;
  u.rx_max_da_bytes = 2;
  u.tx_ad_device_no = -1;
  u.tx_da_device_no = -1;
  take_recording_input(u);
  return u;
}

// The desktop that the demo's windows are laid out for; a larger one keeps
// the layout.
constexpr int32_t DESKTOP_WIDTH = 1280;
constexpr int32_t DESKTOP_HEIGHT = 1024;

// The wide graph of the demo's first view: the defaults, but every point of
// the transform from the first one on, so that every signal of the
// recording is on the screen; one point a pixel where the screen is wide
// enough. Laid out for the window size and font of `ui` and the transform
// of `genparm`.
bool write_wide_graph() {
  const WindowSize size =
      compute_window_size(ui.screen_width_factor, ui.screen_height_factor, DESKTOP_WIDTH, DESKTOP_HEIGHT, 0, 0);
  screen_width = size.screen_width;
  screen_height = size.screen_height;
  select_font(ui.font_scale);
  replay_state = REPLAY_OPEN;
  compute_rx_buffer_sizes();
  if (mode_exit_code != 0) return false;
  set_wg_defaults();
  const int32_t pixels = wg_par.xright - 6 * text_width + 1;
  const int32_t per_pixel = (fft1_size + pixels - 1) / pixels;
  wg_par.xpoints_per_pixel = per_pixel;
  wg_par.pixels_per_xpoint = per_pixel == 1 ? 1 : 0;
  wg_par.xpoints = std::min(fft1_size, per_pixel * pixels);
  wg_par.first_xpoint = 0;
  alt_parfile_name = DEMO_PARFILE;
  save_window_pars(WINPAR_WG);
  return true;
}

// The mode's defaults in `genparm`, written as the replay's parameter file
// (repeated) where it is missing.
bool write_mode_parfile(const char* name, int32_t mode) {
  rx_mode = mode;
  set_genparm_defaults();
  genparm[GENPARM_AD_SPEED] = RATE;
  genparm[GENPARM_CHECK_INDEX] = GENPARM_CHECK;
  if (!missing(name)) return true;
  const AltParfileHeader header{mode, 1, 0, 0, 0, 0};
  return write_genparm_file(name, genparm, &header, false);
}

int write_settings(const char* dir, const char* recording) {
  // Every file is written by its bare name, as the program reads it.
  std::error_code error;
  std::filesystem::current_path(dir, error);
  if (error) {
    std::fprintf(stderr, "make-demo-recording: cannot enter %s\n", dir);
    return 1;
  }
  ui = demo_ui();
  if (missing(USERINT_FILE)) {
    ui.rx_da_device_no = choose_output_device();
    write_par_userint();
  } else if (read_userint_file(USERINT_FILE, ui) != 0) {
    // The windows are laid out for the user's own settings where they are
    // good; the first start replaces bad ones.
    ui = demo_ui();
  }
  take_recording_input(ui);
  for (const PulseRecording& r : pulse_recordings)
    if (missing(r.name) && !write_pulse_recording(r.name, r.iq, r.rf_channels, r.centre_defect)) return 1;
  if (missing(TONE_RECORDING) && !write_tone_recording(TONE_RECORDING)) return 1;
  // The demo's mode last: the wide graph is laid out for it.
  if (!write_mode_parfile(PULSE_PARFILE, MODE_SSB) || !write_mode_parfile(DEMO_PARFILE, MODE_CW)) return 1;
  if (missing("adfile")) {
    FILE* list = std::fopen("adfile", "w");
    if (!list) return 1;
    std::fprintf(list, "%s %s\n", recording, DEMO_PARFILE);
    for (const PulseRecording& r : pulse_recordings) std::fprintf(list, "%s %s\n", r.name, PULSE_PARFILE);
    std::fprintf(list, "%s %s\n", TONE_RECORDING, PULSE_PARFILE);
    if (std::fclose(list) != 0) return 1;
  }
  const std::string wide_graph = std::string(DEMO_PARFILE) + "_wg";
  if (missing(wide_graph.c_str()) && !write_wide_graph()) return 1;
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
