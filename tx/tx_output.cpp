// Thread TxDA: the keyer or the late speech stages, the device writer of the
// TX output and the rate control that holds the delay.

#include <algorithm>
#include <cstdint>

#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "tx/speech.h"
#include "tx/tx_buffers.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"
#include "tx/tx_timing.h"
#include "wideband/buffer_status.h"

namespace {

float tx_delay_sum;
int32_t tx_delay_count;
float tx_delay_error;
// The ratio of the set-up; the control keeps within 10 % of it, so that a
// delay far off (a stalled device, a burst of input) cannot turn it over.
float nominal_ratio = 1;

int32_t tones_pending() { return (tone_ring_wr.load(std::memory_order_acquire) - tone_ring_rd) & (tone_ring_size - 1); }

bool txda_running() { return thread_body_running(THREAD_TXDA); }

template <class T>
void convert_block(T* device, int32_t rd, double scale) {
  const int32_t frames = snd[TXDA].block_frames;
  const bool two = ui.tx_da_channels == 2;
  T* to = device + (two ? rd : rd / 2);
  for (int32_t i = 0; i < frames; i++, rd = (rd + 2) & tx_out_mask) {
    const double in_phase = tx_out_ring[rd], quadrature = tx_out_ring[(rd + 1) & tx_out_mask];
    if (two) {
      *to++ = saturate<T>(quadrature * scale);
      *to++ = saturate<T>(in_phase * scale);
    } else {
      *to++ = saturate<T>(in_phase * scale);
    }
  }
}

void hand_device_blocks() {
  const SndStream& s = snd[TXDA];
  while (!kill_all_flag) {
    const int32_t rd = tx_out_rd.load();
    const int32_t p = (tx_out_wr.load() + tx_out_blockpos + tx_out_size - rd) & tx_out_mask;
    // A device block is two floats a frame, whatever the channel count.
    if (p < 2 * s.block_frames || p >= tx_out_size / 2) return;
    const void* block;
    if (tx_out32) {
      convert_block(tx_out32, rd, TX_FULL_SCALE_32);
      block = tx_out32 + (ui.tx_da_channels == 2 ? rd : rd / 2);
    } else {
      convert_block(tx_out16, rd, TX_FULL_SCALE_16);
      block = tx_out16 + (ui.tx_da_channels == 2 ? rd : rd / 2);
    }
    write_txda(block);
    tx_out_rd = (rd + 2 * s.block_frames) & tx_out_mask;
  }
}

void control_rate() {
  tx_delay_sum += tx_total_delay();
  if (++tx_delay_count < std::max(tx_delay_blocks, 1)) return;
  const float e = tx_delay_sum / tx_delay_count - tx_target_delay;
  const float d = tx_resample_ratio * (1 - ui.tx_da_speed * (e - tx_delay_error + 0.5f * e) /
                                               (std::max(tx_delay_blocks, 1) * txout_fftsize / 2.0f));
  tx_resample_ratio = std::clamp(0.8f * tx_resample_ratio + 0.2f * d, 0.9f * nominal_ratio, 1.1f * nominal_ratio);
  tx_delay_error = e;
  tx_delay_sum = 0;
  tx_delay_count = 0;
}

// Waits for the next signal of TxAD; false when the thread is to end.
bool wait_tx_data() {
  if (!txda_running()) return false;
  wait_event(EVENT_TX_DATA);
  return txda_running();
}

void run_keyed_txda() {
  tone_ring_rd = tone_ring_wr.load();
  const int32_t first = tone_ring_wr.load();
  while (tone_ring_wr.load() == first)
    if (!wait_tx_data()) return;
  for (int32_t i = 0; i < 32; i++)
    if (!wait_tx_data()) return;
  tone_ring_rd = tone_ring_wr.load();
  std::fill(tx_out_ring, tx_out_ring + txout_fftsize, 0.0f);
  tx_out_wr = (tx_out_rd + txout_fftsize) & tx_out_mask;
  // Silence ahead of the key while the tone levels pile up to the target
  // delay; the keyer starts after it, so no silent block falls between
  // its blocks. A stop ends the wait.
  float d = 0;
  do {
    if (!wait_tx_data()) return;
    write_tx_output();
    tx_out_wr = (tx_out_wr + txout_fftsize) & tx_out_mask;
    txda_min_pending = get_txda_pending();
    d = tx_total_delay();
  } while (d < tx_target_delay);
  const float e = d - tx_target_delay;
  const int32_t u = tones_pending();
  if (u > 0 && e <= tone_step * static_cast<float>(u) / ui.tx_ad_speed)
    tone_ring_rd = (tone_ring_rd + static_cast<int32_t>(e * ui.tx_ad_speed / tone_step)) & (tone_ring_size - 1);
  else
    tone_ring_rd = tone_ring_wr.load();
  while (txda_running()) {
    if (delay_box_on) show_keyed_timing('0');
    while (tones_pending() <= 1) {
      yield_thread();
      if (!wait_tx_data()) return;
    }
    run_keyer();
  }
}

}  // namespace

void reset_rate_control() {
  nominal_ratio = tx_resample_ratio;
  tx_delay_sum = 0;
  tx_delay_count = 0;
  tx_delay_error = 0;
}

void write_tx_output() {
  if (!(ui.native_alsa & SND_PA_TXDA)) hand_device_blocks();
  yield_thread();
  control_rate();
}

float tx_total_delay() {
  const int32_t channels = std::max(ui.tx_ad_channels, 1);
  double h = ((mic_raw_wr - mic_raw_rd) & (mic_raw_size - 1)) / channels;
  if (!(ui.native_alsa & SND_PA_TXAD)) h += get_txad_pending();
  if (tx_mode == TXMODE_SPEECH)
    h += speech_pending_samples();
  else
    h += tone_step * tones_pending();
  const int32_t device = get_txda_pending();
  txda_min_pending = std::min(txda_min_pending, device);
  double o = device;
  if (!(ui.native_alsa & SND_PA_TXDA))
    // The block being filled counts before the wrap: the device may have
    // taken the ring up to the write index plus that block.
    o += ((tx_out_wr.load() + tx_out_blockpos + tx_out_size - tx_out_rd.load()) & tx_out_mask) / 2.0;
  return static_cast<float>((h + o / tx_resample_ratio) / ui.tx_ad_speed);
}

void run_txda_thread() {
  const int32_t slot = THREAD_TXDA;
  key_state = 0;
  thread_body_begin(slot);
  if (!kill_all_flag) wait_event(EVENT_TX_DATA);
  if (tx_mode == TXMODE_SPEECH)
    run_speech_txda();
  else
    run_keyed_txda();
  if (ptt_state == PTT_ON) {
    ptt_state = PTT_RX;
    set_tx_hardware_ptt(0);
  }
  thread_body_end(slot);
}
