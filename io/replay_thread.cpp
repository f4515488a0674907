// Thread Rxfi: a recording into the timf1 ring block by block, at the
// recorded rate or as fast as the processing takes it, looped or run out.
#include <cmath>
#include <cstring>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/wg_mouse.h"
#include "io/raw18.h"
#include "io/replay.h"
#include "io/sound_streams.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

constexpr int32_t ME = THREAD_RXFI;
// The wide graph's message line of the input.
constexpr int32_t REPLAY_MESSAGE_LINE = 3;

bool stopped() { return kill_all_flag || thread_command[ME] != THRCMD_RUN; }

// The bytes of the block at timf1_wr that one read of the stored format
// filled, converted to timf1 samples.
int32_t read_replay_block() {
  const int32_t bytes = snd[RXAD].block_bytes;
  uint8_t* block = timf1_buf + timf1_wr;
  const int32_t flags = ui.rx_input_mode;
  if (!(flags & DWORD_INPUT)) {
    if (flags & BYTE_INPUT) {
      auto got = static_cast<int32_t>(fread(block, 1, bytes / 2, replay_file));
      replay_bytes_to_int16(block, got);
      return 2 * got;
    }
    return static_cast<int32_t>(fread(block, 1, bytes, replay_file));
  }
  if (!(flags & (BYTE_INPUT | FLOAT_INPUT | QWORD_INPUT))) {
    auto got = static_cast<int32_t>(fread(replay_block_buf, 1, raw18_packed_bytes(bytes), replay_file));
    int32_t groups = got / RAW18_GROUP_BYTES;
    raw18_unpack(replay_block_buf, groups, reinterpret_cast<int32_t*>(block));
    return 16 * groups;
  }
  if (flags & (FLOAT_INPUT | QWORD_INPUT)) {
    auto got = static_cast<int32_t>(fread(block, 1, bytes, replay_file));
    if (flags & FLOAT_INPUT) replay_float_to_int32(block, got);
    return got;
  }
  auto got = static_cast<int32_t>(fread(block, 1, bytes / 4 * 3, replay_file));
  replay_pcm24_to_int32(block, got);
  return got / 3 * 4;
}

// The fast replay keeps the wideband input and the fft1 ring at most a
// quarter full; false when the replay must end.
bool wait_for_consumers() {
  for (;;) {
    int32_t timf1_backlog = (timf1_wr - timf1_fft1_rd + timf1_bytes) & timf1_mask;
    int32_t fft1_backlog = (fft1_wr_index - fft1_back_index + fft1_stored_transforms) & fft1_slot_mask;
    if (timf1_backlog <= timf1_bytes / 4 && fft1_backlog <= fft1_stored_transforms / 4) return true;
    if (stopped()) return false;
    sleep_us(5000);
  }
}

// A thread that is not part of the run counts as idle.
bool idle(int32_t thread, int32_t other_status = THRSTAT_WAITING) {
  int32_t status = thread_status[thread];
  return thread_command[thread] == THRCMD_NONE || status == THRSTAT_WAITING || status == other_status;
}

// On a machine with few processors the fast replay also lets the
// processing threads come to rest now and then; false when it must end.
bool wait_for_idle_threads() {
  int32_t steps = 0;
  auto wait_until = [&steps](auto ready, int32_t error) {
    while (!ready()) {
      if (stopped()) return false;
      if (++steps > 800) {
        tmverr(error);
        return false;
      }
      sleep_us(5000);
    }
    return true;
  };
  return wait_until([] { return idle(THREAD_WDSP) && idle(THREAD_SCRE, THRSTAT_PAUSED); }, 88777) &&
         (!genparm[GENPARM_ENABLE_SECOND_FFT] || wait_until([] { return idle(THREAD_FFT2); }, 88778)) &&
         wait_until([] { return idle(THREAD_NDSP, THRSTAT_WAIT_INPUT) || narrowband_state > 0; }, 88779);
}

void clear_block_from(int32_t offset) {
  int32_t bytes = snd[RXAD].block_bytes;
  if (offset < bytes) memset(timf1_buf + timf1_wr + offset, 0, bytes - offset);
}

