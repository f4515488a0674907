// Where the transmitter's delay sits, stage by stage, in seconds: one line
// for keyed modes, one for speech.
#pragma once

#include <string>

// The keyed line's figures; `ad` is left out with a Portaudio microphone.
struct KeyedTiming {
  bool has_ad;
  double ad, mic_timf, mic_key, txout, da, min, total;
};
// The speech line's; `in` is left out with a Portaudio microphone and
// `outbuf` with a Portaudio TX output.
struct SpeechTiming {
  bool has_in, has_outbuf;
  double in, mic_timf, mic_fft, cl_timf, cl_fft, alctimf, outbuf, out, total;
};

std::string format_keyed_timing(const KeyedTiming& t);
std::string format_speech_timing(const SpeechTiming& t);
// The figures now, from the rings and the devices.
KeyedTiming measure_keyed_timing();
SpeechTiming measure_speech_timing();

// The line at column 0 of screen line `line` ('0' to '9'); a character
// above '9' puts it into the debug log after "\n<line> ". Both lower
// `txda_min_pending` to the device's pending frames.
void show_keyed_timing(char line);
void show_speech_timing(char line);
// Microphone samples held in the speech chain, for the bracket field.
void update_speech_delay_samples();
