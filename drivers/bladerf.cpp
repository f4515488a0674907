/*
 * Runs a bladeRF receiver through library entries bound at run time. The set-up dialogue programs
 * a chosen device, stores the settings and the device's serial number in a parameter file, and the
 * input thread later reads that file and waits for the same device. The input thread then starts a
 * stream thread, which stays inside the library's stream call while the callback converts buffers,
 * stores them for timf1 and raises an event. Meanwhile the input thread drains those blocks and
 * follows gain and frequency changes. The stream thread has to be joined before the device is
 * closed.
 */
#include "drivers/bladerf.h"

#include <libbladeRF.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "drivers/hardware.h"
#include "drivers/library_loaders.h"
#include "drivers/library_receivers.h"
#include "drivers/sdr_input_common.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_setup.h"
#include "io/sound_streams.h"
#include "wideband/rx_sizing.h"

int32_t bladerf_par[BLADERF_PAR_COUNT];
std::atomic<int32_t> bladerf_stream_stop;

namespace {

// Indices into bladerf_par, in the same order as bladerf_keys. The serial number takes eight words
// from SERNO1, indices 2 to 9, which is why FREQ_ADJUST is set to 10; CHECK then lands on 15, the
// last of the 16.
enum BladerfKey {
  RX_SPEED,
  RESAMPLING,
  SERNO1,
  FREQ_ADJUST = 10,
  SAMPLING,
  BANDWIDTH,
  GAIN_MODE,
  USE_EXPANSION,
  CHECK
};
constexpr int32_t BLADERF_CHECK = 30350;
constexpr int32_t SERIAL_WORDS = 8;
constexpr bladerf_channel RX = BLADERF_CHANNEL_RX(0);
const char* const bladerf_keys[BLADERF_PAR_COUNT] = {
    "Rx sampling speed", "Rx resampling factor", "Serno1", "Serno2",   "Serno3",    "Serno4",
    "Serno5",            "Serno6",               "Serno7", "Serno8",   "Freq adjust", "Sampling",
    "Bandwidth",         "Gain mode",            "Use expansion", "Check"};

// One list of names produces both the typed pointers and the loader's table, so an entry added
// here appears in both and the two cannot get out of step.
#define BLADERF_REQUIRED(X)                                                                                      \
  X(bladerf_get_device_list) X(bladerf_free_device_list) X(bladerf_open_with_devinfo) X(bladerf_close)          \
  X(bladerf_enable_module) X(bladerf_set_sample_rate) X(bladerf_set_sampling) X(bladerf_set_lna_gain)           \
  X(bladerf_set_rxvga1) X(bladerf_set_rxvga2) X(bladerf_set_bandwidth) X(bladerf_select_band)                   \
  X(bladerf_set_lpf_mode) X(bladerf_set_frequency) X(bladerf_init_stream) X(bladerf_stream)                     \
  X(bladerf_deinit_stream) X(bladerf_get_fpga_size) X(bladerf_fw_version) X(bladerf_is_fpga_configured)         \
  X(bladerf_fpga_version) X(bladerf_strerror) X(bladerf_version) X(bladerf_calibrate_dc)
// These may stay null after loading, so their callers test the pointer before use.
#define BLADERF_OPTIONAL(X) X(bladerf_expansion_attach) X(bladerf_xb200_set_filterbank) X(bladerf_set_loopback)

struct BladerfEntries {
// The type comes from the declaration in libbladeRF.h, so calls through the pointers are
// type-checked like direct calls.
#define ENTRY_POINTER(name) decltype(&::name) name;
  BLADERF_REQUIRED(ENTRY_POINTER)
  BLADERF_OPTIONAL(ENTRY_POINTER)
#undef ENTRY_POINTER
};
BladerfEntries blade;

#define ENTRY_ROW(name) {#name, &blade.name},
const LibraryEntry bladerf_required[] = {BLADERF_REQUIRED(ENTRY_ROW)};
const LibraryEntry bladerf_optional[] = {BLADERF_OPTIONAL(ENTRY_ROW)};
#undef ENTRY_ROW

// Null while no device is open; calibrate_bladerf_dc relies on this, so each close is followed by
// clearing it.
struct bladerf* blade_device;
struct bladerf_stream* blade_stream;
// The array is handed over by bladerf_init_stream; the callback walks through it cyclically with
// the count and index below.
void** blade_buffers;
int32_t blade_buffer_count;
int32_t blade_next_buffer;
// Lets the stream thread give up its wait for the input thread when the input ends before
// streaming began.
std::atomic<bool> blade_input_leaving;

// LNA code, RXVGA1 and RXVGA2 by gain from -21 dB in 3 dB steps.
struct GainSetting {
  int32_t lna, vga1, vga2;
};
// Index k stands for a gain of 3k - 21 dB, so 15 rows cover -21 to 21 dB.
constexpr GainSetting linearity_gains[15] = {{1, 7, 15},  {1, 7, 18},  {1, 7, 21},  {1, 12, 21}, {1, 17, 21},
                                             {1, 22, 21}, {1, 26, 21}, {1, 28, 21}, {1, 28, 24}, {1, 28, 27},
                                             {1, 30, 27}, {2, 14, 27}, {2, 19, 27}, {2, 24, 27}, {3, 16, 27}};
constexpr GainSetting sensitivity_gains[15] = {{1, 21, 3}, {1, 25, 3}, {1, 28, 3}, {2, 6, 3},  {2, 11, 3},
                                               {2, 17, 3}, {3, 8, 3},  {3, 13, 3}, {3, 19, 3}, {3, 24, 3},
                                               {3, 24, 6}, {3, 24, 9}, {3, 24, 12}, {3, 24, 15}, {3, 24, 18}};

// Both XB-200 entries are needed together, so a library with only one of them counts as having no
// support.
bool expansion_bound() { return blade.bladerf_expansion_attach && blade.bladerf_xb200_set_filterbank; }

}  // namespace

