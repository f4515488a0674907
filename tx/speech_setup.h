// The speech-processor set-up screen's state, meters and display curves.
#pragma once

#include <cstdint>

// 0 Soundcard, 1 Mute, 2 AGC, 3 RF clip, 4 ALC.
extern int32_t spproc_screen_state;
// The chosen display of the state, '1' to '7'.
extern char spproc_display;
extern float spproc_display_scale;

// The screen of the current state without its figures: status line, file
// keys, states with empty bars, meter captions, help and display legend.
void draw_speech_screen();
// A level bar of 256 pixels at the character cell: equal values draw
// nothing unless both are negative (the empty bar); a rise fills from
// `old_value` to `new_value` in colour 12, a fall empties in colour 7.
void draw_level_bar(int32_t column, int32_t line, int32_t old_value, int32_t new_value);
// `count` complex points as a power curve over the screen's width in the
// display area, replacing the row's previous curve; on row 0 segments from
// a point below `threshold` are drawn in colour 12.
void draw_spectrum_curve(const float* points, float threshold, int32_t row, int32_t count);
// The band's bins of a block of mic_fftsize points in increasing frequency
// into `shown` (mic_show_size points).
void copy_for_display(const float* block, float* shown);

// The displays a state offers ('1' up to the highest), and the one a
// digit key gives in it.
char highest_spproc_display(int32_t state);
char spproc_display_for_key(int32_t state, int32_t key);
// Whether the crest figures are worked out: states 1 to 3 with display 5
// or 6.
bool spproc_display_wants_crests(int32_t state, char display);
// The settings within their ranges before the processing starts.
void clamp_ssbproc();
