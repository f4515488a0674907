// The CW keyer: key state into a carrier with an error-function envelope,
// a pilot tone and PTT switching; and the tone-key detector of TxAD.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "tx/tx_buffers.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"

// Turns key contacts and a microphone tone into a shaped carrier, block by block. detect_tone_key,
// run on TxAD, reduces the raw samples to levels in tone_ring; run_keyer takes them out at the
// pace of the output and makes one complex frame per step. A full block goes through
// end_keyer_block, which settles the key, steps the PTT states and passes the output on.
// rise_index, key_state and tx_phasor carry over between calls, so envelope and carrier continue
// without a break.
std::atomic<int32_t> tx_keyed;
std::atomic<int32_t> tx_output_on;
int32_t tone_key_down;
int32_t key_state;
int32_t rise_index;
float tone_frac;
int32_t tx_out_blockpos;
int32_t ptt_state;
int32_t ptt_on_countdown = -1;
int32_t ptt_off_countdown = -1;
int32_t txda_min_pending;
int32_t tx_total_delay_samples;

namespace {

int32_t tones_pending() { return (tone_ring_wr.load(std::memory_order_acquire) - tone_ring_rd) & (tone_ring_size - 1); }

bool key_decision() {
  if (rx_mode == MODE_RADAR) return tone_key_down;
  return (cwproc.hand_key && tx_hardware_key) || (cwproc.tone_key && tone_key_down);
}

bool envelope_at_rest() { return rise_index == 0 || rise_index == rise_top; }

int32_t ring_floats_pending() { return (tx_out_wr.load() + tx_out_size - tx_out_rd.load()) & tx_out_mask; }

void end_keyer_block() {
  // The latched key holds through an edge: a started edge runs to its end.
  if (envelope_at_rest()) key_state = key_decision();
  // PTT goes by the key itself, not by the latched key_state, so it sees a change while an edge is
  // still running.
  tx_keyed = key_decision() && tx_output_on ? 1 : 0;
  yield_thread();
  step_ptt();
  // Waiting levels count as the tone_step samples they were made from: 3 levels at a step of 32
  // add 96.
  tx_total_delay_samples = get_txad_pending() + tone_step * tones_pending();
  write_tx_output();
  tx_out_blockpos = 0;
  tx_out_wr = (tx_out_wr + txout_fftsize) & tx_out_mask;
}

// One output frame; true when it completed the block.
bool key_frame(float e) {
  tone_frac += e;
  if (tone_frac > 1) {
    tone_frac -= 1;
    const int32_t last = tone_ring_rd;
    tone_ring_rd = (tone_ring_rd + 1) & (tone_ring_size - 1);
    // A group lying on a sine's flat peak measures low although the tone
    // goes on: one level above 1.0 holds the key through the next group.
    tone_key_down = std::max(tone_ring[tone_ring_rd], tone_ring[last]) > 1.0f;
  }
  // A change is taken at either end of the table, so a contact shorter than the edge still gives a
  // whole rise and fall.
  if (envelope_at_rest()) key_state = key_decision();
  float h = rise_index > 0 ? tx_pilot_ampl : 0;
  tx_pilot_ampl = -tx_pilot_ampl;
  const float g = rise_table[rise_index];
  if (key_state) {
    // A new rise time waits for the foot of the envelope; a table swapped during an edge would
    // make the amplitude jump.
    if (rise_index == 0 && cwproc.rise_time != rise_time_used) build_rise_table();
    if (rise_index < rise_top) rise_index++;
  } else {
    if (rise_index > 0) rise_index--;
    if (g < 1e-11f) h = 0;
  }
  const double c = tx_mixer_step.real(), s = tx_mixer_step.imag();
  const double re = tx_phasor.real() * c + tx_phasor.imag() * s;
  const double im = tx_phasor.imag() * c - tx_phasor.real() * s;
  tx_phasor = {static_cast<float>(re), static_cast<float>(im)};
  const float a = tx_output_on * tx_output_gain * g;
  const int32_t at = (tx_out_wr + tx_out_blockpos) & tx_out_mask;
  tx_out_ring[at] = h + tx_phasor.real() * a;
  tx_out_ring[(at + 1) & tx_out_mask] = tx_phasor.imag() * a - h;
  tx_out_blockpos += 2;
  if (tx_out_blockpos < txout_fftsize) return false;
  end_keyer_block();
  return true;
}

template <class T>
float tone_level(const T* ring, int32_t at, int32_t mask, int32_t channels, double scale) {
  double sum = 0;
  if (channels == 1 && sizeof(T) == 2) {
    // Differences cancel a constant offset of the input. Mono samples 2000, -2000, 2000, -2000
    // with a step of 4 differ from the first by 4000, 0 and 4000; scaled by 0.001 and divided by 4
    // that is 2.0, above the keyer's limit of 1.0.
    const double first = ring[at];
    for (int32_t k = 1; k < tone_step; k++) sum += std::abs(ring[(at + k) & mask] - first);
  } else {
    for (int32_t k = 1; k < tone_step; k++)
      for (int32_t c = 0; c < channels; c++)
        sum += std::abs(static_cast<double>(ring[(at + k * channels + c) & mask]) - ring[(at + (k - 1) * channels + c) & mask]);
  }
  return static_cast<float>(sum * scale / tone_step);
}

}  // namespace