RunTimeLibrary bladerf_library{"bladeRF.dll", bladerf_required, std::size(bladerf_required), bladerf_optional,
                               std::size(bladerf_optional), nullptr, 0};

bool load_bladerf_library() { return load_run_time_library(bladerf_library, true); }
void unload_bladerf_library() { unload_run_time_library(bladerf_library); }

namespace {

// 16 times the 12-bit value in the low bits of a word.
inline int32_t sixteen_times(uint16_t word) { return static_cast<int16_t>(word << 4); }

// Sums of `GROUP` pairs, scaled to 16 / GROUP times the 12-bit sums.
template <int32_t GROUP>
int32_t convert_groups(const uint16_t* words, int32_t pairs, int16_t* out) {
  // Pairs left over after the last full group are dropped, so callers should pass a multiple of
  // GROUP.
  const int32_t outputs = pairs / GROUP;
  for (int32_t k = 0; k < outputs; k++) {
    int32_t i = 0, q = 0;
    for (int32_t j = 0; j < GROUP; j++) {
      i += sixteen_times(words[2 * (k * GROUP + j)]);
      q += sixteen_times(words[2 * (k * GROUP + j) + 1]);
    }
    // Dividing the sum by GROUP keeps it within 16 bits. With GROUP 2, samples 100 and 101 give
    // 1600 + 1616 = 3216 and 1608 is stored, which is 8 times their sum of 201.
    out[2 * k] = static_cast<int16_t>(i / GROUP);
    out[2 * k + 1] = static_cast<int16_t>(q / GROUP);
  }
  return outputs;
}

}  // namespace

// The factor is a power of two: 0 keeps each pair, 1 joins two and 2 joins four. Any other value
// is treated as 0. The group size is a template argument, so the inner loop has a fixed length.
int32_t convert_bladerf_samples(const uint16_t* words, int32_t pairs, int32_t factor, int16_t* out) {
  if (factor == 1) return convert_groups<2>(words, pairs, out);
  if (factor == 2) return convert_groups<4>(words, pairs, out);
  return convert_groups<1>(words, pairs, out);
}

