/*
 * Supplies the questions, device lists and format probes from which the sound set-up screens are
 * built. Text goes through show_setup_line, which writes it to the screen and to the open log
 * alike. Functions that take a line pointer move it on, so that questions stack down the screen.
 * The format probes share the global wave_format: it is filled first, then queried, and keeps the
 * last format tried. When the program stops, the questions return at once with a value that means
 * nothing until kill_all_flag has been tested.
 */
#include "io/sound_setup.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "drivers/hardware.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "io/portaudio.h"
#include "io/sound_streams.h"

using platform::WaveDirection;

namespace {

// The cap also keeps device numbers within the two digits that the selection prompt reads.
constexpr int32_t MAX_LISTED_DEVICES = 32;
constexpr int32_t EXTENSIBLE_HELP = 108;

// Null while no log is open, and the functions below test for that.
FILE* setup_log;

}  // namespace

// The position in this table is the radio number that ask_radio_type offers and stores, so the
// order must match the radio constants.
const char* const radio_type_names[RADIO_TYPE_COUNT] = {"Undef",  "Undef reversed", "Orvel",        "SI570",
                                                        "Zembra", "Elektor",        "FCD Pro Plus", "Afedri USB"};

// For a prompt written at column 2: with 5 characters it fills columns 2 to 6, column 7 stays
// blank and the answer starts at 8.
int32_t after_prompt(const char* prompt) { return 3 + static_cast<int32_t>(strlen(prompt)); }

// Numbers from RXDEV_SDR14 up stand for other inputs and negative ones for no sound card. A packed
// pair of devices has to stay below that bound too.
bool rx_input_is_sound_card() { return ui.rx_ad_device_no >= 0 && ui.rx_ad_device_no < RXDEV_SDR14; }

// `radio` is written only after a real answer. The answer is one digit, so `count` can be 10 at
// most, and it must not exceed the name table.
void ask_radio_type(const char* heading, int32_t count, int32_t& radio) {
  clear_screen();
  int32_t line = 2;
  show_setup_line(2, line, "%s", heading);
  line += 2;
  for (int32_t k = 0; k < count; k++) show_setup_line(2, line++, "%d   %s", k, radio_type_names[k]);
  line++;
  const char* prompt = "Select by line number=>";
  show_setup_line(2, line, "%s", prompt);
  int32_t choice = input_integer(after_prompt(prompt), line, 1, 0, count - 1);
  if (!kill_all_flag) radio = choice;
}

// Returns Y, N, or 0 when everything stops. A help key is passed on only if `help` is set;
// otherwise it is ignored like other keys.
int32_t yes_no_key(bool help) {
  for (;;) {
    int32_t key = get_command_key();
    if (kill_all_flag) return 0;
    if (key == 'Y' || key == 'N' || (help && asks_help(key))) return key;
  }
}

bool asks_help(int32_t key) { return key == KEY_F1 || key == '!'; }

bool open_setup_log(const char* file_name) {
  // A log still open from an earlier screen is closed first so its handle is not lost. Mode "w"
  // then starts the file empty.
  if (setup_log) fclose(setup_log);
  setup_log = fopen(file_name, "w");
  if (!setup_log) {
    tmverr(1016);
    return false;
  }
  return true;
}

void log_setup_text(const char* text) {
  // Without an open log the text is dropped, so the screen functions also work where no log is
  // kept.
  if (setup_log) fputs(text, setup_log);
}

bool setup_log_is_open() { return setup_log != nullptr; }

void close_setup_log() {
  if (setup_log) fclose(setup_log);
  setup_log = nullptr;
}

void show_setup_line(int32_t column, int32_t line, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 255 characters. Device names and other outside text should be passed
  // through "%s", since a percent sign in them would be read as a format.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  write_text(column, line, text);
  log_setup_text(text);
  log_setup_text("\n");
}

void show_and_wait(int32_t line, const char* text) {
  show_setup_line(2, line, "%s", text);
  show_setup_line(2, line + 1, "%s", "Press any key");
  get_command_key();
}

void start_setup_portaudio() {
  // Stays silent when Portaudio starts, or when no stream is set to use it. Otherwise it only
  // informs the user; the selection is left as it is.
  if (init_portaudio() || !(ui.native_alsa & SND_PA_STREAMS)) return;
  clear_screen();
  set_text_colour(12);
  show_setup_line(2, 2, "%s", "Portaudio is selected but can not start.");
  show_setup_line(2, 3, "%s", "Maybe a missing library file?");
  set_text_colour(7);
  show_and_wait(4, "Try to re-select RX input");
}

