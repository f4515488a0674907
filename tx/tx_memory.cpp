// Sizing and allocation of the transmitter's chain, keyed or speech, and the
// values derived once per set-up.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/memalloc.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "tx/speech.h"
#include "tx/tx_buffers.h"
#include "tx/tx_graph.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"

void* txmem_buffer;
int32_t tx_setup_active;
float* rise_table;
int32_t rise_table_size;
int32_t rise_top;
int32_t rise_time_used;
double tx_offset_hz;
double tx_offset_base_hz;
double band_shift_hz;
std::complex<double> tx_mixer_step{1, 0};
std::complex<float> tx_phasor{1, 0};
float tx_pilot_ampl;
float tx_output_gain = 1;
void* mic_raw;
int32_t mic_raw_size;
int32_t mic_device_block;
std::atomic<int32_t> mic_pa_wr;
int32_t mic_raw_wr;
int32_t mic_raw_rd;
int32_t micsize;
int32_t micsize_n;
int32_t mic_hop;
int32_t tone_step;
float* tone_ring;
int32_t tone_ring_size;
std::atomic<int32_t> tone_ring_wr;
std::atomic<int32_t> tone_ring_rd;
float* tx_out_ring;
int32_t tx_out_size;
int32_t tx_out_mask;
std::atomic<int32_t> tx_out_wr;
std::atomic<int32_t> tx_out_rd;
int16_t* tx_out16;
int32_t* tx_out32;
int32_t txout_fftsize;
int32_t txout_fftsize_n;
float tx_resample_ratio;
float tx_target_delay;
int32_t tx_delay_blocks;
int32_t txad_format;
int32_t txda_format;

namespace {

MemallocEntry txmem_table[40];

int32_t power_of_two_at_least(double n) {
  int32_t p = 1;
  while (p < n && p < (1 << 30)) p *= 2;
  return p;
}

int32_t log2_of(int32_t n) {
  int32_t k = 0;
  while ((1 << (k + 1)) <= n) k++;
  return k;
}

int32_t mic_sample_bytes() { return ui.tx_ad_bytes == 2 ? 2 : 4; }
int32_t out_sample_bytes() { return ui.tx_da_bytes == 4 ? 4 : 2; }

void start_txmem(double block_time) {
  if (read_window_pars(WINPAR_TG) != 1) set_tg_defaults();
  tx_pilot_ampl = static_cast<float>(std::pow(10.0, -0.05 * ui.tx_pilot_tone_db));
  tx_output_gain = static_cast<float>(std::pow(10.0, -0.05 * tg_par.level_db));
  tx_out_blockpos = 0;
  tx_phasor = {1, 0};
  micsize = power_of_two_at_least(ui.tx_ad_speed * block_time);
  snd[TXAD].framesize = ui.tx_ad_channels * ui.tx_ad_bytes;
  snd[TXAD].block_bytes = snd[TXAD].framesize * micsize;
  create_event(EVENT_TX_DATA);
  reset_speech_output();
  tx_total_delay_samples = 0;
  ptt_on_countdown = -1;
  ptt_off_countdown = -1;
}

// Opens one of the two TX streams: directly when a set-up screen already
// runs on thread Sys.
void open_tx_stream(void (*opener)(), int32_t command) {
  if (tx_setup_active)
    opener();
  else
    sys_command(command);
}

void fit_micsize(double block_time, int32_t kind) {
  mic_device_block = snd[TXAD].block_bytes / std::max(ui.tx_ad_bytes, 1);
  micsize = std::max(mic_device_block, 1);
  double d = static_cast<double>(mic_device_block) / ui.tx_ad_speed;
  const int32_t channels = std::max(ui.tx_ad_channels, 1);
  while (d > block_time * 1.415 / channels && micsize > 1) {
    d *= 0.5;
    micsize /= 2;
  }
  if (kind == 3) {
    while (d < block_time * 0.706 / channels) {
      d *= 2;
      micsize *= 2;
    }
  }
  micsize_n = micsize > 1 ? log2_of(micsize) : 0;
  mic_raw_size = power_of_two_at_least(std::max(16 * mic_device_block, 16 * micsize));
  while (mic_raw_size < 2 * screen_width) mic_raw_size *= 2;
  mic_hop = channels * micsize;
}

// A device block read at the ring's end runs on past it by up to a block;
// the reader folds that part back to the start.
int64_t mic_raw_bytes() { return int64_t{mic_raw_size + mic_device_block} * mic_sample_bytes(); }

void set_tx_formats() {
  const int32_t ad_wide = ui.tx_ad_bytes == 2 ? 0 : 2, da_wide = ui.tx_da_bytes == 2 ? 0 : 2;
  txad_format = ad_wide + (ui.tx_ad_channels == 2 ? 1 : 0);
  txda_format = da_wide + (ui.tx_da_channels == 2 ? 1 : 0);
}

void register_mic_ring(int32_t id) {
  if (ui.tx_ad_bytes == 2)
    register_mem_array(id, reinterpret_cast<int16_t**>(&mic_raw), mic_raw_bytes(), 0);
  else
    register_mem_array(id, reinterpret_cast<int32_t**>(&mic_raw), mic_raw_bytes(), 0);
}

void register_device_buffer(int32_t id32, int32_t id16) {
  tx_out16 = nullptr;
  tx_out32 = nullptr;
  if (ui.tx_da_bytes == 4)
    register_mem_array(id32, &tx_out32, int64_t{tx_out_size} * 4, 0);
  else
    register_mem_array(id16, &tx_out16, int64_t{tx_out_size} * 2, 0);
}

// Nothing the transmitter sends may come from an earlier run: every ring
// starts silent.
void clear_tx_rings() {
  std::memset(mic_raw, 0, static_cast<size_t>(mic_raw_bytes()));
  std::fill(tx_out_ring, tx_out_ring + tx_out_size, 0.0f);
  if (tx_out16) std::fill(tx_out16, tx_out16 + tx_out_size, int16_t{0});
  if (tx_out32) std::fill(tx_out32, tx_out32 + tx_out_size, 0);
}

bool opened_or_stopped(int32_t open_error, int32_t fatal) {
  if (kill_all_flag) return false;
  if (open_error != 0) {
    tmverr(fatal);
    return false;
  }
  return true;
}

}  // namespace