// Called by the library from within bladerf_stream. The returned pointer is the buffer to fill
// next, and a null return ends the stream.
void* bladerf_callback(struct bladerf*, struct bladerf_stream*, struct bladerf_metadata*, void* samples,
                       size_t count, void*) {
  static std::vector<int16_t> converted;
  // Room for the unresampled case, the largest output. The vector is static so that its memory is
  // reused from one transfer to the next.
  converted.resize(2 * count);
  const int32_t pairs = convert_bladerf_samples(static_cast<const uint16_t*>(samples), static_cast<int32_t>(count),
                                                bladerf_par[RESAMPLING], converted.data());
  // A pair is two 16-bit values, hence 4 bytes. The samples are stored before the stop is looked
  // at, so the last transfer is kept too.
  store_timf1_callback_transfer(converted.data(), 4 * pairs, EVENT_SDR_DATA);
  if (bladerf_stream_stop != 0) {
    // Tells end_bladerf_stream, which is waiting for this 2, that no further buffer will be
    // requested.
    bladerf_stream_stop = 2;
    fflush(nullptr);
    return nullptr;
  }
  void* next = blade_buffers[blade_next_buffer];
  // With four buffers the index runs 0, 1, 2, 3, 0.
  blade_next_buffer = (blade_next_buffer + 1) % blade_buffer_count;
  return next;
}

int32_t bladerf_buffer_samples() {
  // Sized so that one transfer becomes one sound block after resampling: with 4096 block bytes and
  // factor 1, 1024 << 1 = 2048 samples are read, joined into 1024 pairs and stored as 4096 bytes.
  // Small blocks are raised to 1024 samples.
  return std::max(1024, (snd[RXAD].block_bytes / 4) << bladerf_par[RESAMPLING]);
}
int32_t bladerf_buffer_count() {
  // Enough buffers for about 0.1 s, and at least four. At 10000000 samples/s and 2048 samples per
  // buffer, 1000000 / 2048 gives 488.
  return std::max(4, static_cast<int32_t>(bladerf_par[RX_SPEED] * 0.1 / bladerf_buffer_samples()));
}

void run_bladerf_stream_thread() {
  if (wait_for_input_or_leaving(THREAD_BLAD, blade_input_leaving)) {
    if (blade.bladerf_set_loopback) blade.bladerf_set_loopback(blade_device, BLADERF_LB_NONE);
    blade.bladerf_enable_module(blade_device, RX, true);
    // Count and index must be set before the stream runs, because the callback divides by the
    // count and indexes the buffers.
    blade_buffer_count = bladerf_buffer_count();
    blade_next_buffer = 0;
    if (blade.bladerf_init_stream(&blade_stream, blade_device, bladerf_callback, &blade_buffers, blade_buffer_count,
                                  BLADERF_FORMAT_SC16_Q11, bladerf_buffer_samples(), blade_buffer_count,
                                  nullptr) != 0) {
      tmverr(2376712);
    } else {
      // Blocks until the callback returns null or the stream fails, so the lines after it run only
      // once streaming is over.
      blade.bladerf_stream(blade_stream, BLADERF_RX_X1);
      // A stream that ended by itself waits for the input thread's stop.
      while (bladerf_stream_stop == 0 && !kill_all_flag) sleep_us(20000);
      blade.bladerf_deinit_stream(blade_stream);
      blade_stream = nullptr;
    }
  }
  // Reached on all paths, including a failed stream set-up and an input that left early.
  thread_status[THREAD_BL_S] = THRSTAT_RETURNED;
}

// Only multiples of 3 dB from -21 to 21 use the tables. A gain of 0 gives k = 7, so LNA code 1
// with 28 and 21 in linearity mode; a gain of 10 is off the grid and takes the fixed setting of
// the mode.
void set_bladerf_gain() {
  const int32_t k = (fg_par.gain + 21) / 3;
  const bool listed = fg_par.gain >= -21 && fg_par.gain <= 21 && (fg_par.gain + 21) % 3 == 0;
  const bool sensitive = bladerf_par[GAIN_MODE] != 0;
  const GainSetting other = sensitive ? GainSetting{3, 24, 3} : GainSetting{1, 24, 27};
  const GainSetting g = listed ? (sensitive ? sensitivity_gains[k] : linearity_gains[k]) : other;
  blade.bladerf_set_lna_gain(blade_device, static_cast<bladerf_lna_gain>(g.lna));
  blade.bladerf_set_rxvga1(blade_device, g.vga1);
  blade.bladerf_set_rxvga2(blade_device, g.vga2);
}

