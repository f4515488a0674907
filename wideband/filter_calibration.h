// Filter calibration from pulses: the averaged response of everything in
// front of the program to a train of short pulses.
#pragma once

#include <cstdint>

// Points of the calibration function for a pulse spacing of `spacing`
// samples: 1.1 x spacing rounded up to a power of two.
int32_t cal_size_for_spacing(float spacing);

// True when the phase curvature `d2` (`size` - 2 values) at point `f`
// breaks, in one of the ways a spur makes it, the smooth course of a
// filter's phase; terms that would lie outside the values are left out.
bool phase_curvature_broken(const float* d2, int32_t f, int32_t size);

void run_filter_calibration_thread();
