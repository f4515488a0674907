// The set-up screens that the TX menu leads to.
#pragma once

#include <cstdint>

// The speech processor on its own, with its displays and meters.
void setup_speech_processor();
// The keyer on its own: tone key, hand key, rise time and sidetone.
void setup_cw_keying();
// "F3 to toggle output" with its ON/OFF at line 17; the ON/OFF alone at
// a place of the caller's.
void show_tx_output_switch();
void draw_tx_output_on_off(int32_t column, int32_t line);
// A WAV file looped to the TX output until a key is pressed.
void transmit_wav_file();