void set_bladerf_frequency() {
  // Sampling value 1 is the tuner path; with input via J61 there is no tuner to set.
  if (bladerf_par[SAMPLING] != 1) return;
  const uint32_t hz = corrected_frequency(bladerf_par[FREQ_ADJUST]);
  blade.bladerf_set_frequency(blade_device, RX, hz);
  blade.bladerf_select_band(blade_device, RX, hz);
  // The tuner takes whole Hz, so the difference from the exact value is kept. The adjustment
  // counts parts in 1e8: at 100 MHz an adjustment of 50 makes the exact value 99999950 Hz.
  hw_freq_rounding_error = static_cast<float>(hz - (1e8 - bladerf_par[FREQ_ADJUST]) * fg_par.center_freq * 0.01);
  sys_command(SYSCMD_BLADERF_DC_CAL);
}

void calibrate_bladerf_dc() {
  // A bandwidth of 0 means the low pass filter is bypassed or disabled, so there is nothing to
  // calibrate. The command is queued to another thread and may be run when the device is already
  // closed, hence the null test.
  if (bladerf_par[BANDWIDTH] == 0 || !blade_device) return;
  blade.bladerf_calibrate_dc(blade_device, BLADERF_DC_CAL_RX_LPF);
  blade.bladerf_calibrate_dc(blade_device, BLADERF_DC_CAL_LPF_TUNING);
}

