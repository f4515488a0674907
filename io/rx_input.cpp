#include "io/rx_input.h"

#include <cstring>

#include "drivers/orvel.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/run_state.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/portaudio.h"
#include "io/rate_measure.h"
#include "io/sound_streams.h"
#include "platform/thread.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

using platform::WaveHeader;

// `bytes` at `offset` past `timf1_wr`, wrapping at the end of the ring.
static void put_into_timf1(int32_t offset, const void* source, int32_t bytes) {
  int32_t at = (timf1_wr + offset) & timf1_mask;
  int32_t first = timf1_bytes - at < bytes ? timf1_bytes - at : bytes;
  memcpy(timf1_buf + at, source, first);
  if (first < bytes) memcpy(timf1_buf, static_cast<const uint8_t*>(source) + first, bytes - first);
}

void copy_into_timf1(const void* source, int32_t bytes) { put_into_timf1(0, source, bytes); }

// Each device delivers half of the channels: two samples of the first
// device, then two of the second, frame by frame.
static void write_two_devices(const WaveHeader* a, const WaveHeader* b) {
  int32_t pair = (ui.rx_input_mode & DWORD_INPUT) ? 8 : 4;
  for (int32_t i = 0; i < snd[RXAD].block_bytes / (2 * pair); i++) {
    put_into_timf1(2 * pair * i, a->data + pair * i, pair);
    put_into_timf1(2 * pair * i + pair, b->data + pair * i, pair);
  }
}

// One block from the device rings into timf1; false when the thread must
// end (told to stop, or a buffer could not go back).
static bool read_sound_block() {
  if (!rxad_two_devices()) {
    WaveHeader* h = take_rxad_buffer(0, 3);
    if (!h) return false;
    copy_into_timf1(h->data, snd[RXAD].block_bytes);
    if (give_back_rxad_buffer(0, h)) {
      tmverr(1226);
      return false;
    }
    return true;
  }
  WaveHeader* a = take_rxad_buffer(0, 3);
  WaveHeader* b = a ? take_rxad_buffer(1, 3) : nullptr;
  if (!b) return false;
  write_two_devices(a, b);
  if (give_back_rxad_buffer(0, a)) {
    tmverr(1232);
    return false;
  }
  if (give_back_rxad_buffer(1, b)) {
    tmverr(1233);
    return false;
  }
  return true;
}

static bool portaudio_route() { return ui.native_alsa & SND_PA_RXAD; }

// The Portaudio callback writes timf1 itself: a block is complete once its
// write position has left timf1_wr. False when the thread must end.
static bool wait_portaudio_block() {
  while (rxad_pa_pos.load(std::memory_order_acquire) == timf1_wr && !kill_all_flag) {
    if (thread_command[THREAD_RXAD] != THRCMD_RUN) return false;
    wait_event(EVENT_RX_SOUND);
  }
  return !kill_all_flag;
}

// The buffers filled before the thread began go back unread.
static bool skip_filled_buffers() {
  if (portaudio_route()) return true;
  bool two = rxad_two_devices();
  if (skip_rxad_buffers(0)) {
    tmverr(two ? 1232 : 1226);
    return false;
  }
  if (two && skip_rxad_buffers(1)) {
    tmverr(1233);
    return false;
  }
  return true;
}

// Waits for the screen thread of the mode to be under way.
static bool screen_thread_ready() {
  if (thread_command[THREAD_SCRE] == THRCMD_NONE) return true;
  for (;;) {
    int32_t s = thread_status[THREAD_SCRE];
    if (s == THRSTAT_RUNNING || s == THRSTAT_PAUSED || s == THRSTAT_WAITING) return true;
    if (thread_command[THREAD_RXAD] == THRCMD_STOP || kill_all_flag) return false;
    sleep_us(10000);
  }
}

void run_rxad_thread() {
  sys_command(SYSCMD_OPEN_RXAD);
  yield_thread();
  bool go = !kill_all_flag;
  if (go && rxad_open_error) {
    tmverr(1419);
    go = false;
  }
  if (go) {
    platform::set_current_thread_priority(platform::Priority::highest);
    thread_body_begin(THREAD_RXAD);
    go = skip_filled_buffers();
    snd_open_flag(RXAD) = 1;
    go = go && screen_thread_ready();
  }
  bool hwar = go && orvel_port_ready;
  if (hwar) start_thread(THREAD_HWAR);
  if (go) {
    const SndStream& s = snd[RXAD];
    RateMeasure rate;
    start_rate_measure(rate, s.interrupt_rate, rx_restart_count, current_time());
    float wake = s.interrupt_rate * 0.1f;
    int32_t blocks = wake >= 1 && wake < 1e9f ? static_cast<int32_t>(wake) : 1;
    screen_wake_blocks = blocks;
    screen_wake_countdown = blocks;
    mode_exit_code = 0;
    while (thread_body_running(THREAD_RXAD)) {
      float measured;
      if (measure_rate(rate, s.block_frames, rx_restart_count, current_time(), measured)) measured_ad_rate = measured;
      if (!(portaudio_route() ? wait_portaudio_block() : read_sound_block())) break;
      finish_timf1_block();
    }
  }
  close_rxad();
  thread_body_end(THREAD_RXAD);
  if (hwar) stop_thread(THREAD_HWAR);
}
