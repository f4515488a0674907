// WAV files and the raw-to-WAV converter.
#pragma once

#include <atomic>
#include <cstdint>

// The main-menu converter; returns when done or skipped.
void convert_raw_to_wav();

// The recording of the audio output: 1 recording, 0 off, -1 the last start
// failed; and whether it records only while the squelch is open.
extern std::atomic<int32_t> audio_recording_active;
extern std::atomic<int32_t> audio_squelch_only;
// Starts the recording (asking for its file name from text line `line` on)
// or ends it.
void toggle_audio_recording(int32_t line);