void check_txmem(int32_t call) { check_memalloc(call, txmem_table, &txmem_buffer); }

void update_tx_mixer() {
  const float a = static_cast<float>(2 * M_PI * tg_par.direction * tx_offset_hz / ui.tx_da_speed);
  tx_mixer_step = {std::cos(a), std::sin(a)};
}

void build_rise_table() {
  const int32_t r = static_cast<int32_t>(ui.tx_da_speed * cwproc.rise_time * 1e-6) & ~1;
  const int32_t p = static_cast<int32_t>(ui.tx_da_speed * ui.tx_pilot_microsec * 1e-6);
  rise_top = p + r - 1;
  if (rise_top >= rise_table_size || r < 4) {
    tmverr(1076);
    return;
  }
  rise_table[0] = 0;
  for (int32_t k = 1; k <= p; k++) rise_table[k] = 5e-12f;
  for (int32_t k = 0; p + 1 + k <= rise_top; k++)
    rise_table[p + 1 + k] = static_cast<float>(0.5 * std::erfc(3.3 - k * 6.6 / (r - 3)));
  rise_time_used = cwproc.rise_time;
}

void init_txmem_cw() {
  start_txmem(0.0005);
  open_tx_stream(open_txad, SYSCMD_OPEN_TXAD);
  if (kill_all_flag) return;
  fit_micsize(0.0005, 1);
  tone_step = 1;
  int32_t c = 8 * mic_device_block, h = mic_hop;
  int32_t e = static_cast<int32_t>(0.525 * ui.tx_ad_speed);
  if (rx_mode == MODE_RADAR) e /= 2;
  while (e > 4000) {
    e /= 2;
    c /= 2;
    h /= 2;
    tone_step *= 2;
  }
  tone_ring_size = power_of_two_at_least(std::max(c, 128));
  if (tone_step <= 3 && rx_mode != MODE_RADAR) {
    tmverr(1147);
    return;
  }
  tx_resample_ratio = static_cast<float>(ui.tx_da_speed) / ui.tx_ad_speed;
  txout_fftsize = power_of_two_at_least(double{h} * tx_resample_ratio * tone_step);
  tx_out_size = power_of_two_at_least(double{ui.tx_da_speed} * ui.tx_da_channels / 2);
  snd[TXDA].framesize = ui.tx_da_channels * ui.tx_da_bytes;
  snd[TXDA].block_bytes = snd[TXDA].framesize * txout_fftsize;
  open_tx_stream(open_txda, SYSCMD_OPEN_TXDA);
  if (!opened_or_stopped(txda_open_error, 1407)) return;
  txout_fftsize = 2 * (snd[TXDA].block_bytes / snd[TXDA].framesize / 2);
  tx_out_size = std::max(tx_out_size, power_of_two_at_least(8.0 * txout_fftsize));
  tx_out_mask = tx_out_size - 1;
  tx_target_delay = static_cast<float>(1.5 * (1 / snd[TXDA].interrupt_rate + 1 / snd[TXAD].interrupt_rate) +
                                       cwproc.delay_margin * 0.001);
  rise_table_size = static_cast<int32_t>(0.22 * ui.tx_da_speed);
  init_memalloc(txmem_table, 7);
  register_mic_ring(51);
  register_mem_array(52, &tone_ring, int64_t{tone_ring_size} * 4, 0);
  register_mem_array(53, &tx_out_ring, int64_t{tx_out_size} * 4, 0);
  register_mem_array(54, &rise_table, int64_t{rise_table_size} * 4, 0);
  register_device_buffer(55, 56);
  if (memalloc(&txmem_buffer, "txmem") == 0) {
    tmverr(1261);
    return;
  }
  clear_tx_rings();
  std::fill(tone_ring, tone_ring + tone_ring_size, 0.0f);
  reset_rate_control();
  tx_offset_hz = cwproc.carrier_freq;
  set_tx_hardware_frequency();
  update_tx_mixer();
  set_tx_formats();
  build_rise_table();
  mic_raw_wr = mic_raw_rd = 0;
  tone_ring_wr = 0;
  tone_ring_rd = 0;
  tx_out_wr = 0;
  tx_out_rd = 0;
  rise_index = 0;
  tone_frac = 0;
  snd_open_flag(TXAD) = 1;
  snd_open_flag(TXDA) = 1;
  tx_delay_blocks = static_cast<int32_t>(5 * snd[TXDA].interrupt_rate);
}
