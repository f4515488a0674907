// The set-up screens that the TX menu leads to.
#pragma once

// The speech processor on its own, with its displays and meters.
void setup_speech_processor();
// The keyer on its own: tone key, hand key, rise time and sidetone.
void setup_cw_keying();
// A WAV file looped to the TX output until a key is pressed.
void transmit_wav_file();
