#include "wideband/timf2_fft2_threads.h"

#include <mutex>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/wide_graph.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/spurs.h"
#include "wideband/back_transform.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft2_step.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/selective_limiter.h"
#include "wideband/wideband_thread.h"

std::atomic<int32_t> timf2_block_wr;
int32_t timf2_block_rd;

namespace {

constexpr int32_t S_METER_SNR_SCALE = 4;

// Values timf2 can take at timf2_wr before it reaches unread data.
int32_t timf2_room() { return ((timf2_fft2_rd.load(std::memory_order_acquire) - timf2_wr + timf2_mask) & timf2_mask) + 1; }

bool transform_waiting() { return fft1_corr_index != fft1_wr_index.load(std::memory_order_acquire); }

bool room_for_block() { return timf2_room() >= timf2_block_extent(); }

bool fft2_input_there() { return timf2_unread_values() >= 4 * ui.rx_rf_channels * fft2_size; }

// The weak power of the blocks behind the limit, from timf2 in its own
// format.
template <typename T>
void sum_timf2_blocks(const T* timf2, int32_t block) {
  const int32_t ch = ui.rx_rf_channels;
  const int32_t per_sample = 4 * ch;
  while (((timf2_limited.load(std::memory_order_acquire) - timf2_block_rd + timf2_values) & timf2_mask) > block) {
    const int32_t end = (timf2_block_rd + block) & timf2_mask;
    float sums[2] = {0, 0};
    for (int32_t v = timf2_block_rd; v != end; v = (v + per_sample) & timf2_mask) {
      for (int32_t c = 0; c < ch; c++) {
        const float re = timf2[v + 2 * c], im = timf2[v + 2 * c + 1];
        sums[c] += re * re + im * im;
      }
    }
    const int32_t wr = timf2_block_wr;
    for (int32_t c = 0; c < ch; c++) timf2_block_power[ch * wr + c] = sums[c];
    timf2_block_wr.store((wr + 1) & (timf2_block_count - 1), std::memory_order_release);
    timf2_block_rd = end;
  }
}

}  // namespace

int32_t timf2_unread_values() {
  return (timf2_limited.load(std::memory_order_acquire) - timf2_fft2_rd + timf2_values) & timf2_mask;
}

bool process_timf2_batch() {
  // Each block is tested for room before its transform is corrected: a
  // block writes more than one step when the transforms overlap.
  while (transform_waiting() && room_for_block() && !kill_all_flag) {
    // The wide graph changes the bins and the averaging of the correction
    // under this lock.
    enter_critical(1);
    correct_fft1_transform();
    leave_critical(1);
    if (back_fft_yield) yield_thread();
    back_transform_fft1();
  }
  if (back_fft_yield) yield_thread();
  run_sellim();
  yield_thread();
  if (fft2_input_there()) set_event(EVENT_FFT2_DATA);
  if (mg_par.scale_type == S_METER_SNR_SCALE) sum_timf2_block_power();
  return transform_waiting() && !room_for_block();
}

void run_timf2_thread() {
  constexpr int32_t me = THREAD_TF2;
  thread_body_begin(me);
  while (thread_body_running(me)) {
    if (!transform_waiting() || !room_for_block()) {
      thread_status[me] = THRSTAT_WAITING;
      wait_event(EVENT_TIMF2_WORK);
      thread_status[me] = THRSTAT_RUNNING;
      continue;
    }
    process_timf2_batch();
  }
  thread_body_end(me);
}

void run_fft2_thread() {
  constexpr int32_t me = THREAD_FFT2;
  thread_body_begin(me);
  int32_t rows_seen = fft2_new_waterfall_rows;
  while (thread_body_running(me)) {
    if (!fft2_input_there()) {
      thread_status[me] = THRSTAT_WAITING;
      wait_event(EVENT_FFT2_DATA);
      thread_status[me] = THRSTAT_RUNNING;
      continue;
    }
    if (fft2_yield) yield_thread();
    fft2_state = 0;
    while (fft2_state != -1) {
      step_fft2();
      if (fft2_yield) yield_thread();
    }
    // The transform's input is read: Tf2 may have waited for the room.
    set_event(EVENT_TIMF2_WORK);
    if (genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] > 0 && genparm[GENPARM_MAX_SPURS] != 0) {
      {
        std::lock_guard<platform::CriticalSection> hold(spur_table_lock);
        spur_newest = fft2_last_index;
        spur_tcount = fft2_valid_count;
      }
      run_spur_search();
    }
    const int32_t rows = fft2_new_waterfall_rows;
    if (wg_waterfall_on) request_waterfall_drawing(rows != rows_seen);
    rows_seen = rows;
    set_event(EVENT_FFT_DATA);
  }
  thread_body_end(me);
}

void sum_timf2_block_power() {
  const int32_t per_sample = 4 * ui.rx_rf_channels;
  const int32_t block = timf2_block_floats - timf2_block_floats % per_sample;
  // Without a block size there are no blocks to sum.
  if (block <= 0 || timf2_block_power == nullptr) return;
  if (timf2_is_float)
    sum_timf2_blocks(timf2_float, block);
  else
    sum_timf2_blocks(timf2_int16, block);
}
