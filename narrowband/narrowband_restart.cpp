/*
 * Brings the narrowband chain back to a common starting point after a new set-up.
 * restart_narrowband lets the wideband side catch up, works out from the buffer times how many
 * transforms back mixing must begin, places the read slots there and then clears ring positions,
 * AFC state and the Morse decoder. The mixer and AFC slots are placed together, because the AFC
 * has to run ahead of the mixer from the same start. The buffer sizes and speeds of the new set-up
 * must be in force before the call.
 */
#include <algorithm>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/hires_graph.h"
#include "graphs/screen_thread.h"
#include "io/rx_output.h"
#include "io/sound_streams.h"
#include "narrowband/afc.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/baseband_levels.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/morse_decoder.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/polarization_estimate.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/fft1_transform.h"
#include "wideband/fft2_step.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

namespace {

bool stop_requested() { return kill_all_flag || thread_command[THREAD_NDSP] != THRCMD_RUN; }

// Until the wideband side has taken what waits in timf1. When the run stops
// meanwhile the wideband side may never take it, so a stop ends the wait.
bool wait_for_wideband() {
  for (;;) {
    // Widened to 64 bits before the product, which could overflow 32 bits with a large backlog.
    const int64_t bytes = int64_t{get_timf1_fill()} * snd[RXAD].framesize;
    if (bytes <= timf1_wake_bytes) return true;
    if (stop_requested()) return false;
    sleep_us(3000);
  }
}

// How many transforms cover h seconds. A time that is zero, negative or not a number gives 0, and
// the cap keeps the cast in range. Transforms longer than a quarter second get one extra against
// the rounding down: h = 1 with 0.3 s each gives 3 + 1 = 4.
int32_t transforms_back(double h, double seconds_per_transform) {
  if (!(seconds_per_transform > 0)) return 0;
  int32_t w = static_cast<int32_t>(std::min(h / seconds_per_transform, 1e9));
  if (seconds_per_transform > 0.25) w++;
  return w;
}

// Places mix1 and the AFC `w` transforms behind the newest one.
void place_read_slots(int32_t w) {
  const bool fft2 = genparm[GENPARM_ENABLE_SECOND_FFT] != 0;
  const int32_t stored = fft2 ? fft2_stored_transforms : fft1_stored_transforms;
  const int32_t produced = fft2 ? fft2_valid_count.load() : fft1_filled_slots.load();
  // Never further back than transforms exist, and three slots short of the whole ring. With 16
  // stored and 9 produced, a wish for 20 becomes 9.
  w = std::max(0, std::min({w, produced, stored - 3}));
  if (fft2) {
    // Adding the ring size keeps the sum from going negative: newest 2, five back, 16 slots gives
    // 13.
    const int32_t start = (fft2_index - w + stored) & (stored - 1);
    mix1_fft2_slot = start;
    afc_fft2_slot = start;
    average_hg_spectrum();
  } else {
    const int32_t start = (fft1_corr_index - w + stored) & (stored - 1);
    place_mix1_fft1_read(start);
    afc_fft1_slot = start;
  }
}

void reset_narrowband_positions() {
  timf3_mask = timf3_size - 1;
  // Must be set before mixing resumes, as it is the distance timf3_wr moves per transform.
  mix1_block_floats = floats_per_bin * static_cast<int32_t>(mix1.new_points);
  timf3_wr = 0;
  timf3_fft3_rd = 0;
  timf3_fir_rd = 0;
  fft3_squelch_count = 0;
  bg_waterfall_count = 0;
  const int32_t channels = std::clamp(genparm[GENPARM_MIX1_CHANNELS], 1, MIX1_CHANNELS_MAX);
  // The first block of every region starts its overlap from silence.
  for (int32_t c = 0; c < channels; c++) {
    float* region = timf3_buf + static_cast<int64_t>(c) * timf3_size;
    // Bounded by the region size, so a small ring is not overrun into the next channel's region.
    std::fill(region, region + std::min(timf3_size, 2 * mix1_block_floats), 0.0f);
  }
  reset_baseband_readers();
  // The baseband stage starts at the fresh fft3 ring and the current write
  // position of its rings.
  fft3_baseb_rd = fft3_wr.load();
  agc_rd = baseb_write_index;
  baseb_block_index = 0;
  cg_picture_count = 0;
  am_dc1 = 0;
  am_dc2 = 0;
  output_baseband_ratio = genparm[GENPARM_OUTPUT_SPEED] / baseband_sampling_speed;
  da_next_ratio = output_baseband_ratio;
}

}  // namespace

// Nothing has been touched yet when a stop ends the wait, so the early return leaves the old
// positions as they were.
void restart_narrowband() {
  if (!wait_for_wideband()) return;
  const double t = timf3_sampling_speed;
  // One fft3 length in seconds plus the margin, which is given in milliseconds.
  const double g = fft3_size / t + genparm[GENPARM_OUTPUT_DELAY_MARGIN] * 0.001;
  // Input still waiting in timf1 is subtracted, since it will yield transforms of its own and less
  // history is needed.
  const double h = static_cast<float>(fft1_size / std::max(1, ui.rx_ad_speed) + g - timf1_fill_seconds +
                                      fft3_overlap_points / t + 0.1);
  double seconds_per_transform;
  int32_t w;
  if (genparm[GENPARM_ENABLE_SECOND_FFT] != 0) {
    get_timf2_fft2_fill();
    seconds_per_transform = fft2_transform_time;
    w = transforms_back(h, seconds_per_transform);
    screen_request[SCREQ_HG_BOXES]++;
    min_output_delay = static_cast<float>(g + fft2_size / fft1_bandwidth);
  } else {
    seconds_per_transform = fft1_seconds;
    w = transforms_back(h, seconds_per_transform);
    min_output_delay = static_cast<float>(g + static_cast<double>(fft1_size) * fft1_transforms_per_call / fft1_bandwidth);
  }
  // The same condition as afc_on in the narrowband thread. The two must agree, because that thread
  // holds the mixer afc_delay_transforms behind the AFC only under it.
  const bool afc = genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 0 && genparm[GENPARM_AFC_LOCK_RANGE] != 0;
  if (afc) {
    // The AFC lead is paid for twice: the start moves further back, and the least output delay
    // grows by the same time.
    w += afc_delay_transforms;
    min_output_delay += static_cast<float>(seconds_per_transform * afc_delay_transforms);
  }
  place_read_slots(w);
  reset_narrowband_positions();
  const int32_t channels = std::clamp(genparm[GENPARM_MIX1_CHANNELS], 1, MIX1_CHANNELS_MAX);
  for (int32_t c = 0; c < channels; c++) mix1_channel_afc_state[c] = 0;
  afc_restart_delay = afc_delay_transforms;
  pol_history_count = 0;
  reset_cw_decoder();
  // A replay has no real-time limit: mix1 starts at the newest corrected
  // transform. The correction index belongs to the wideband side.
  if (realtime_checks_off && genparm[GENPARM_ENABLE_SECOND_FFT] == 0) {
    // Read once, so the mixer and the AFC get the same slot even if the wideband side moves the
    // index meanwhile.
    const int32_t newest = fft1_corr_index;
    place_mix1_fft1_read(newest);
    afc_fft1_slot = newest;
  }
}
