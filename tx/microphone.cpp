// Thread TxAD: microphone blocks into the raw ring, then tone levels (keyed
// modes) or the band-filtered spectra of the speech processor.

#include <algorithm>
#include <cstring>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "tx/speech.h"
#include "tx/tx_buffers.h"
#include "tx/tx_input.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"

namespace {

bool txad_running() { return thread_body_running(THREAD_TXAD); }

int32_t mic_raw_pending() { return (mic_raw_wr - mic_raw_rd) & (mic_raw_size - 1); }

// One device block more in the raw ring; false when the thread is to end.
bool take_mic_block() {
  if (ui.native_alsa & SND_PA_TXAD) {
    while (mic_pa_wr.load(std::memory_order_acquire) == mic_raw_wr) {
      if (!txad_running()) return false;
      wait_event(EVENT_TX_SOUND);
    }
  } else {
    const int32_t bytes = ui.tx_ad_bytes == 2 ? 2 : 4;
    char* ring = static_cast<char*>(mic_raw);
    if (!read_txad(ring + static_cast<size_t>(mic_raw_wr) * bytes)) return false;
    const int32_t beyond = mic_raw_wr + mic_device_block - mic_raw_size;
    if (beyond > 0) std::memcpy(ring, ring + static_cast<size_t>(mic_raw_size) * bytes, static_cast<size_t>(beyond) * bytes);
  }
  mic_raw_wr = (mic_raw_wr + mic_device_block) & (mic_raw_size - 1);
  return true;
}

}  // namespace

void run_txad_thread() {
  const int32_t slot = THREAD_TXAD;
  // A set-up screen has chosen the file and goes on choosing it while the
  // thread runs.
  if (!tx_setup_active) select_tx_proc_file();
  thread_body_begin(slot);
  // The first 0.3 s of the microphone hold the device's start-up.
  const int32_t channels = std::max(ui.tx_ad_channels, 1);
  const double settle = 0.3 * ui.tx_ad_speed * channels / std::max(mic_device_block, 1);
  for (int32_t i = 0; i < settle; i++)
    if (!take_mic_block()) break;
  mic_raw_rd = mic_raw_wr.load();
  const int32_t step = 2 * micsize * channels;
  while (txad_running()) {
    if ((ui.native_alsa & SND_PA_TXAD) || mic_raw_pending() < 4 * micsize * channels)
      if (!take_mic_block()) break;
    if (tx_mode == TXMODE_KEYED) {
      detect_tone_key();
      check_txmem(3);
    } else {
      while (mic_raw_pending() >= step) {
        transform_mic_block();
        mic_raw_rd = (mic_raw_rd + mic_hop) & (mic_raw_size - 1);
        yield_thread();
        set_event(EVENT_TX_DATA);
      }
    }
    if (tx_setup_active) check_txmem(2);
  }
  thread_body_end(slot);
}