namespace {

bool read_bladerf_par() {
  if (!read_checked_par_file("par_bladerf", bladerf_keys, bladerf_par, BLADERF_PAR_COUNT, BLADERF_CHECK))
    return false;
  const int32_t factor = bladerf_par[RESAMPLING];
  if (factor < 0 || factor > 2) return false;
  // The file must agree with the rate chosen in set-up, which init_bladerf computes by the same
  // expression. The shift binds before the comparison: a corrected rate of 8000000 with factor 2
  // requires ui.rx_ad_speed to be 2000000.
  return ui.rx_ad_speed == corrected_rate(bladerf_par[RX_SPEED], bladerf_par[FREQ_ADJUST]) >> factor;
}

bool stop_asked() { return kill_all_flag || thread_command[THREAD_BLAD] == THRCMD_STOP; }

void show_bladerf_waiting(double start) {
  char text[40];
  snprintf(text, sizeof text, "Waiting %.2f", current_time() - start);
  write_text_px(wg_par.xleft + 4 * text_width, wg_par.yborder - 3 * text_height, text);
  refresh_screen();
}

// Opens the device of the stored serial, waiting while it is not there: 0,
// -1 at a stop, or a fatal error.
int32_t open_bladerf_device(double start) {
  // The screen is cleared only at the first failed open, not on every retry.
  bool cleared = false;
  for (;;) {
    if (stop_asked()) return -1;
    struct bladerf_devinfo* list = nullptr;
    const int count = blade.bladerf_get_device_list(&list);
    // A missing device is not an error here: the loop goes on polling until it is plugged in or a
    // stop is asked for.
    if (count < 0 && count != BLADERF_ERR_NODEV) return 1543962;
    for (int i = 0; i < count; i++) {
      // strnlen returns the full array size when no terminator is found, and such a serial must
      // not reach the string comparison.
      if (strnlen(list[i].serial, sizeof list[i].serial) >= sizeof list[i].serial) {
        blade.bladerf_free_device_list(list);
        return 1543962;
      }
      if (!serial_matches(list[i].serial, &bladerf_par[SERNO1], SERIAL_WORDS)) continue;
      rx_device_state = blade.bladerf_open_with_devinfo(&blade_device, &list[i]);
      if (rx_device_state == 0) {
        blade.bladerf_free_device_list(list);
        return 0;
      }
      // A device that is found but does not open is tried again on the next round, about 0.1 s
      // later.
      blade_device = nullptr;
      if (!cleared) clear_screen();
      cleared = true;
    }
    if (count > 0) blade.bladerf_free_device_list(list);
    show_bladerf_waiting(start);
    sleep_us(100000);
  }
}

// The FPGA, sampling and rate of the open device: 0 or a fatal error.
int32_t program_bladerf_device() {
  const int configured = blade.bladerf_is_fpga_configured(blade_device);
  if (configured < 0) return 1380;
  if (configured == 0) return 1381;
  if (blade.bladerf_set_sampling(blade_device, static_cast<bladerf_sampling>(bladerf_par[SAMPLING])) != 0)
    return 1383;
  bladerf_sample_rate actual = 0;
  if (blade.bladerf_set_sample_rate(blade_device, RX, bladerf_par[RX_SPEED], &actual) != 0) return 1385;
  // Set-up stored the rate the device reported, so the same request should give exactly that rate
  // again. The FFT bandwidth and frequency scales depend on it, so a deviation is an error.
  if (static_cast<int32_t>(actual) != bladerf_par[RX_SPEED]) return 1386;
  return 0;
}

// Three cases: the filter is disabled with J61 input, set to the stored bandwidth when that is not
// 0, and bypassed otherwise.
void set_bladerf_filter() {
  if (bladerf_par[SAMPLING] != 1) {
    blade.bladerf_set_lpf_mode(blade_device, RX, BLADERF_LPF_DISABLED);
  } else if (bladerf_par[BANDWIDTH] != 0) {
    blade.bladerf_set_lpf_mode(blade_device, RX, BLADERF_LPF_NORMAL);
    blade.bladerf_set_bandwidth(blade_device, RX, bladerf_par[BANDWIDTH], nullptr);
  } else {
    blade.bladerf_set_lpf_mode(blade_device, RX, BLADERF_LPF_BYPASSED);
  }
  if (bladerf_par[USE_EXPANSION] == 1 && expansion_bound()) {
    blade.bladerf_expansion_attach(blade_device, BLADERF_XB_200);
    blade.bladerf_xb200_set_filterbank(blade_device, RX, BLADERF_XB200_AUTO_3DB);
  }
}

void stream_bladerf() {
  ChangeCopies copies;
  // Copied before the first settings are made, so that a change arriving in the meantime still
  // differs from the copies and is followed in the loop.
  copy_change_counters(copies);
  set_bladerf_filter();
  const bool tuned = bladerf_par[SAMPLING] == 1;
  if (tuned) {
    set_rx_hardware_gain();
    set_bladerf_gain();
    set_bladerf_frequency();
  }
  update_fft1_rate_constants();
  // Returning here still leads to end_bladerf_stream in the caller, which stops the stream thread
  // already started.
  if (!pass_sdr_start_gate(THREAD_BLAD)) return;
  RateMeasure rate;
  start_sdr_rate_measure(rate);
  while (thread_body_running(THREAD_BLAD)) {
    if (tuned) follow_changes_directly(copies, set_bladerf_gain, set_bladerf_frequency);
    wait_event(EVENT_SDR_DATA);
    drain_timf1_callback_blocks(rate);
  }
}

// The leaving flag frees a stream thread that is still waiting to start, and the 1 asks a running
// callback to finish. The wait for its 2 is limited to 500 times 2 ms, one second, since the
// callback may never have run; the join follows in either case.
void end_bladerf_stream() {
  blade_input_leaving = true;
  bladerf_stream_stop = 1;
  for (int32_t k = 0; k < 500 && bladerf_stream_stop != 2; k++) sleep_us(2000);
  join_thread(THREAD_BL_S);
}

}  // namespace

