// The frequency control window: the hardware's centre frequency and RF
// gain, and the frequency of the first fft1 point that every frequency
// display refers to.
#pragma once

#include <cstdint>

#include "frame/window_rects.h"

constexpr int32_t FG_BUTTON_COUNT = 8;
extern ButtonBox fg_buttons[FG_BUTTON_COUNT];
extern int32_t fg_window_open;

// Frequency of fft1 point 0 in units of 100 kHz, the same in Hz, and the
// centre of the spectrum in MHz.
extern double spectrum_base_100khz;
extern double spectrum_base_hz;
extern double spectrum_centre_mhz;

void read_fg_parameters();
void make_fg_window();
void draw_fg_window(int32_t redraw);
void compute_fg_hardware_frequency();
// Updater of SCREQ_FG_UPDATE.
void update_fg();
// A press in the frequency box (served by the wideband thread).
void pick_fg_mouse_handler();
void fg_button_callback();
// Keyboard commands B, N and V.
void set_fg_center_frequency();
void show_fg_gain();
void show_fg_help();
// The help entry for the mouse position.
int32_t fg_help_number();
// The entry completions.
void fg_center_freq_entered();
void fg_freq_step_entered();
void fg_gain_entered();
// The frequency the box shows for a hardware frequency, and the hardware
// frequency for a typed one, through the converter settings.
double fg_shown_frequency(double center_mhz);
double fg_hardware_frequency(double typed_mhz);