// Returns 1 with Portaudio running and path_bit set, 0 after N, and -1 when the user gives up on a
// library or everything stops. With `help` 0 no help is offered, and the line moves on by 2
// instead of 3.
int32_t ask_portaudio(int32_t* line, const char* question, int32_t path_bit, int32_t help) {
  for (bool first = true;; first = false) {
    if (!first) clear_screen();
    show_setup_line(2, *line, "%s", question);
    if (help) show_setup_line(2, *line + 1, "%s", "Press F1 or '!' for more info.");
    int32_t key = yes_no_key(help != 0);
    if (kill_all_flag) return -1;
    if (asks_help(key)) {
      show_help(help);
      continue;
    }
    if (key == 'N') {
      ui.native_alsa &= ~path_bit;
      *line += help ? 3 : 2;
      return 0;
    }
    if (!(ui.native_alsa & SND_PA_LIBRARY)) {
      int32_t library = select_portaudio_library();
      if (library < 0) {
        ui.native_alsa &= ~(path_bit | SND_PA_LIBRARY);
        return -1;
      }
      // The library is stored plus 1, so that an empty field means none chosen: library 0 is
      // stored as 1. An earlier choice is kept and not asked for again.
      ui.native_alsa = (ui.native_alsa & ~SND_PA_LIBRARY) | ((library + 1) << SND_PA_LIBRARY_SHIFT);
    }
    ui.native_alsa |= path_bit;
    if (init_portaudio()) {
      *line += help ? 3 : 2;
      return 1;
    }
    // Another library may start where this one did not.
    ui.native_alsa &= ~(path_bit | SND_PA_LIBRARY);
  }
}

// A pa_direction of 0 or more looks the device up in Portaudio, a negative one in the wave layer.
// `range` is filled only by a successful Portaudio lookup. A failure prints one line in colour 12,
// restores the caller's colour and returns false.
bool show_sound_device(int32_t device, int32_t pa_direction, WaveDirection direction, const char* label,
                       bool native_note, int32_t* line, PaDeviceRange* range) {
  int32_t colour = text_colour;
  auto invalid = [&](const char* format) {
    set_text_colour(12);
    show_setup_line(24, (*line)++, format, device);
    set_text_colour(colour);
    return false;
  };
  if (pa_direction >= 0) {
    PaDeviceRange offered;
    if (test_pa_device(device, pa_direction, offered) < 0)
      return invalid("PORTAUDIO device number %d : INVALID DEVICE ");
    show_setup_line(24, (*line)++, "%s = %s ", label, offered.device_name.c_str());
    show_setup_line(24, (*line)++, "device number      = %d", device);
    show_setup_line(24, (*line)++, "hostapi            = Portaudio (%s)", offered.host_api.c_str());
    if (range) *range = offered;
    return true;
  }
  platform::WaveCaps caps;
  if (platform::wave_device_caps(direction, device, caps) != platform::WAVE_OK)
    return invalid("SOUNDCARD device number %d : INVALID DEVICE ");
  show_setup_line(24, (*line)++, "%s = %s ", label, caps.name.c_str());
  show_setup_line(24, (*line)++, native_note ? "device number      = %d, native MME" : "device number      = %d",
                  device);
  return true;
}

int32_t select_wave_device(const WaveDeviceList& list, int32_t other, int32_t* line) {
  set_text_colour(14);
  show_setup_line(2, *line, "%s", list.heading);
  set_text_colour(7);
  *line += 2;
  int32_t count = platform::wave_device_count(list.direction);
  if (count > MAX_LISTED_DEVICES) count = MAX_LISTED_DEVICES;
  if (count <= 0) {
    show_and_wait(*line, list.no_device);
    return -1;
  }
  // The device given as `other` is never usable; -1 excludes none. The driver is asked again at
  // each test, so a device that vanished after the list was drawn is refused.
  auto usable = [&](int32_t id) {
    platform::WaveCaps caps;
    return id != other && platform::wave_device_caps(list.direction, id, caps) == platform::WAVE_OK;
  };
  int32_t usable_count = 0;
  int32_t last_usable = -1;
  for (int32_t id = 0; id < count; id++) {
    fit_text_line(*line);
    platform::WaveCaps caps;
    int32_t result = platform::wave_device_caps(list.direction, id, caps);
    if (result != platform::WAVE_OK) {
      set_text_colour(3);
      // A failing device keeps its row and number, so the numbers on the screen remain the device
      // ids the user types.
      show_setup_line(2, (*line)++, "%d ERROR (mmrs=%d) %s", id, result, caps.name.c_str());
      set_text_colour(7);
      continue;
    }
    show_setup_line(2, (*line)++, "%d  %s", id, caps.name.c_str());
    if (usable(id)) {
      usable_count++;
      last_usable = id;
    }
  }
  (*line)++;
  if (usable_count == 0) {
    show_and_wait(*line, list.none_usable);
    return -1;
  }
  // A single candidate is taken without a question: with devices 0 and 1 and 0 excluded, 1 is
  // returned.
  if (usable_count == 1) {
    if (list.autoselected) show_setup_line(2, (*line)++, "%s", list.autoselected);
    return last_usable;
  }
  for (;;) {
    fit_text_line(*line);
    clear_lines(*line, *line);
    show_setup_line(2, *line, "%s", list.prompt);
    int32_t id = input_integer(after_prompt(list.prompt), *line, 2, 0, count - 1);
    if (kill_all_flag) return -1;
    // A help key ends the input without a real choice, so the number is not accepted and the
    // prompt is repeated.
    if (usable(id) && !asks_help(tmv_inkey)) {
      (*line)++;
      return id;
    }
  }
}

