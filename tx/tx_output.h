// The TX output thread, the CW keyer and the TX output's rate control.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

void run_txda_thread();

// Device values of the output's 1.0, a little below full scale.
constexpr double TX_FULL_SCALE_16 = 31783.99;
constexpr double TX_FULL_SCALE_32 = 2082995568.64;
// Past the limits of the format the value holds its extreme: the speech
// output may overshoot 1.0 a little after its last filter.
template <class T>
T saturate(double v) {
  constexpr double top = std::numeric_limits<T>::max();
  return static_cast<T>(std::clamp(v, -top, top));
}
// Keyed output frames while tone levels and device room last.
void run_keyer();
// Hands the complete device blocks of the TX output ring to the device and
// trims `tx_resample_ratio` toward `tx_target_delay`.
void write_tx_output();
// Microphone-to-output delay now, s.
float tx_total_delay();
// TxAD's part of keying: one tone level per `tone_step` microphone frames.
void detect_tone_key();
// Starts the rate control afresh from the set-up's `tx_resample_ratio`.
void reset_rate_control();

// 1 while the key is down and the TX output is on.
extern std::atomic<int32_t> tx_keyed;
// The output carries signal: the TX graph's On/Off and F3 of the set-up
// screens; 0 when the graph is made.
extern std::atomic<int32_t> tx_output_on;
extern int32_t tone_key_down;
extern int32_t key_state;
extern int32_t rise_index;
extern float tone_frac;
// Floats produced in the output block that starts at tx_out_wr.
extern int32_t tx_out_blockpos;

enum PttState : int32_t {
  PTT_RX = 0,
  PTT_ON = 1,
  PTT_STARTING = 2,
  PTT_STOPPING = 4,
};
extern int32_t ptt_state;
// Floats of output still to pass before the switch-over.
extern int32_t ptt_on_countdown;
extern int32_t ptt_off_countdown;
extern int32_t txda_min_pending;
extern int32_t tx_total_delay_samples;
// Output frames that the keyer leaves before PTT; switches it when due.
void step_ptt();