void bladerf_input() {
  create_event(EVENT_SDR_DATA);
  blade_input_leaving = false;
  if (load_bladerf_library()) {
    const double start = current_time();
    if (!read_bladerf_par()) {
      tmverr(1379);
    } else {
      start_timf1_callback_input();
      int32_t error = open_bladerf_device(start);
      if (error > 0) tmverr(error);
      if (error == 0) {
        error = program_bladerf_device();
        if (error != 0) {
          tmverr(error);
        } else {
          // Cleared before the stream thread starts, so that a stop asked
          // for at any time after stays asked.
          bladerf_stream_stop = 0;
          start_thread(THREAD_BL_S);
          stream_bladerf();
          end_bladerf_stream();
        }
        blade.bladerf_close(blade_device);
        blade_device = nullptr;
      }
    }
    unload_bladerf_library();
  }
  // The state is reset and the input ended on failures as well, so no path above may return early.
  rx_device_state = -1;
  end_sdr_input(THREAD_BLAD);
  close_event(EVENT_SDR_DATA);
}

int32_t show_bladerf_parms(int32_t* line) {
  // A local copy, so showing the settings leaves the running receiver's bladerf_par alone.
  int32_t par[BLADERF_PAR_COUNT];
  const int32_t result = read_par_file("par_bladerf", BLADERF_PAR_COUNT, bladerf_keys, par);
  if (result != 0) return result;
  // This reader does not check the range of the factor, and a shift by a negative or huge value is
  // undefined.
  const int32_t factor = std::clamp(par[RESAMPLING], 0, 2);
  show_parm_line(line, "Sampling rate=%i Hz, Resampling=%d, FFT bandwidth=%.3f kHz  ", par[RX_SPEED],
                 par[RESAMPLING], (par[RX_SPEED] >> factor) * 0.001);
  // One unit is 10 ppb, so a stored 25 is shown as 250 ppb.
  show_parm_line(line, "Xtal adjust = %.0f ppb", par[FREQ_ADJUST] * 10.0);
  if (par[SAMPLING] == 1) {
    char first[120];
    snprintf(first, sizeof first, "Connection via %s, Gain mode = %s%s", "SMA and tuner",
             par[GAIN_MODE] != 0 ? "sensitivity" : "linearity",
             par[USE_EXPANSION] == 1 ? ", XB-200 expansion board used." : "");
    if (par[BANDWIDTH] != 0)
      show_parm_line(line, "%s, Low pass filter bandwidth %d kHz.", first, par[BANDWIDTH] / 1000);
    else
      show_parm_line(line, "%s, Low pass filter bypassed.", first);
  }
  return 0;
}

