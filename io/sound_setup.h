// The steps that the RX and TX sound set-up screens share: their log, the
// Portaudio question, the device lines, the wave device lists and the
// format queries.
#pragma once

#include <cstdint>

#include "platform/wave_audio.h"

// The log of the set-up screen that runs: every line the screen shows is
// also written to it. False after fatal error 1016 when it cannot be made.
bool open_setup_log(const char* file_name);
// Text as it stands, while the log is open.
void log_setup_text(const char* text);
void close_setup_log();
bool setup_log_is_open();
// A line at the cell, and to the log with a line end.
void show_setup_line(int32_t column, int32_t line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// "Y" or "N", or 0 when everything stops; with `help` also F1 and "!".
int32_t yes_no_key(bool help);
bool asks_help(int32_t key);

// The column after a prompt written at column 2, where its entry goes.
int32_t after_prompt(const char* prompt);

// The RX input is a sound card.
bool rx_input_is_sound_card();

// The sound-card radios by `RadioType`; the transmitter knows the first four.
constexpr int32_t RADIO_TYPE_COUNT = 8;
extern const char* const radio_type_names[RADIO_TYPE_COUNT];
// The list of the first `count` radio types under the heading and the
// choice by line number into `radio`.
void ask_radio_type(const char* heading, int32_t count, int32_t& radio);

// Shows the line in the current colour, then "Press any key" below it, and
// waits for a key.
void show_and_wait(int32_t line, const char* text);

// Starts Portaudio when a stream uses it; a start that fails is told.
void start_setup_portaudio();

// The Y/N question whether the stream goes through Portaudio (its bit of
// `ui.native_alsa`), with the library choice when none is chosen and the
// start of Portaudio, asked again until Portaudio starts. 1 Portaudio, 0
// the wave layer, -1 no library chosen (the library bits cleared). A help
// entry of 0 offers no help.
int32_t ask_portaudio(int32_t* line, const char* question, int32_t path_bit, int32_t help);

struct PaDeviceRange;
// The lines of a chosen sound device at column 24 from `*line` on, "%s = "
// with the label before its name: through Portaudio in `pa_direction` when
// that is 0 or more (what the device offers into `range` when given), else
// on the wave layer in `direction`, where `native_note` adds the layer's
// note. False, after its message, when the device is gone.
bool show_sound_device(int32_t device, int32_t pa_direction, platform::WaveDirection direction,
                       const char* label, bool native_note, int32_t* line, PaDeviceRange* range = nullptr);

// The texts of a wave device list; `autoselected` is shown when the only
// usable device is taken (none when null).
struct WaveDeviceList {
  platform::WaveDirection direction;
  const char* heading;
  const char* prompt;
  const char* no_device;
  const char* none_usable;
  const char* autoselected;
};
// Lists the first 32 devices and takes the user's choice (the only usable
// one at once). -1 after the message when there is none, or when `other`,
// a device taken before, is the only one.
int32_t select_wave_device(const WaveDeviceList& list, int32_t other, int32_t* line);

// The warning that the sound system takes any format.
void show_native_format_warning(int32_t* line);

// The Y/N question for the extensible format record, with help; true for Y.
bool ask_extensible_format(int32_t* line);
// "Sampling speed (Hz)>", 5000 to 999999.
int32_t ask_sampling_speed(int32_t* line);
// The prompt until 16 or 24 is given.
int32_t ask_sample_bits(int32_t* line, const char* prompt);

// The first of these channel counts that the device takes in the format,
// or 0 when it takes none of them. Refusals other than the format's are
// fatal.
int32_t probe_channels(platform::WaveDirection direction, int32_t device, const int32_t* counts,
                       int32_t count, int32_t bits, int32_t extensible, int32_t rate);
// 0 when the device takes `wave_format`; a refusal other than the format's
// is fatal.
int32_t query_wave_format(platform::WaveDirection direction, int32_t device);
// The fatal error of a refused format query.
void stop_on_format_refusal(int32_t code);
