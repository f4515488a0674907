// A synthetic RX source for the tests and benchmarks: it writes input blocks
// into timf1 in the format that `ui.rx_input_mode` gives (16 or 32 bits,
// real or I/Q, one or two RF channels) and completes each with
// `finish_timf1_block`, as every input thread does.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct SyntheticTone {
  double hz;         // for real input 0 .. rate/2, for I/Q -rate/2 .. rate/2
  double amplitude;  // in sample units
  // Keying: on for the first `key_on` frames of every `key_period` (0:
  // always on), rising and falling linearly over `key_ramp` frames at
  // either end.
  int32_t key_period = 0;
  int32_t key_on = 0;
  int32_t key_ramp = 0;
};

struct SyntheticSignal {
  std::vector<SyntheticTone> tones;
  double noise_rms = 0;
  // A one-sample pulse of this amplitude every `pulse_period` frames.
  double pulse_amplitude = 0;
  int32_t pulse_period = 0;
  // Everything through the calibration's test filter
  // (tools/calibration_pulses.h), as the receiver's filters would pass it.
  bool filtered = false;
  // I/Q imbalance: Q gets (1 + gain error) and the phase error in radians,
  // and the tones' Q lags by `iq_delay` samples.
  double iq_gain_error = 0;
  double iq_phase_error = 0;
  double iq_delay = 0;
  // A tone of `stepped_amplitude` that dwells `step_frames` frames at each
  // frequency of the list in turn.
  std::vector<double> stepped_hz;
  double stepped_amplitude = 0;
  int64_t step_frames = 0;
  // The second RF channel carries the same signal scaled and phase-shifted.
  double channel2_gain = 0.5;
  double channel2_phase = 0.7;
  // The tones are this many dB stronger in the second half of the loop, so
  // that their level steps up and down by it as the loop repeats.
  double step_db = 0;
};

enum class SyntheticPacing {
  real_time,         // blocks at the input rate
  as_fast_as_taken,  // as fast as the wideband chain takes them
};

// Prepares the signal for the current sizes (a loop of `loop_blocks` input
// blocks, copied cyclically, so that writing costs no more than a copy).
void set_synthetic_input(const SyntheticSignal& signal, SyntheticPacing pacing, int32_t loop_blocks = 64);
// Writes the next block at `timf1_wr` without completing it.
void write_synthetic_block();
// Writes and completes `count` blocks on the calling thread, each as soon as
// the wideband chain has room for it.
void feed_synthetic_blocks(int64_t count);
// Body of an input thread slot: writes and completes blocks until stopped;
// after `synthetic_stall_after` blocks (when not negative) it goes on
// running but delivers none, as a stalled input does.
void run_synthetic_input_thread();
extern std::atomic<int64_t> synthetic_stall_after;
// Blocks completed by the thread since `set_synthetic_input`.
extern std::atomic<int64_t> synthetic_blocks_done;
