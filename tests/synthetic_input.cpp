/*
 * Computes a whole loop of input samples in advance, then copies it cyclically into the timf1
 * ring, so the cost per block at run time is a memcpy. set_synthetic_input must come first: it
 * sizes the loop from the current block and frame sizes and resets the position and the block
 * count. After that either feed_synthetic_blocks on the caller's thread or
 * run_synthetic_input_thread in an input slot repeats one cycle: wait for room or for the clock,
 * write a block, finish it, count it. Both share one loop position.
 */
#include "synthetic_input.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "tools/calibration_pulses.h"
#include "wideband/block_completion.h"
#include "wideband/fft1_correction.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

std::atomic<int64_t> synthetic_blocks_done;

namespace {

std::vector<uint8_t> loop_bytes;
int64_t loop_position;
SyntheticPacing current_pacing;

template <typename T>
void store_sample(uint8_t* at, double v) {
  constexpr double hi = std::numeric_limits<T>::max();
  constexpr double lo = std::numeric_limits<T>::min();
  // Clamping comes before the cast because converting an out-of-range double to an integer is
  // undefined; for 16 bits 40000 becomes 32767.
  T s = static_cast<T>(std::clamp(std::nearbyint(v), lo, hi));
  std::memcpy(at, &s, sizeof s);
}

// The chain has room for one more block: the writer stays half a ring ahead
// of every reader and below the lag that the wideband thread reports as an
// overrun, and the fft1 ring keeps its uncorrected slots.
bool chain_has_room() {
  // Adding the ring size keeps the difference from going negative before the mask: with 4096
  // bytes, a write index of 100 and a read index of 4000 give a fill of 196.
  const int32_t timf1_fill = (timf1_wr - timf1_fft1_rd + timf1_bytes) & timf1_mask;
  const int32_t fft1_fill = (fft1_wr_index - fft1_corr_index + fft1_stored_transforms) & fft1_slot_mask;
  const int32_t lag_limit = (2 * fft1_worker_count + 4) * (snd[RXAD].block_bytes + timf1_blockbytes);
  const int32_t limit = std::min(timf1_bytes / 2, lag_limit);
  return timf1_fill + snd[RXAD].block_bytes <= limit && fft1_fill <= fft1_stored_transforms / 2;
}

// A tone's amplitude factor at frame f: 1 while keyed, 0 while not.
double keying_gain(const SyntheticTone& tone, int64_t f) {
  if (tone.key_period <= 0) return 1;
  const int64_t t = f % tone.key_period;
  if (t >= tone.key_on) return 0;
  if (tone.key_ramp <= 0) return 1;
  // Counts frames from the nearer end of the key-down, starting at 1 on both sides. With key_on
  // 100 and key_ramp 4, frames 0 and 99 get 0.25, and frames 3 to 96 get 1.
  const double edge = std::min<double>(t + 1, tone.key_on - t);
  return std::min(1.0, edge / tone.key_ramp);
}

}  // namespace

