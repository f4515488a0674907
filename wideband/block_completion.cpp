/*
 * Finishes each input block in place in the timf1 ring before the wideband chain gets it.
 * Depending on the settings, the block is replaced by a test signal, muted, truncated, given noise
 * and measured for peaks; it is also stamped with a time, and waiting threads are woken by events.
 * The helpers find the block through timf1_wr, so that pointer must stay put until all steps are
 * done and is advanced near the end. Sample width follows the input mode, and the generic loops
 * apply the same operation to 16-bit or 32-bit values.
 */
#include "wideband/block_completion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "io/net_control.h"
#include "io/net_send.h"
#include "io/network.h"
#include "io/raw_recording.h"
#include "io/replay.h"
#include "io/sound_streams.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"
#include "wideband/buffer_status.h"
#include "wideband/calibration.h"
#include "wideband/fft1_transform.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

std::atomic<int32_t> test_signal_on;
std::atomic<int32_t> test_signal_level;
std::atomic<int32_t> test_noise_level;
std::atomic<int32_t> truncate_mask;
std::atomic<int32_t> effective_bits{16};
int32_t test_block_count;
double test_phase;
double test_sweep;
double test_tone_phase;
std::atomic<int32_t> block_time_ms;
int32_t rx_mute_state;
int32_t rx_mute_countdown;
std::atomic<int32_t> ad_peak[4];
int32_t ad_peak_sync;
std::atomic<int32_t> timf1_block_count;
std::atomic<int32_t> realtime_checks_off;

