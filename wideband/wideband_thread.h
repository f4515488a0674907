// The wideband DSP thread Wdsp, its fft1 worker threads and the correction
// thread F1c1: timf1 into fft1 slots, committed strictly in input order.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int32_t FFT1_MAX_WORKERS = 6;

// Committed transforms, counted up to `fft1_slot_mask` and held there.
extern std::atomic<int32_t> fft1_filled_slots;

// Hand-over to worker j: -1 free, else 41 + j once the worker took index j;
// the timf1 byte offset of its block, where its result goes, 1 from the
// hand-over until the result is committed, and its work buffer.
extern std::atomic<int32_t> fft1_worker_claim[FFT1_MAX_WORKERS];
extern int32_t fft1_worker_pos[FFT1_MAX_WORKERS];
extern float* fft1_worker_slot[FFT1_MAX_WORKERS];
extern int32_t fft1_worker_assigned[FFT1_MAX_WORKERS];
extern float* fft1_worker_buf[FFT1_MAX_WORKERS];

// The network FFT1 send ring `net_fft1_ring` (32 transforms): its size, its
// write offset in bytes and its mask; the send thread reads it.
extern int32_t net_fft1_ring_bytes;
extern std::atomic<int32_t> net_fft1_wr;
extern int32_t net_fft1_mask;

// 1 lets the backward transform and the timf2 thread yield between passes.
extern std::atomic<int32_t> back_fft_yield;
// Toggled from the keyboard: input is consumed without being transformed.
extern std::atomic<int32_t> wideband_hold;
// Wide-graph waterfall rows made from fft2 (the strong-signal search runs
// on each).
extern std::atomic<int32_t> fft2_new_waterfall_rows;
// When the screen was last asked to draw new waterfall rows.
extern double wg_waterfall_request_time;

// The routine that turns one step of timf1 into fft1 slots; tests put one of
// their own here.
using Fft1BlockTransform = void (*)(int32_t timf1_pos, float* slot, float* work, int32_t worker);
extern Fft1BlockTransform fft1_block_transform;

void run_wideband_dsp_thread();
void run_fft1_correction_thread();
void run_fft1_worker_thread();

// The right-button routine of the high-resolution, TX and radar graphs:
// once the button is released the wide graph is redrawn and the command
// ends.
void default_right_release();
// New waterfall rows from the power rows, and the screen asked to draw them
// at most every 0.05 s.
void make_waterfall_rows();
// Asks the screen, at most every 0.05 s, to draw the rows made since the
// last request; `new_row` when one was just made.
void request_waterfall_drawing(bool new_row);