void step_ptt() {
  const int32_t pending = ring_floats_pending() + 2 * get_txda_pending();
  switch (ptt_state) {
    case PTT_RX:
      if (tx_keyed) {
        // Counted in floats, one block off per call. With 1000 pending and blocks of 256 the start
        // value 1256 falls to -24 on the fifth call, when PTT goes on.
        ptt_on_countdown = pending + txout_fftsize;
        ptt_state = PTT_STARTING;
      }
      break;
    case PTT_STARTING:
      ptt_on_countdown -= txout_fftsize;
      if (ptt_on_countdown < 0) {
        set_tx_hardware_ptt(1);
        ptt_state = PTT_ON;
        // Looks again at once, since the key may have gone up during the countdown.
        step_ptt();
      }
      break;
    case PTT_ON:
      if (!tx_keyed && rise_index == 0) {
        ptt_off_countdown = pending + 2 * txout_fftsize;
        ptt_state = PTT_STOPPING;
      }
      break;
    case PTT_STOPPING:
      ptt_off_countdown -= txout_fftsize;
      if (ptt_off_countdown < 0) {
        set_tx_hardware_ptt(0);
        ptt_state = PTT_RX;
      }
      break;
    default: break;
  }
}

void run_keyer() {
  const float magnitude = std::abs(tx_phasor);
  // Repeated rotation lets the length drift from 1 by rounding.
  if (magnitude > 0) tx_phasor /= magnitude;
  poll_tx_hardware_key();
  const float e = 1.0f / (tone_step * tx_resample_ratio);
  int32_t u = tones_pending();
  const SndStream& s = snd[TXDA];
  do {
    // The frames that the waiting levels cover. With 3 levels, tone_frac 0.5 and e 0.25 it is 10
    // frames, which step the reader twice, onto the newest level written and not past it.
    const int32_t count = static_cast<int32_t>((u - tone_frac) / e);
    for (int32_t i = 0; i < count; i++)
      if (key_frame(e)) break;
    u = tones_pending();
    txda_min_pending = std::min(txda_min_pending, get_txda_pending());
    yield_thread();
  } while (get_txda_pending() + s.block_frames <= s.tot_frames && u > 1 && !kill_all_flag);
}

void detect_tone_key() {
  const int32_t channels = ui.tx_ad_channels == 2 ? 2 : 1;
  const int32_t group = tone_step * channels, mask = mic_raw_size - 1;
  const int32_t tone_mask = tone_ring_size - 1;
  const bool wide = txad_format >= 2;
  const double scale = wide ? 3.051851e-8 : 0.001;
  while (((mic_raw_wr - mic_raw_rd) & mask) >= group) {
    const float level = wide ? tone_level(static_cast<const int32_t*>(mic_raw), mic_raw_rd, mask, channels, scale)
                             : tone_level(static_cast<const int16_t*>(mic_raw), mic_raw_rd, mask, channels, scale);
    const int32_t at = tone_ring_wr.load(std::memory_order_relaxed);
    const int32_t next = (at + 1) & tone_mask;
    // A full ring keeps its levels rather than overwrite the one the keyer
    // reads; a keyer that far behind skips to the newest levels itself.
    if (next != tone_ring_rd.load(std::memory_order_acquire)) {
      tone_ring[at] = level;
      tone_ring_wr.store(next, std::memory_order_release);
    }
    mic_raw_rd = (mic_raw_rd + group) & mask;
  }
  set_event(EVENT_TX_DATA);
}
