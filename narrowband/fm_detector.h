// The FM detector and the stereo decoder.
#pragma once

#include <cstdint>

struct SinCos;

// Writes the detector output of the new baseband points in the FM mode.
void run_fm_detector();

// The phase of point j of the complex ring `ring` minus `last_phase`,
// wrapped into [-pi, pi]; the new phase goes to `last_phase`. In FM modes
// 1..3 the phase comes from a short transform of the points before j.
float fm_phase_step(int32_t j, const float* ring, float& last_phase);

// Decodes the stereo multiplex of the `count` new points from w on (the
// phase steps in `fm_detect_ring`) into left and right of `baseb_output`.
void decode_fm_stereo(int32_t w, int32_t count);

// Taps of the FM audio filter after trimming.
extern int32_t fm_audio_fir_taps;
// The phases of the last points of the two detected signals.
extern float fm_last_phase;
extern float fm_last_phase2;
// The detector's further running states, cleared with the phases.
extern float fm_detector_states[4];
// The phase-step transform of FM modes 1..3: log2 and size (0 and 1 in
// mode 0), its tables and window.
extern int32_t fm_fft_log2;
extern int32_t fm_fft_points;
extern SinCos fm_fft_sincos[16];
extern uint16_t fm_fft_bitrev[32];
extern float fm_fft_window[32];
