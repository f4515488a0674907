// The 16-bit backward fft1 ("Twin Radix 4 DIT MMX", "Quad Radix 4 DIT
// MMX"): the corrected bins rounded into 16-bit weak and strong parts, the
// transform in saturating 16-bit arithmetic with the attenuation spread over
// its late passes, and the storing into int16 timf2 with each sample's weak
// power. SSE2 lanes on x86, with a scalar form of the same arithmetic
// elsewhere. They work on the globals of the chain and keep no state.
#pragma once

// fft1 bins at `fft1_back_rd` into `back_input_int16`: sets `back_weak_bins`
// and advances `fft1_back_rd`.
void back_input_int16_1ch();
void back_input_int16_2ch();
// `back_input_int16` into `back_work_int16`, in natural order.
void back_fft_mmx_1ch();
void back_fft_mmx_2ch();
// `back_work_int16` into timf2 at `timf2_wr` with the power entries; does
// not move `timf2_wr`.
void overlap_add_timf2_mmx();
