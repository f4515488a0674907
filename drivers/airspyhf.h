// The Airspy HF+ receiver.
#pragma once

void airspyhf_input();

// The optional correction-point entry of the library, null when the library
// lacks it, and the open device.
extern int (*airspyhf_set_optimal_iq_correction_point)(void* device, float point);
extern void* airspyhf_dev;
