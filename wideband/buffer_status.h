// Fill and delay of every ring of the receive chain, and the two status
// boxes in the bottom left corner: the delay figures and the amplitude
// margins.
#pragma once

#include <atomic>
#include <cstdint>

// Fill figures, rewritten by every call of the fill routines; "seconds" are
// seconds of signal.
extern int32_t timf1_fill_frames;
extern float timf1_fill_seconds;
extern float fft1_fill_transforms;
extern float fft1_fill_seconds;
extern float timf2_fill_transforms;
extern float timf2_fill_seconds;
extern float fft2_fill_transforms;
extern float fft2_fill_seconds;
extern int32_t timf3_fill_points;
extern float timf3_fill_seconds;
extern float fft3_fill_transforms;
extern float fft3_fill_seconds;
extern float baseb_fill_points;
extern float baseb_fill_seconds;
extern float da_ring_seconds;
extern float da_device_seconds;
extern float total_delay_seconds;

// Switched by the command thread (keys A and T); the margins flag also
// enables the peak tracking of the integer stages.
extern std::atomic<int32_t> amplitude_margins_on;
extern std::atomic<int32_t> delay_box_on;

// Largest |value| on a signed 16-bit scale since the last reset:
// timf2 (part x 2 + RF channel, part 0 weak, 1 strong), the backward fft1
// (RF channel x 2 + part) and fft2 (per RF channel).
extern std::atomic<int32_t> timf2_peak[4];
extern std::atomic<int32_t> fft1_back_peak[4];
extern std::atomic<int32_t> fft2_peak[2];

// Input rate measured by the input thread, Hz; -1 until measured.
extern std::atomic<float> measured_ad_rate;

// dB between the largest sample `peak` and the full scale of a signed
// 16-bit value.
float amplitude_margin(int32_t peak);

void reset_amplitude_peaks();
// Sets `timf1_fill_frames` and `timf1_fill_seconds`; returns the frames.
int32_t get_timf1_fill();
void get_timf2_fft2_fill();
void compute_buffer_delays();
void show_amplitude_margins();
void show_rate_status();
void make_buffer_status_box();
void make_delay_box();
void clear_delay_box_area(int32_t colour);
void clear_margin_box_area(int32_t colour);