namespace {

const char* version_text(const struct bladerf_version& v) { return v.describe ? v.describe : ""; }

// The device's FPGA and versions; a fatal error or 0.
int32_t show_bladerf_versions(int32_t& line) {
  bladerf_fpga_size size;
  if (blade.bladerf_get_fpga_size(blade_device, &size) != 0) return 1371;
  const int configured = blade.bladerf_is_fpga_configured(blade_device);
  if (configured < 0) return 1373;
  if (configured == 0) return size == BLADERF_FPGA_40KLE ? 1374 : size == BLADERF_FPGA_115KLE ? 1387 : 1388;
  // Zeroed so that version_text finds a null description if a call leaves it unset.
  struct bladerf_version fpga{}, firmware{}, library{};
  if (blade.bladerf_fpga_version(blade_device, &fpga) != 0) return 1375;
  const char* size_name = size == BLADERF_FPGA_40KLE ? "40k LE" : size == BLADERF_FPGA_115KLE ? "115 kLE" : "Unknown";
  show_setup_line(2, line++, "FPGA size: %s   FPGA version %d.%d.%d (%s),", size_name, fpga.major, fpga.minor,
                  fpga.patch, version_text(fpga));
  if (blade.bladerf_fw_version(blade_device, &firmware) != 0) return 1372;
  show_setup_line(2, line++, "FX3 firmware version %d.%d.%d (%s),", firmware.major, firmware.minor, firmware.patch,
                  version_text(firmware));
  blade.bladerf_version(&library);
  show_setup_line(2, line++, "libbladerf version %d.%d.%d (%s)", library.major, library.minor, library.patch,
                  version_text(library));
  return 0;
}

// The rate, factor and filter questions until the user accepts them: 0,
// -1 at the stop of everything, or a fatal error.
int32_t ask_bladerf_rate_and_filter(int32_t& line) {
  // Only an N to the combination of rate and bandwidth repeats the loop, starting again from the
  // rate.
  for (;;) {
    char prompt[80];
    snprintf(prompt, sizeof prompt, "Set RX sampling speed in Hz %d to %d =>", 79000, 40000000);
    show_setup_line(2, ++line, "%s", prompt);
    const int32_t rate = input_integer(after_prompt(prompt), line, 8, 79000, 40000000);
    if (kill_all_flag) return -1;
    bladerf_sample_rate actual = 0;
    // The rate is programmed at once to learn what the device really delivers; that actual value
    // is stored, not the one typed.
    if (blade.bladerf_set_sample_rate(blade_device, RX, rate, &actual) != 0) return 1384;
    bladerf_par[RX_SPEED] = static_cast<int32_t>(actual);
    show_setup_line(2, ++line, "Actual RX sampling rate=%d", bladerf_par[RX_SPEED]);
    const char* factor_prompt = "Enter resampling factor in powers of two (0-2) =>";
    show_setup_line(2, ++line, "%s", factor_prompt);
    bladerf_par[RESAMPLING] = input_integer(after_prompt(factor_prompt), line, 1, 0, 2);
    if (kill_all_flag) return -1;
    show_setup_line(2, ++line, "FFT bandwidth in Tamrel %d", bladerf_par[RX_SPEED] >> bladerf_par[RESAMPLING]);
    // Input via J61 passes neither filter nor tuner gain, so these questions are skipped and zeros
    // stored.
    if (bladerf_par[SAMPLING] == 2) {
      bladerf_par[BANDWIDTH] = 0;
      bladerf_par[GAIN_MODE] = 0;
      return 0;
    }
    const int32_t filter = ask_yes_no(++line, "Enable filter ? (Y/N) =>");
    if (filter == 0) return -1;
    if (filter == 'Y') {
      const char* bw_prompt = "Set filter bandwidth in kHz (1500 to 14000) =>";
      show_setup_line(2, ++line, "%s", bw_prompt);
      const int32_t khz = input_integer(after_prompt(bw_prompt), line, 5, 1500, 14000);
      if (kill_all_flag) return -1;
      bladerf_bandwidth actual_bw = 0;
      blade.bladerf_set_bandwidth(blade_device, RX, 1000 * khz, &actual_bw);
      bladerf_par[BANDWIDTH] = static_cast<int32_t>(actual_bw);
      show_setup_line(2, ++line, "Actual bandwidth=%d", bladerf_par[BANDWIDTH] / 1000);
      const int32_t ok = ask_yes_no(++line, "Is this combination of rate and bandwidth OK? (Y/N) =>");
      if (ok == 0) return -1;
      if (ok == 'N') continue;
    } else {
      bladerf_par[BANDWIDTH] = 0;
    }
    show_setup_line(2, ++line, "%s", "Select gain mode.");
    show_setup_line(2, ++line, "%s", "0=Linearity.");
    show_setup_line(2, ++line, "%s", "1=Sensitivity.");
    show_setup_line(2, ++line, "%s", "=>");
    bladerf_par[GAIN_MODE] = input_integer(after_prompt("=>"), line, 1, 0, 1);
    return kill_all_flag ? -1 : 0;
  }
}

// The questions of an open device: 0, -1 at the stop, or a fatal error.
int32_t ask_bladerf_settings(int32_t& line) {
  if (const int32_t error = show_bladerf_versions(line)) return error;
  const int32_t j61 = ask_yes_no(++line, "Input via J61 (Y/N)");
  if (j61 == 0) return -1;
  bladerf_par[SAMPLING] = j61 == 'Y' ? 2 : 1;
  bladerf_par[USE_EXPANSION] = 0;
  if (blade.bladerf_set_sampling(blade_device, static_cast<bladerf_sampling>(bladerf_par[SAMPLING])) != 0)
    return 1382;
  // Passes on both a fatal error and the -1 of a stop.
  if (const int32_t r = ask_bladerf_rate_and_filter(line)) return r;
  // Makes room for the remaining questions: with a last line of 40, any line above 30 starts a
  // fresh screen.
  if (line > 3 * screen_last_line / 4) {
    clear_screen();
    line = 2;
  }
  bladerf_par[FREQ_ADJUST] = ask_freq_adjust(++line);
  if (kill_all_flag) return -1;
  if (bladerf_par[SAMPLING] == 1) {
    if (expansion_bound()) {
      const int32_t xb = ask_yes_no(++line, "Use XB-200 expansion board (Y/N)");
      if (xb == 0) return -1;
      bladerf_par[USE_EXPANSION] = xb == 'Y' ? 1 : 0;
    } else {
      show_setup_line(2, ++line, "%s", "The bladeRF library does not support XB-200. (Too old.)");
      wait_any_key(++line);
    }
  }
  return 0;
}

const char* backend_name(bladerf_backend backend) {
  if (backend == BLADERF_BACKEND_LINUX) return "Linux kernel driver";
  if (backend == BLADERF_BACKEND_LIBUSB) return "libusb";
  return "Unknown";
}

}  // namespace

