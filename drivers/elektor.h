// The Elektor receiver board and its window.
#pragma once

// Pick routine of the Elektor window.
void egr_mouse_hit_test();

// At mode start with the Elektor board: its settings, frequency and gain,
// and its window; 1 when the board could not be set up.
int init_egr_window();
// Redraws the Elektor window when the hardware frequency moved by 1 kHz.
void update_elektor_window();

// Set-up dialogue of the radio.
void init_elektor();

void set_elektor_frequency();
void set_elektor_gain();
