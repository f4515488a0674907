// The oscilloscope test screen.
#pragma once

#include <atomic>
#include <cstdint>

void run_oscilloscope_screen();

// Display settings, changed by the keyboard command thread and read at every
// drawing step: amplitude and frequency scales, samples per pixel, and the
// trigger mode 0 "Low rise", 1 "Low fall", 2 "High rise", 3 "High fall".
extern std::atomic<float> osc_ampl_scale;
extern std::atomic<int32_t> osc_time_scale;
extern std::atomic<float> osc_freq_scale;
extern std::atomic<int32_t> osc_trigger_mode;

// The key help with the current values.
void show_oscilloscope_keys();
// While paused: the traces erased, the grid and the stored traces redrawn at
// the current scales.
void redraw_oscilloscope_grid();

// The time signal of the passband: per sample its amplitude and its phase
// step in radians, in a ring of `ring_samples` (a power of two) pairs.
// Starting clears the overlap and puts the write position at 0.
void start_osc_conversion(float* ring, int32_t ring_samples);
// One corrected fft1 transform back into fft1_size / 2 new samples, joined
// to the previous transform by overlap-add.
void convert_osc_transform(const float* slot);
// The sample the next transform writes first.
extern int32_t osc_write_pos;

// The trigger for `mode` on the amplitudes of the ring (pairs, `mask` = ring
// samples - 1): the search looks from `searched` - span - 1 up to `write` -
// span - 1 for the peak and walks from it to the first sample beyond the
// threshold (a tenth of the peak for the "Low" modes, 0.95 for "High").
int32_t find_osc_trigger(const float* ring, int32_t mask, int32_t searched, int32_t write, int32_t span,
                         int32_t mode);
