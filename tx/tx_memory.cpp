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
#include "io/portaudio.h"
#include "io/sound_streams.h"
#include "tx/speech.h"
#include "tx/tx_buffers.h"
#include "tx/tx_graph.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"
#include "wideband/fft_tables.h"

// Sizes, allocates and initialises the transmitter's buffers, with one set-up for keyed carrier
// generation and one for speech. Both run in the same order: start_txmem asks for a microphone
// block, the input is opened, fit_micsize adapts to the block the stream really has, the output is
// opened, and only then are the arrays registered and allocated as one block. After that the rings
// are cleared, the tables and constants derived and the positions zeroed. The open flags of the
// two streams are raised near the end, so a set-up that stops early leaves them untouched.
void* txmem_buffer;
int32_t tx_setup_active;
float* rise_table;
int32_t rise_table_size;
int32_t rise_top;
int32_t rise_time_used;
double tx_offset_hz;
double tx_offset_base_hz;
double band_shift_hz;

// In speech the two parts are kept apart, so a new hardware offset doesn't lose the band shift.
// The mixer step is not renewed here; update_tx_mixer has to follow for the new offset to take
// effect.
void set_tx_offset(double offset_hz) {
  if (tx_mode == TXMODE_SPEECH) {
    tx_offset_base_hz = offset_hz;
    tx_offset_hz = band_shift_hz + tx_offset_base_hz;
  } else {
    tx_offset_hz = offset_hz;
  }
}
std::complex<double> tx_mixer_step{1, 0};
std::complex<float> tx_phasor{1, 0};
float tx_pilot_ampl;
float tx_output_gain = 1;
void* mic_raw;
int32_t mic_raw_size;
int32_t mic_device_block;
std::atomic<int32_t> mic_pa_wr;
std::atomic<int32_t> mic_raw_wr;
std::atomic<int32_t> mic_raw_rd;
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

// Rounds up: 960 gives 1024, and anything up to 1 gives 1. Growth stops at 2^30, so the doubling
// can't overflow.
int32_t power_of_two_at_least(double n) {
  int32_t p = 1;
  while (p < n && p < (1 << 30)) p *= 2;
  return p;
}

// Rounds down for sizes that are not powers of two: 1024 and 1500 both give 10.
int32_t log2_of(int32_t n) {
  int32_t k = 0;
  while ((1 << (k + 1)) <= n) k++;
  return k;
}

int32_t mic_sample_bytes() { return ui.tx_ad_bytes == 2 ? 2 : 4; }