void set_synthetic_input(const SyntheticSignal& signal, SyntheticPacing pacing, int32_t loop_blocks) {
  current_pacing = pacing;
  synthetic_blocks_done = 0;
  loop_position = 0;
  const bool iq = (ui.rx_input_mode & IQ_DATA) != 0;
  const bool dword = (ui.rx_input_mode & DWORD_INPUT) != 0;
  const int32_t value_bytes = dword ? 4 : 2;
  const int32_t rf = ui.rx_rf_channels;
  const double rate = ui.rx_ad_speed;
  const int64_t frames = static_cast<int64_t>(loop_blocks) * snd[RXAD].block_frames;
  loop_bytes.assign(frames * snd[RXAD].framesize, 0);
  // The fixed seed makes each call with the same signal and sizes build the same loop.
  std::mt19937 random(12345);
  // A normal distribution needs a deviation above zero, hence the floor; with noise_rms 0 no noise
  // is drawn at all.
  std::normal_distribution<double> noise(0, std::max(signal.noise_rms, 1e-30));
  uint8_t* out = loop_bytes.data();
  const double stepped = std::pow(10.0, signal.step_db / 20);
  std::vector<std::vector<std::complex<double>>> channels(rf, std::vector<std::complex<double>>(frames));
  for (int64_t f = 0; f < frames; f++) {
    const double level = f < frames / 2 ? 1 : stepped;
    const bool pulse = signal.pulse_period > 0 && f % signal.pulse_period == 0;
    for (int32_t c = 0; c < rf; c++) {
      const double gain = c == 0 ? 1 : signal.channel2_gain;
      const double shift = c == 0 ? 0 : signal.channel2_phase;
      double i = 0;
      double q = 0;
      auto add_tone = [&](double hz, double amplitude) {
        // Phase is counted from frame 0 of the loop, so a tone passes the loop's seam without a
        // jump only if hz * frames / rate is a whole number. Dropping whole turns keeps the
        // cosine's argument small.
        const double a = 2 * M_PI * std::fmod(hz * static_cast<double>(f) / rate, 1.0) + shift;
        // A delay in samples is a phase lag that grows with frequency: at hz = rate / 8 a delay of
        // 1 turns Q back by 45 degrees.
        const double lag = 2 * M_PI * hz / rate * signal.iq_delay;
        i += amplitude * std::cos(a);
        q += amplitude * (1 + signal.iq_gain_error) * std::sin(a + signal.iq_phase_error - lag);
      };
      for (const SyntheticTone& tone : signal.tones) {
        const double key_gain = keying_gain(tone, f);
        if (key_gain != 0) add_tone(tone.hz, key_gain * level * gain * tone.amplitude);
      }
      if (!signal.stepped_hz.empty() && signal.step_frames > 0) {
        // With step_frames 1000 and three frequencies, frame 4500 is in dwell 4 and takes entry 1.
        const size_t step = static_cast<size_t>(f / signal.step_frames) % signal.stepped_hz.size();
        add_tone(signal.stepped_hz[step], level * gain * signal.stepped_amplitude);
      }
      if (pulse) {
        i += gain * signal.pulse_amplitude;
        q += gain * signal.pulse_amplitude;
      }
      if (signal.noise_rms > 0) {
        i += noise(random);
        q += noise(random);
      }
      channels[c][f] = {i, q};
    }
  }
  if (signal.filtered) {
    const FilterTaps taps = calibration_filter_taps(iq);
    for (auto& channel : channels) channel = filter_loop(channel, taps);
  }
  for (int64_t f = 0; f < frames; f++) {
    for (int32_t c = 0; c < rf; c++) {
      const double values[2] = {channels[c][f].real(), channels[c][f].imag()};
      for (int32_t k = 0; k < (iq ? 2 : 1); k++) {
        dword ? store_sample<int32_t>(out, values[k]) : store_sample<int16_t>(out, values[k]);
        out += value_bytes;
      }
    }
  }
}

void write_synthetic_block() {
  const int32_t block = snd[RXAD].block_bytes;
  const int64_t loop = static_cast<int64_t>(loop_bytes.size());
  int32_t wr = timf1_wr;
  for (int32_t done = 0; done < block;) {
    // Each copy ends at the end of the block, of the ring or of the loop, whichever is nearest, so
    // neither buffer is overrun when it wraps inside a block. The loop must not be empty, as its
    // size is the divisor below.
    int32_t n = static_cast<int32_t>(std::min<int64_t>({block - done, timf1_bytes - ((wr + done) & timf1_mask),
                                                         loop - loop_position}));
    std::memcpy(timf1_buf + ((wr + done) & timf1_mask), loop_bytes.data() + loop_position, n);
    done += n;
    loop_position = (loop_position + n) % loop;
  }
}

void feed_synthetic_blocks(int64_t count) {
  // Setting kill_all_flag ends the wait for room too, so fewer than count blocks may have been
  // written on return.
  for (int64_t b = 0; b < count && !kill_all_flag;) {
    if (!chain_has_room()) {
      yield_thread();
      continue;
    }
    write_synthetic_block();
    finish_timf1_block();
    b++;
    synthetic_blocks_done++;
  }
}

std::atomic<int64_t> synthetic_stall_after{-1};

void run_synthetic_input_thread() {
  const int32_t me = current_thread_number();
  thread_body_begin(me);
  // At least one block: an interrupt rate below 10 would otherwise truncate to 0.
  const int32_t wake = std::max(1, static_cast<int32_t>(0.1 * snd[RXAD].interrupt_rate));
  screen_wake_countdown = wake;
  screen_wake_blocks = wake;
  const double start = current_time();
  const double block_seconds = static_cast<double>(snd[RXAD].block_frames) / ui.rx_ad_speed;
  int64_t blocks = 0;
  while (thread_body_running(me)) {
    // The default of -1 never equals the count. While stalled the loop still tests
    // thread_body_running, so the thread can be stopped.
    if (blocks == synthetic_stall_after) {
      sleep_us(10000);
      continue;
    }
    if (current_pacing == SyntheticPacing::real_time) {
      // Due times count from the start, not from the previous block, so oversleeping does not add
      // up and a late thread catches up without sleeping. With 1024 frames at 48000 per second,
      // block 100 is due after 2.133 s.
      double wait = start + blocks * block_seconds - current_time();
      if (wait > 0.001) sleep_us(static_cast<int32_t>(wait * 1e6));
    } else if (!chain_has_room()) {
      yield_thread();
      continue;
    }
    write_synthetic_block();
    finish_timf1_block();
    blocks++;
    synthetic_blocks_done++;
  }
  thread_body_end(me);
}