namespace {

constexpr double TWO_PI = 2 * M_PI;

bool dword_input() { return (ui.rx_input_mode & DWORD_INPUT) != 0; }

// Start of the block being completed: only the input thread moves it.
int32_t block_start() { return timf1_wr.load(std::memory_order_relaxed); }

// A sample of the block starting at `start`; the block may wrap around the
// end of the ring.
template <typename T>
T& block_value(int32_t start, int32_t index) {
  // Offsets are in bytes and wrap by masking, so the ring size must be a power of two and the
  // start aligned to the sample size. In a ring of 4096 bytes, index 2 of an int32 block starting
  // at 4092 is at 4100 & 4095 = 4.
  int32_t offset = (start + index * static_cast<int32_t>(sizeof(T))) & timf1_mask;
  return *reinterpret_cast<T*>(timf1_buf + offset);
}

template <typename T>
int32_t block_values() {
  return snd[RXAD].block_bytes / static_cast<int32_t>(sizeof(T));
}

// A value stored into a sample saturates instead of wrapping around.
template <typename T>
T saturated(double v) {
  constexpr double lo = std::numeric_limits<T>::min();
  constexpr double hi = std::numeric_limits<T>::max();
  // Written as a negated comparison so that a NaN also ends here and yields the minimum instead of
  // reaching the cast, where it would be undefined.
  if (!(v >= lo)) return std::numeric_limits<T>::min();
  if (v > hi) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

template <typename T, typename F>
void for_each_value(F f) {
  const int32_t start = block_start();
  const int32_t n = block_values<T>();
  for (int32_t i = 0; i < n; i++) f(block_value<T>(start, i), i);
}

template <typename F>
void for_each_sample(F f) {
  // Both branches are compiled, so f has to accept either sample type.
  if (dword_input()) {
    for_each_value<int32_t>(f);
  } else {
    for_each_value<int16_t>(f);
  }
}

void mute_block() {
  for_each_sample([](auto& s, int32_t) { s = 1; });
}

// Muting while the transmitter is keyed, with a delay in blocks before the
// muting starts and before it ends.
void apply_rx_muting() {
  // One countdown serves both directions and is back at 0 at each change of state, where 0 means
  // that no delay is running yet. With rx_mute_on_blocks = 2, two keyed blocks pass and the third
  // is muted; with 0 the first one is muted at once.
  if (rx_mute_state == 0) {
    if (tx_keyed != 1) return;
    if (rx_mute_countdown == 0) {
      rx_mute_countdown = rx_mute_on_blocks;
    } else {
      rx_mute_countdown--;
    }
    if (rx_mute_countdown <= 0) {
      rx_mute_countdown = 0;
      rx_mute_state = 1;
      mute_block();
    }
  } else if (rx_mute_state == 1) {
    // Any nonzero tx_keyed holds the muting, though only the value 1 starts it. After release,
    // rx_mute_off_blocks = 2 mutes two more blocks and lets the third through.
    if (tx_keyed != 0) {
      mute_block();
      return;
    }
    if (rx_mute_countdown == 0) {
      rx_mute_countdown = rx_mute_off_blocks;
    } else {
      rx_mute_countdown--;
    }
    if (rx_mute_countdown > 0) {
      mute_block();
    } else {
      rx_mute_countdown = 0;
      rx_mute_state = 0;
    }
  }
}

void apply_truncation(int32_t mask) {
  const int64_t keep = ~static_cast<int64_t>(mask);
  // Adding half a step puts the result in the middle of the interval that was cut off, which
  // avoids a shift toward negative values. With mask 255, 1000 becomes 768 + 128 = 896 and -1
  // becomes -256 + 128 = -128.
  const int64_t half = (static_cast<int64_t>(mask) + 1) / 2;
  if (dword_input()) {
    for_each_value<int32_t>([&](int32_t& s, int32_t) { s = saturated<int32_t>((s & keep) + half); });
  } else {
    for_each_value<int16_t>([&](int16_t& s, int32_t) { s = saturated<int16_t>((s & keep) + half); });
  }
  int32_t bits = std::bit_width(static_cast<uint32_t>(mask));
  effective_bits = (dword_input() ? 32 : 16) - bits;
}

void add_test_noise(int32_t level) {
  const float l = static_cast<float>(level - 1);
  for_each_sample([l](auto& s, int32_t) {
    using T = std::remove_reference_t<decltype(s)>;
    s = saturated<T>(std::trunc(static_cast<float>(s) + gauss_noise(l)));
  });
}

void track_peaks() {
  // The clamp protects the modulo below from zero and the arrays of four from overrun.
  const int32_t channels = std::clamp(ui.rx_ad_channels, 1, 4);
  // A changed restart count starts the measurement afresh; otherwise the peaks carry over from
  // block to block.
  if (ad_peak_sync != rx_restart_count) {
    ad_peak_sync = rx_restart_count;
    for (int32_t i = 0; i < channels; i++) ad_peak[i] = 1;
  }
  int32_t peak[4];
  for (int32_t i = 0; i < 4; i++) peak[i] = ad_peak[i];
  if (dword_input()) {
    const int32_t factor = ui.rx_ad_device_no == RXDEV_KESTRELON ? 2 : 1;
    for_each_value<int32_t>([&](int32_t s, int32_t i) {
      // Shifting brings 32-bit samples to the 16-bit scale, so both widths give comparable peaks:
      // 655360 counts as 10, or 20 when the factor is 2.
      int32_t v = factor * std::abs(s >> 16);
      int32_t& p = peak[i % channels];
      p = std::max(p, v);
    });
  } else {
    for_each_value<int16_t>([&](int16_t s, int32_t i) {
      int32_t& p = peak[i % channels];
      p = std::max(p, std::abs(static_cast<int32_t>(s)));
    });
  }
  for (int32_t i = 0; i < channels; i++) ad_peak[i] = peak[i];
}

void report_net_frequency_when_due() {
  if ((ui.network_flag & NET_RECEIVE_MASK) == 0) return;
  // The absolute difference also catches the return to 0 at midnight, when the block time is
  // suddenly far below the last report. It relies on stamp_block having run for this block.
  if (std::abs(static_cast<int64_t>(block_time_ms) - net_freq_report_ms) > 1500) send_net_frequencies();
}

int32_t ms_of_day_of(double seconds) {
  // Whole days are removed first: 90061.5 s leaves 3661.5 s, or 3661500 ms. Negative times and NaN
  // fail the range test below and give 0.
  double day = seconds - 86400 * std::trunc(seconds / 86400);
  double ms = std::trunc(1000 * day);
  if (!(ms >= 0 && ms < 86400000)) return 0;
  return static_cast<int32_t>(ms);
}

void stamp_block() {
  if (replay_state > 1 && ui.rx_ad_speed > 0) {
    // During replay the time follows the position in the recording rather than the clock: 200
    // blocks of 480 frames at 48000 per second lie 2 s after its start.
    double t = snd[RXAD].block_frames * replay_blocks_read / ui.rx_ad_speed + replay_start_time;
    block_time_ms = ms_of_day_of(t);
  } else {
    block_time_ms = get_ms_of_day();
  }
}

inline void keep_phase(double& p) {
  // A single correction is enough only while a step is shorter than a full turn; the callers'
  // steps are at most 3 times fft1_direction.
  if (p > TWO_PI) {
    p -= TWO_PI;
  } else if (p < -TWO_PI) {
    p += TWO_PI;
  }
}

}  // namespace

void add_test_signal() {
  const double rate = ui.rx_ad_speed > 0 ? ui.rx_ad_speed : 1;
  // An amplitude factor, so level 2 gives 0.1, which is 20 dB down.
  const double g = std::pow(0.1, test_signal_level / 2.0);
  if (test_block_count > 5000000 / rate) test_block_count = 0;
  test_block_count++;
  // The weak second tone is switched on for about a quarter of the cycle. At a rate of 100000 the
  // count runs from 1 to 51 and the tone is present for 1 to 12.
  const bool tone_on = test_block_count < 1250000 / rate;
  const double d = fft1_direction;
  const bool dword = dword_input();
  const int32_t values = dword ? block_values<int32_t>() : block_values<int16_t>();
  const int32_t per_frame = std::max(2, floats_per_bin);
  const int32_t frames = values / per_frame;
  const int32_t noise = test_noise_level;
  const bool round_down = truncate_mask != 0;
  const int32_t start = block_start();
  for (int32_t f = 0; f < frames; f++) {
    double i_value;
    double q_value;
    if (dword) {
      // The sweep variable grows by 0.05 per second, so one pass takes 100 s while the phase step
      // moves from -2.5 to 2.5 radians per frame. The 16-bit branch takes 250 s and moves from -3
      // to 2.
      test_sweep += 0.05 / rate;
      if (test_sweep > 5) test_sweep = 0;
      i_value = g * 2113929216.0 * std::sin(test_phase);
      q_value = g * 2113929216.0 * std::cos(test_phase);
      test_phase += d * (test_sweep - 2.5);
      keep_phase(test_phase);
      test_tone_phase += 0.5 * d;
      keep_phase(test_tone_phase);
      if (tone_on) {
        i_value += 2113.929216 * std::sin(test_tone_phase);
        q_value += 2113.929216 * std::cos(test_tone_phase);
      }
    } else {
      test_sweep += 0.02 / rate;
      if (test_sweep > 5) test_sweep = 0;
      i_value = g * 32256.0 * std::sin(test_phase);
      q_value = g * 32256.0 * std::cos(test_phase);
      test_phase += d * (test_sweep - 3);
      keep_phase(test_phase);
      if (tone_on) {
        // This amplitude is below half a sample step, so alone it would round to 0; it shows only
        // through its effect on the rounding of the carrier or noise.
        i_value += 0.32256 * std::sin(test_tone_phase);
        q_value += 0.32256 * std::cos(test_tone_phase);
        test_tone_phase += 0.5 * d;
        keep_phase(test_tone_phase);
      }
    }
    if (noise != 0) {
      i_value += gauss_noise(static_cast<float>(noise - 1));
      q_value += gauss_noise(static_cast<float>(noise - 1));
    }
    // Flooring matches the later masking, which also goes downward. With mask 255, 255.7 must fall
    // into the step at 0; rounding to nearest would make it 256 and move it to the next step.
    i_value = round_down ? std::floor(i_value) : std::nearbyint(i_value);
    q_value = round_down ? std::floor(q_value) : std::nearbyint(q_value);
    for (int32_t v = 0; v < per_frame; v += 2) {
      int32_t index = f * per_frame + v;
      if (dword) {
        block_value<int32_t>(start, index) = saturated<int32_t>(i_value);
        block_value<int32_t>(start, index + 1) = saturated<int32_t>(q_value);
      } else {
        block_value<int16_t>(start, index) = saturated<int16_t>(i_value);
        block_value<int16_t>(start, index + 1) = saturated<int16_t>(q_value);
      }
    }
  }
}

void finish_timf1_block() {
  if (test_signal_on) add_test_signal();
  // fetch_sub returns the count before the decrement, so the block that brings it to 0 sets the
  // event and reloads it.
  if (screen_wake_countdown.fetch_sub(1) == 1 && !realtime_checks_off) {
    screen_wake_countdown = screen_wake_blocks.load();
    set_event(EVENT_SCREEN);
  }
  stamp_block();
  report_net_frequency_when_due();
  if (raw_recording_active) set_event(EVENT_WRAW);
  reset_raw_aux_fields();
  if (calibration_active == 0 && (ui.network_flag & NET_SEND_MASK) != 0) set_event(EVENT_NET_SEND);
  apply_rx_muting();
  // Read once, since the command thread can change the setting between the test and its use.
  const int32_t mask = truncate_mask;
  if (mask != 0) apply_truncation(mask);
  const int32_t noise = test_noise_level;
  if (noise != 0) add_test_noise(noise);
  // Measured after muting, truncation and noise, so the peaks describe the samples the chain
  // receives.
  if (amplitude_margins_on) track_peaks();
  const int32_t wr = timf1_wr.load(std::memory_order_relaxed);
  // The distance is taken before this block is added, so the block itself is released by a later
  // call. With blocks of 1024 bytes and a wake size of 4096, starting level, the fifth call is the
  // first to wake the reader. Adding timf1_bytes keeps the difference positive when wr has
  // wrapped.
  if (((wr - timf1_ready.load(std::memory_order_relaxed) + timf1_bytes) & timf1_mask) >= timf1_wake_bytes) {
    timf1_ready.store(wr, std::memory_order_release);
    set_event(EVENT_TIMF1_DATA);
  }
  timf1_block_count++;
  timf1_wr.store((wr + snd[RXAD].block_bytes) & timf1_mask, std::memory_order_release);
  yield_thread();
}