void start_txmem(double block_time) {
  // The record is read here because the gain below and the sign in update_tx_mixer depend on it,
  // and this may run before the graph exists.
  if (read_window_pars(WINPAR_TG) != 1) set_tg_defaults();
  tx_pilot_ampl = static_cast<float>(std::pow(10.0, -0.05 * ui.tx_pilot_tone_db));
  tx_output_gain = static_cast<float>(std::pow(10.0, -0.05 * tg_par.level_db));
  tx_out_blockpos = 0;
  tx_phasor = {1, 0};
  // A first request only: 48000 samples per second and 0.02 s give 960, rounded up to 1024.
  // fit_micsize replaces it once the stream is open.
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

// Derives the processing step from the device block. `d` is the time of micsize samples; it is
// halved while longer than 1.415 block times per channel and, for kind 3 (speech), doubled while
// shorter than 0.706. With one channel, 48000 per second and a wanted 0.02 s, a block of 4096 goes
// to 2048 and then 1024, which lasts 0.0213 s. Keyed set-ups never lengthen the step.
void fit_micsize(double block_time, int32_t kind) {
  // Counts samples over all channels, not frames.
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
  // The ring holds at least 16 of the larger block and at least two screen widths. Doubling keeps
  // it a power of two.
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
  // Both pointers are reset because only one buffer is registered, and clear_tx_rings tells by the
  // null pointer which one is absent.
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
  // A shutdown is tested first, so it ends the set-up without a further error report.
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
  // The phase advance per output frame: an offset of 12000 Hz at 48000 frames per second is a
  // quarter turn. The direction reverses the rotation. Call this after either the offset or the
  // direction has changed.
  const float a = static_cast<float>(2 * M_PI * tg_par.direction * tx_offset_hz / ui.tx_da_speed);
  tx_mixer_step = {std::cos(a), std::sin(a)};
}

void build_rise_table() {
  // `r` is the edge and `p` the pilot lead in output frames, with `r` made even. At 48000 per
  // second a rise time of 5010 and a pilot time of 1010 microseconds give 240 and 48, so rise_top
  // is 287.
  const int32_t r = static_cast<int32_t>(ui.tx_da_speed * 1e-6 * cwproc.rise_time) & ~1;
  const int32_t p = static_cast<int32_t>(ui.tx_da_speed * 1e-6 * ui.tx_pilot_microsec);
  rise_top = p + r - 1;
  // The table is allocated once per set-up, so a longer edge can't be given more room here. The
  // lower limit on `r` keeps the divisor r - 3 below positive.
  if (rise_top >= rise_table_size || r < 4) {
    tmverr(1076);
    return;
  }
  rise_table[0] = 0;
  // Tiny but not zero, so these entries differ from the silent entry 0.
  for (int32_t k = 1; k <= p; k++) rise_table[k] = 5e-12f;
  // An error-function edge, its argument running from 3.3 down to about -3.3, so the level climbs
  // smoothly from almost 0 to almost 1 and passes one half in the middle.
  for (int32_t k = 0; p + 1 + k <= rise_top; k++)
    rise_table[p + 1 + k] = static_cast<float>(0.5 * std::erfc(3.3 - k * 6.6 / (r - 3)));
  rise_time_used = cwproc.rise_time;
}

// A TX stream's block time as its device moves it: a Portaudio host may
// take or give many of our blocks at once.
static double device_block_time(int32_t stream, int32_t rate) {
  // The longer time counts: an interrupt rate of 100 gives 10 ms, but a host block of 960 frames
  // at 48000 gives 20 ms, which is returned.
  return std::max(1.0 / snd[stream].interrupt_rate, static_cast<double>(pa_host_block_frames(stream)) / rate);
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
  // Thins the tone levels until 0.525 s of them is no more than 4000. At 48000 per second 25200 is
  // halved three times, so tone_step is 8. The ring size and the hop are reduced alongside.
  while (e > 4000) {
    e /= 2;
    c /= 2;
    h /= 2;
    tone_step *= 2;
  }
  tone_ring_size = power_of_two_at_least(std::max(c, 128));
  // tone_step is a power of two, so this catches 1 and 2. A rate of 8000 gives 4200, one halving
  // and a step of 2, and is refused outside radar mode.
  if (tone_step <= 3 && rx_mode != MODE_RADAR) {
    tmverr(1147);
    return;
  }
  tx_resample_ratio = static_cast<float>(ui.tx_da_speed) / ui.tx_ad_speed;
  txout_fftsize = power_of_two_at_least(static_cast<double>(h) * tx_resample_ratio * tone_step);
  tx_out_size = power_of_two_at_least(static_cast<double>(ui.tx_da_speed) * ui.tx_da_channels / 2);
  snd[TXDA].framesize = ui.tx_da_channels * ui.tx_da_bytes;
  snd[TXDA].block_bytes = snd[TXDA].framesize * txout_fftsize;
  open_tx_stream(open_txda, SYSCMD_OPEN_TXDA);
  if (!opened_or_stopped(txda_open_error, 1407)) return;
  // The block size is read back from the stream, since opening may have changed it, and is rounded
  // down to an even number.
  txout_fftsize = 2 * (snd[TXDA].block_bytes / snd[TXDA].framesize / 2);
  tx_out_size = std::max(tx_out_size, power_of_two_at_least(8.0 * txout_fftsize));
  // Works as a position mask only because tx_out_size is a power of two.
  tx_out_mask = tx_out_size - 1;
  // One and a half block times of both devices plus the margin in ms: blocks of 10 and 5 ms with a
  // margin of 3 give 25.5 ms.
  tx_target_delay = static_cast<float>(
      1.5 * (device_block_time(TXDA, ui.tx_da_speed) + device_block_time(TXAD, ui.tx_ad_speed)) +
      cwproc.delay_margin * 0.001);
  // The keyer waits until the tone levels span the target delay: the ring
  // holds twice that.
  tone_ring_size = std::max(tone_ring_size, power_of_two_at_least(2.0 * tx_target_delay * ui.tx_ad_speed / tone_step));
  // Room for 0.22 s, pilot lead included, so "Rise time" can change within that without a new
  // allocation.
  rise_table_size = static_cast<int32_t>(0.22 * ui.tx_da_speed);
  // Registration only notes sizes and where each pointer is to go; the arrays can be used only
  // after memalloc has succeeded.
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
  // Follows the hardware call, since tuning may set another offset through set_tx_offset.
  update_tx_mixer();
  set_tx_formats();
  build_rise_table();
  mic_raw_wr = 0;
  mic_raw_rd = 0;
  tone_ring_wr = 0;
  tone_ring_rd = 0;
  tx_out_wr = 0;
  tx_out_rd = 0;
  rise_index = 0;
  tone_frac = 0;
  snd_open_flag(TXAD) = 1;
  snd_open_flag(TXDA) = 1;
  // The number of output blocks in five seconds: 500 at an interrupt rate of 100.
  tx_delay_blocks = static_cast<int32_t>(5 * snd[TXDA].interrupt_rate);
}

namespace {

// Rising half of a sine-squared window of 2 x `half` points.
void rising_sine_squared(float* w, int32_t half, double scale) {
  // Sampling at half points makes mirrored entries add up to `scale`, so half-overlapped blocks
  // sum to a constant. With `half` 2 and scale 1 the values are 0.146 and 0.854.
  for (int32_t i = 0; i < half; i++) {
    const double s = std::sin(M_PI * (i + 0.5) / (2.0 * half));
    w[i] = static_cast<float>(s * s * scale);
  }
}

// Where the band lies in the speech transforms: bins lo..hi, the upper
// part wrapping to the end of each block.
void place_band(int32_t lo, int32_t hi) {
  // Centres the band on zero frequency. For lo 6 and hi 60, `a` is -28 and the band runs from -28
  // to 26: negative bins start 28 before the end of each block, and the shift is 34 bins. The
  // three transforms differ in length but share the same offset from their ends.
  const int32_t a = lo / 2 - hi / 2 - 1;
  mic_upper_start = mic_fftsize + a;
  alc_upper_start = alc_fftsize + a;
  out_upper_start = txout_fftsize + a;
  band_lower_end = a + hi - lo;
  shift_odd = (lo - a) & 1;
  band_shift_hz = (lo - a) * double{bin_hz};
}

// Builds the microphone response in dB first, then turns it into amplitudes. The slope is in dB
// per kHz from the lowest bin; bass and treble add a ramp over the outer quarters that is largest
// at the band edges.
void make_mic_filter(int32_t lo, int32_t hi) {
  const SsbProc& p = ssbproc;
  const float step = bin_hz * 0.001f;
  float db = 0;
  for (int32_t j = 0; lo + j <= hi; j++, db += p.slope * step) mic_filter[lo + j] = db;
  const int32_t q = (hi - lo) / 4;
  for (int32_t m = 1; m <= q + 1; m++) {
    mic_filter[lo + q + 1 - m] += p.bass * m * step;
    mic_filter[hi - q - 1 + m] += p.treble * m * step;
  }
  double sum = 0;
  for (int32_t b = lo; b <= hi; b++) {
    mic_filter[b] = static_cast<float>(std::pow(10.0, 0.05 * mic_filter[b]));
    sum += double{mic_filter[b]} * mic_filter[b];
  }
  // Dividing by the rms value keeps the mean power gain over the band at 1, so slope, bass and
  // treble change the shape and not the level. The edge taper comes afterwards and is not
  // compensated.
  const float rms = static_cast<float>(std::sqrt(sum / (hi - lo + 1)));
  for (int32_t b = lo; b <= hi; b++) mic_filter[b] /= rms;
  mic_filter[lo] *= 0.5f;
  mic_filter[hi] *= 0.5f;
  // With only two bins the inner neighbours would be the edge bins themselves, which would then be
  // reduced twice.
  if (hi - lo >= 2) {
    mic_filter[lo + 1] *= 0.875f;
    mic_filter[hi - 1] *= 0.875f;
  }
}

void register_speech_arrays() {
  const int64_t f = 4;
  // There are 28 arrays here against a count of 29 and a table of 40, so check both when adding
  // one. The lengths are repeated as plain numbers in clear_speech_state and have to be changed
  // there too.
  init_memalloc(txmem_table, 29);
  register_mic_ring(1);
  register_mem_array(2, &mic_fft_ring, 32 * f * mic_fftsize, 0);
  register_mem_array(3, &clip_ring, 32 * f * mic_fftsize, 0);
  register_mem_array(4, &mic_fft_buf, 2 * f * micsize, 0);
  register_mem_array(5, &mic_real_sincos, int64_t{micsize} * 8, 0);
  register_mem_array(6, &mic_real_bitrev, 2 * int64_t{micsize} * 2, 0);
  register_mem_array(7, &mic_window, (micsize + 1) * f, 0);
  // One point more than the window's half; make_speech_tables fills it with a copy of the last
  // value.
  register_mem_array(8, &mic_filter, std::max(mic_fftsize, mic_band_hi + 1) * f, 0);
  register_mem_array(9, &mic_sincos, int64_t{mic_fftsize} * f, 0);
  register_mem_array(10, &mic_bitrev, int64_t{mic_fftsize} * 2, 0);
  register_mem_array(11, &clip_window, (mic_fftsize / 2 + 2) * f, 0);
  register_mem_array(12, &alc_fft_ring, 64 * f * alc_fftsize, 0);
  register_mem_array(13, &alc_ring, 64 * f * alc_fftsize, 0);
  register_mem_array(14, &alc_env_fwd, 32 * f * alc_fftsize, 0);
  register_mem_array(15, &alc_env, 32 * f * alc_fftsize, 0);
  register_mem_array(16, &txout_fft_buf, 2 * f * txout_fftsize, 0);
  register_mem_array(17, &resample_save, f * alc_fftsize, 0);
  register_mem_array(18, &alc_bitrev, int64_t{alc_fftsize} * 2, 0);
  register_mem_array(19, &alc_sincos, f * alc_fftsize, 0);
  register_mem_array(20, &resample_window, (alc_fftsize / 2 + 1) * f, 0);
  register_mem_array(21, &tx_out_ring, f * tx_out_size, 0);
  register_mem_array(22, &txout_bitrev, int64_t{txout_fftsize} * 2, 0);
  register_mem_array(23, &txout_sincos, f * txout_fftsize, 0);
  register_mem_array(24, &txout_save, f * txout_fftsize, 0);
  register_device_buffer(25, 25);
  register_mem_array(26, &mic_block_muted, 32, 0);
  register_mem_array(27, &alc_block_muted, 32, 0);
  register_mem_array(28, &alc_time_muted, 64, 0);
}

void make_speech_tables() {
  make_sincos_table(0, 2 * micsize, mic_real_sincos);
  make_bitrev_table(BITREV_DOUBLE, micsize_n, micsize, mic_real_bitrev);
  double scale = (3.7677172192589125e-05 / (mic_fftsize / 2)) * mic_fftsize / micsize;
  // 32-bit samples are 65536 times larger than 16-bit ones at the same level; this brings both to
  // one scale.
  if (ui.tx_ad_bytes != 2) scale /= 65536;
  rising_sine_squared(mic_window, micsize, scale);
  mic_window[micsize] = mic_window[micsize - 1];
  make_fft_tables(BITREV_PLAIN, mic_fftsize_n, mic_fftsize, mic_sincos, mic_bitrev);
  make_fft_tables(BITREV_PLAIN, alc_fftsize_n, alc_fftsize, alc_sincos, alc_bitrev);
  make_fft_tables(BITREV_PLAIN, txout_fftsize_n, txout_fftsize, txout_sincos, txout_bitrev);
  const int32_t half = mic_fftsize / 2;
  rising_sine_squared(clip_window, half, 1 / (1.62 * mic_fftsize));
  clip_window[half] = clip_window[half + 1] = clip_window[half - 1];
  // The reciprocal of the window's largest value, so multiplying by both gives 1 at the centre.
  clip_window_norm = 1 / clip_window[half + 1];
  rising_sine_squared(resample_window, alc_fftsize / 2, 0.6172839506172839 / alc_fftsize);
  resample_window[alc_fftsize / 2] = resample_window[alc_fftsize / 2 - 1];
}

void clear_speech_state() {
  std::fill(mic_fft_ring, mic_fft_ring + 32 * mic_fftsize, 0.0f);
  std::fill(clip_ring, clip_ring + 32 * mic_fftsize, 0.0f);
  std::fill(alc_ring, alc_ring + 64 * alc_fftsize, 0.0f);
  std::fill(alc_fft_ring, alc_fft_ring + 64 * alc_fftsize, 0.0f);
  std::fill(alc_env_fwd, alc_env_fwd + 32 * alc_fftsize, 0.0f);
  std::fill(alc_env, alc_env + 32 * alc_fftsize, 0.0f);
  std::fill(txout_fft_buf, txout_fft_buf + 2 * txout_fftsize, 0.0f);
  std::fill(resample_save, resample_save + alc_fftsize, 0.0f);
  std::fill(txout_save, txout_save + txout_fftsize, 0.0f);
  std::fill(mic_block_muted, mic_block_muted + 32, uint8_t{0});
  std::fill(alc_block_muted, alc_block_muted + 32, uint8_t{0});
  std::fill(alc_time_muted, alc_time_muted + 64, uint8_t{0});
}

// Turns the settings from dB and time into factors used directly. Decay times are raised to at
// least 1 to keep zero out of the divisors.
void set_speech_constants() {
  const SsbProc& p = ssbproc;
  mic_f_thr = static_cast<float>(std::pow(10.0, (p.mic_f_threshold - 100) * 0.1));
  mic_agc_gain = 1.0f;
  // The decay for one step: a time of 100 with bins of 50 Hz gives an exponent of -0.02, or about
  // 0.98.
  mic_agc_decay = static_cast<float>(std::pow(2.718, -100.0 / (std::max(p.mic_agc_time, 1) * double{bin_hz})));
  alc_decay = static_cast<float>(std::pow(2.718, -2000.0 / (static_cast<double>(ui.tx_ad_speed) * std::max(p.alc_time, 1))));
  mic_gain = static_cast<float>(0.125 * std::pow(10.0, 0.05 * p.mic_gain));
  rf1_gain = static_cast<float>(std::pow(10.0, 0.05 * p.rf1_gain));
  // Uses rf1_gain, so that must be worked out first.
  mic_t_thr = static_cast<float>(std::pow(10.0, 0.05 * p.mic_t_threshold) * rf1_gain * 1e-6);
  mic_sign = 1;
  mic_peak = 0;
}

void zero_speech_positions() {
  mic_raw_wr = 0;
  mic_raw_rd = 0;
  mic_fft_wr = 0;
  mic_fft_rd = clip_wr = clip_rd = alc_fft_wr = alc_fft_rd = alc_time_wr = alc_apply_pos = 0;
  resample_pos = 0;
  tx_out_wr = 0;
  tx_out_rd = 0;
  out_peak = out_peak_prev = 0;
  // The limiter peaks start at 1 and not at 0 like the output peaks.
  limit_peak = limit_peak_prev = 1.0f;
}

}  // namespace

void init_txmem_ssb() {
  const double t = ssbproc.block_time * 0.001;
  start_txmem(t);
  open_tx_stream(open_txad, SYSCMD_OPEN_TXAD);
  if (!opened_or_stopped(txad_open_error, 1410)) return;
  fit_micsize(t, 3);
  // The transform takes 2 * micsize real samples, hence the half: 48000 per second and 1024 give
  // 23.4375 Hz.
  bin_hz = static_cast<float>(ui.tx_ad_speed * 0.5 / micsize);
  // The limits keep the band off bin 0 and leave at least two bins: with 23.4375 Hz, 300 to 2700
  // Hz becomes bins 12 to 115.
  const int32_t lo = std::clamp(static_cast<int32_t>(ssbproc.lowest_freq / bin_hz), 1, std::max(micsize / 3, 1));
  int32_t hi = std::max(std::min(static_cast<int32_t>(ssbproc.highest_freq / bin_hz), micsize / 2 - 2), lo + 1);
  const double one_channel = ui.tx_da_channels == 1 ? 2 : 1;
  if (0.75 * ui.tx_da_speed < bin_hz * (hi - lo + 1) * one_channel)
    hi = std::min(lo + static_cast<int32_t>(ui.tx_da_speed / one_channel / bin_hz), micsize / 2 - 2);
  mic_band_lo = lo;
  mic_band_hi = hi;
  // For bins 12 to 115 this is 123 rounded up to 128. mic_fftsize is then brought to between 8 and
  // 16 times that, so 1024 stays and 8192 would drop to 2048.
  mic_show_size = power_of_two_at_least(static_cast<int32_t>(1.2 * (hi - lo)));
  mic_fftsize = micsize;
  while (mic_fftsize > 16 * mic_show_size) mic_fftsize /= 2;
  while (mic_fftsize < 8 * mic_show_size) mic_fftsize *= 2;
  mic_fftsize_n = log2_of(mic_fftsize);
  mic_to_spproc_resample_ratio = static_cast<float>(mic_fftsize) / micsize;
  const int32_t shift = std::min((lo - hi) / 2, -1);
  int32_t d = mic_fftsize / -shift + 1;
  alc_ratio = 1;
  // A value of 7 or less is doubled at least once, so 5 would give 10 and a ratio of 2. In the
  // example `d` is 1024 / 51 + 1 = 21 and the ratio stays 1.
  if (d <= 7) {
    do {
      d *= 2;
      alc_ratio *= 2;
    } while (d < 7);
  }
  alc_fftsize = mic_fftsize * alc_ratio;
  alc_fftsize_n = log2_of(alc_fftsize);
  // Splits the rate change in two: powers of two go into a longer output transform, the rest into
  // tx_resample_ratio. A 44100 microphone and a 48000 output give 2.177, one doubling and a
  // remainder of 1.088.
  double h = 2.0 * ui.tx_da_speed / ui.tx_ad_speed;
  txout_fftsize = micsize;
  txout_fftsize_n = micsize_n;
  while (h > 1.5) {
    h *= 0.5;
    txout_fftsize *= 2;
    txout_fftsize_n++;
  }
  tx_resample_ratio = static_cast<float>(h);
  snd[TXDA].framesize = ui.tx_da_bytes * ui.tx_da_channels;
  // Halved because txout_fftsize counts floats and a frame takes two.
  snd[TXDA].block_bytes = snd[TXDA].framesize * txout_fftsize / 2;
  tx_out_size = power_of_two_at_least(static_cast<double>(ui.tx_da_speed) * ui.tx_da_channels / 2);
  open_tx_stream(open_txda, SYSCMD_OPEN_TXDA);
  if (!opened_or_stopped(txda_open_error, 1411)) return;
  tx_out_size = std::max(tx_out_size, power_of_two_at_least(8.0 * txout_fftsize));
  tx_out_mask = tx_out_size - 1;
  tx_target_delay = static_cast<float>(2 * device_block_time(TXDA, ui.tx_da_speed) +
                                       (2.0 / ui.tx_ad_speed) * (1.5 * mic_fftsize + 0.5015 * alc_fftsize / alc_ratio));
  register_speech_arrays();
  if (memalloc(&txmem_buffer, "txmem") == 0) {
    tmverr(1261);
    return;
  }
  make_speech_tables();
  clear_tx_rings();
  clear_speech_state();
  // Has to come before tx_offset_hz is formed, as it sets band_shift_hz.
  place_band(lo, hi);
  make_mic_filter(lo, hi);
  set_speech_constants();
  // Checks the guard zones right after the tables and rings have been filled, so an overrun there
  // shows up before the streams are marked open.
  check_txmem(1);
  tx_offset_hz = band_shift_hz + tx_offset_base_hz;
  set_tx_formats();
  update_tx_mixer();
  zero_speech_positions();
  reset_rate_control();
  snd_open_flag(TXAD) = 1;
  snd_open_flag(TXDA) = 1;
  tx_delay_blocks = static_cast<int32_t>(5 * snd[TXDA].interrupt_rate);
}