// The wideband chain takes its input a transform's worth at a time: a
// recording that ends before the first has been handed on leaves the graphs
// empty, so the replay says why. The ring has not gone round while fewer
// bytes than it holds were finished.
void report_short_recording(int32_t ready_at_start, int64_t bytes_finished) {
  const int32_t handed_on = (timf1_ready - ready_at_start + timf1_bytes) & timf1_mask;
  if (bytes_finished >= timf1_bytes || handed_on >= timf1_blockbytes) return;
  show_wg_message("File too short: the recording ended before the first transform", REPLAY_MESSAGE_LINE);
}

void rewind_replay() {
  bool chosen_start = replay_start_block >= 0;
  fseek(replay_file, chosen_start ? replay_start_position : replay_data_start, SEEK_SET);
  replay_blocks_read = chosen_start ? replay_start_block : 0;
}

}  // namespace

void run_raw_replay_thread() {
  const SndStream& s = snd[RXAD];
  const double block_rate = s.interrupt_rate > 0 ? s.interrupt_rate : 1;
  double wake = 0.1 * block_rate;
  screen_wake_blocks = wake >= 1 && wake < 1e9 ? static_cast<int32_t>(wake) : 1;
  screen_wake_countdown = screen_wake_blocks.load();
  if (replay_start_block >= 0) {
    fseek(replay_file, replay_start_position, SEEK_SET);
    replay_blocks_read = replay_start_block;
  } else {
    replay_data_start = ftell(replay_file);
    replay_blocks_read = 0;
  }
  thread_body_begin(ME);
  const int32_t ready_at_start = timf1_ready;
  int64_t bytes_finished = 0;
  auto hand_on_block = [&bytes_finished, &s] {
    finish_timf1_block();
    bytes_finished += s.block_bytes;
  };
  double t0 = current_time();
  double m = 0;
  double last_idle_wait = t0;
  bool paused = false;
  // The bytes that the last short read brought; the run-out blocks after
  // the first are silent.
  int32_t valid = 0;
  // A file without one whole block does not loop: it runs out.
  bool rewound = false;
  while (thread_body_running(ME)) {
    if (realtime_checks_off) {
      set_event(EVENT_TIMF1_DATA);
      if (!wait_for_consumers()) break;
      yield_thread();
      if (current_time() - last_idle_wait > 0.25 && no_of_processors <= 3) {
        if (!wait_for_idle_threads()) break;
        last_idle_wait = current_time();
        t0 = last_idle_wait - (m - 0.4) / block_rate;
      }
    } else if (m > 5) {
      double now = current_time();
      double ahead = m - ((now - t0) * block_rate + 1) - 0.5;
      if (ahead > 0) sleep_us(static_cast<int32_t>(std::min(ahead / block_rate, 1.0) * 1e6));
      now = current_time();
      if (now > t0) measured_ad_rate = static_cast<float>(s.block_frames * (m - 0.75) / (now - t0));
    }
    if (replay_paused) {
      sleep_us(100000);
      paused = true;
      continue;
    }
    if (paused) {
      paused = false;
      t0 = current_time();
      m = 0;
    }
    replay_blocks_read = replay_blocks_read.load() + 1;
    m++;
    if (!(replay_end_block > 0 && replay_blocks_read > replay_end_block)) {
      if (test_signal_on) {
        hand_on_block();
        continue;
      }
      if (replay_state != REPLAY_RUN_OUT) {
        valid = read_replay_block();
        if (valid == s.block_bytes) {
          rewound = false;
          hand_on_block();
          if (kill_all_flag) break;
          continue;
        }
      }
    }
    if (replay_loop && !rewound) {
      // The pass made no block: the file goes on from its start.
      rewind_replay();
      rewound = true;
      m--;
      continue;
    }
    if (replay_state == REPLAY_OPEN) {
      replay_blocks_read = 2;
      replay_state = REPLAY_RUN_OUT;
    }
    if (replay_blocks_read / block_rate >= total_delay_seconds) {
      replay_state = REPLAY_OVER;
      report_short_recording(ready_at_start, bytes_finished);
      break;
    }
    clear_block_from(valid);
    valid = 0;
    hand_on_block();
  }
  realtime_checks_off = 0;
  thread_status[ME] = THRSTAT_RETURNED;
  while (thread_command[ME] != THRCMD_NONE && !kill_all_flag) {
    wake_screen_thread();
    sleep_us(5000);
  }
}
