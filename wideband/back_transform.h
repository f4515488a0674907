// The backward fft1: every corrected transform split into its weak bins
// (not marked strong) and its strong bins, both turned back into a time
// function side by side in timf2, with the weak part's power per sample.
#pragma once

#include <cstdint>

// Weak bins counted in the last transform.
extern int32_t back_weak_bins;

// Back-transforms the transform at `fft1_back_rd` into timf2 and advances
// `fft1_back_rd`, `fft1_back_index` and `timf2_wr`. The caller makes sure
// that timf2 has room for the block (`timf2_block_extent`).
void back_transform_fft1();
// The transform of `back_input_float` into `back_output`, for one or two RF
// channels, ending with `overlap_add_timf2`.
void finish_back_transform_1ch();
void finish_back_transform_2ch();
// Stores `back_output` into timf2 at `timf2_wr` with the weak power; does
// not advance `timf2_wr`.
void overlap_add_timf2();
// Values one back-transformed block writes from `timf2_wr` on (with 50 %
// overlap also the half that the next block completes).
int32_t timf2_block_extent();
