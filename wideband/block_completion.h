// The end of every input block: every RX source writes one block at
// `timf1_wr` and then calls `finish_timf1_block`, the seam between the inputs
// and the wideband chain.
#pragma once

#include <atomic>
#include <cstdint>

// Keyboard-controlled (command thread), read here without a lock.
extern std::atomic<int32_t> test_signal_on;
// Attenuation of the test carrier in steps of 10 dB.
extern std::atomic<int32_t> test_signal_level;
// 0 off, else Gaussian noise of level - 1 is added to every sample.
extern std::atomic<int32_t> test_noise_level;
// 0 off, else the low bits (2^k - 1) removed from every sample.
extern std::atomic<int32_t> truncate_mask;
// Sample bits left by the truncation, shown by the screen thread.
extern std::atomic<int32_t> effective_bits;

// State of the test signal, kept between blocks and mode runs.
extern int32_t test_block_count;
extern double test_phase;
extern double test_sweep;
extern double test_tone_phase;

// Time of day in milliseconds of the block just completed.
extern std::atomic<int32_t> block_time_ms;

// Receiver muting while the transmitter is keyed: 0 listening, 1 muted.
extern int32_t rx_mute_state;
extern int32_t rx_mute_countdown;

// Largest |sample| per A/D channel since the last reset, and the restart
// count at that reset.
extern std::atomic<int32_t> ad_peak[4];
extern int32_t ad_peak_sync;

// Blocks completed since the mode started.
extern std::atomic<int32_t> timf1_block_count;
// Toggled by key F3: the checks of the real-time flow are off.
extern std::atomic<int32_t> realtime_checks_off;

void finish_timf1_block();
// Overwrites the block at `timf1_wr` with the test signal.
void add_test_signal();
