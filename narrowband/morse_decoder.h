// The Morse decoder: the keying-speed estimate and the run lengths.
#pragma once

#include <cstdint>

// Where the decoder's region starts; the baseband stage adds keying spectra
// only while the newest window starts less than 7/8 of the ring after it.
extern int32_t cw_region_start;
// Keying spectra averaged since the last estimate, and the averaging factor
// the baseband stage applies.
extern int32_t cw_spectrum_count;
extern float cw_spectrum_decay;

void run_cw_decoder();
// The decoder back to its start, with the baseband readers it keeps in line.
void reset_cw_decoder();