void init_bladerf() {
  if (!load_bladerf_library()) return;
  clear_screen();
  struct bladerf_devinfo* list = nullptr;
  const int count = blade.bladerf_get_device_list(&list);
  if (count <= 0) {
    if (count == BLADERF_ERR_NODEV || count == 0)
      show_setup_line(2, 2, "%s", "No bladeRF devices found.");
    else
      show_setup_line(2, 2, "Failed to probe for devices: %s", blade.bladerf_strerror(count));
    wait_any_key(3);
    unload_bladerf_library();
    return;
  }
  int32_t line = 2;
  for (int i = 0; i < count; i++)
    show_setup_line(2, line++, "%d BladeRF:%s Ser:%s Bus/Addr: %d/%d ", i, backend_name(list[i].backend),
                    list[i].serial, list[i].usb_bus, list[i].usb_addr);
  int32_t chosen = 0;
  if (count == 1) {
    show_setup_line(2, ++line, "%s", "Device autoselected");
  } else {
    const char* prompt = "Select device by line number:";
    show_setup_line(2, ++line, "%s", prompt);
    chosen = input_integer(after_prompt(prompt), line, 2, 0, count - 1);
  }
  line++;
  if (!kill_all_flag) {
    // The serial number, not the list position, identifies the device later, because the order of
    // the list can change.
    serial_to_words(list[chosen].serial, &bladerf_par[SERNO1], SERIAL_WORDS);
    const int opened = blade.bladerf_open_with_devinfo(&blade_device, &list[chosen]);
    blade.bladerf_free_device_list(list);
    // Cleared so that the release at the end happens only when the stop skipped this block.
    list = nullptr;
    if (opened != 0) {
      blade_device = nullptr;
      tmverr(1370);
    } else {
      const int32_t r = ask_bladerf_settings(line);
      if (r > 0) tmverr(r);
      // A stop gives -1, which shows no error and also leaves the file and the ui settings
      // untouched.
      if (r == 0) {
        bladerf_par[CHECK] = BLADERF_CHECK;
        if (!write_int_par_file("par_bladerf", bladerf_keys, bladerf_par, BLADERF_PAR_COUNT)) {
          tmverr(381268);
        } else {
          const bool sma = bladerf_par[SAMPLING] == 1;
          ui.rx_ad_device_no = RXDEV_BLADERF;
          ui.rx_ad_speed = corrected_rate(bladerf_par[RX_SPEED], bladerf_par[FREQ_ADJUST]) >> bladerf_par[RESAMPLING];
          // The tuner delivers one RF channel as an I/Q pair; J61 input is taken as two separate
          // RF channels. Both fill two A/D channels.
          ui.rx_input_mode = sma ? IQ_DATA : 0;
          ui.rx_rf_channels = sma ? 1 : 2;
          ui.rx_ad_channels = 2;
          ui.rx_ad_mode = 0;
        }
      }
      blade.bladerf_close(blade_device);
      blade_device = nullptr;
    }
  }
  if (list) blade.bladerf_free_device_list(list);
  unload_bladerf_library();
}