void show_native_format_warning(int32_t* line) {
  static const char* const warning[] = {
      "Tamrel can not query hardware because ALSA will report that",
      "any format is available. Formats the card does not have",
      "are converted silently, which spoils the signal and costs time.",
      "Enter the native capabilities of your soundcard: the sampling",
      "speeds, the number of channels and the number of bits that the",
      "hardware itself supports.",
  };
  set_text_colour(13);
  for (const char* text : warning) show_setup_line(2, (*line)++, "%s", text);
  set_text_colour(7);
  (*line)++;
}

bool ask_extensible_format(int32_t* line) {
  for (;;) {
    show_setup_line(2, *line, "%s", "Use extended format (WAVEFORMATEXTENSIBLE) ? (Y/N)");
    show_setup_line(2, *line + 1, "%s", "F1 for info/help");
    int32_t key = yes_no_key(true);
    if (!asks_help(key)) {
      clear_lines(*line + 1, *line + 1);
      (*line)++;
      // When everything stops the key is 0, which counts as no.
      return key == 'Y';
    }
    show_help(EXTENSIBLE_HELP);
  }
}

int32_t ask_sampling_speed(int32_t* line) {
  const char* prompt = "Sampling speed (Hz)>";
  show_setup_line(2, *line, "%s", prompt);
  int32_t rate = input_integer(after_prompt(prompt), *line, 6, 5000, 999999);
  (*line)++;
  return rate;
}

int32_t ask_sample_bits(int32_t* line, const char* prompt) {
  for (;;) {
    clear_lines(*line, *line);
    show_setup_line(2, *line, "%s", prompt);
    int32_t bits = input_integer(after_prompt(prompt), *line, 2, 16, 24);
    // The input accepts anything from 16 to 24, so a value such as 20 has to be turned away here.
    if (kill_all_flag || bits == 16 || bits == 24) {
      (*line)++;
      return bits == 24 ? 24 : 16;
    }
  }
}

void stop_on_format_refusal(int32_t code) {
  switch (code) {
    case platform::WAVE_BAD_DEVICE_ID: tmverr(1219); break;
    case platform::WAVE_ALLOCATED: tmverr(1218); break;
    case platform::WAVE_NO_DRIVER: tmverr(1220); break;
    case platform::WAVE_NO_MEMORY: tmverr(1221); break;
    case platform::WAVE_BAD_FORMAT: tmverr(1222); break;
    default: tmverr(1238); break;
  }
}

int32_t query_wave_format(WaveDirection direction, int32_t device) {
  int32_t result = platform::wave_query_format(direction, device, wave_format);
  // A bad format is a normal answer that the caller can react to by trying another one. The other
  // refusals do not depend on the format and are fatal at once.
  if (result != platform::WAVE_OK && result != platform::WAVE_BAD_FORMAT) stop_on_format_refusal(result);
  return result;
}

int32_t probe_channels(WaveDirection direction, int32_t device, const int32_t* counts, int32_t count,
                       int32_t bits, int32_t extensible, int32_t rate) {
  // Counts are tried in the caller's order, so the preferred one goes first. On success
  // wave_format still holds the accepted format, which callers may use for a second device. A 0
  // means either that no count fits or that a fatal error was already reported.
  for (int32_t k = 0; k < count && !kill_all_flag; k++) {
    set_wave_format(counts[k], bits, extensible, rate);
    int32_t result = query_wave_format(direction, device);
    if (result == platform::WAVE_OK) return counts[k];
    if (result != platform::WAVE_BAD_FORMAT) return 0;
  }
  return 0;
}
