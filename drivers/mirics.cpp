/*
 * Receives samples from a Mirics dongle through libmirisdr and sets up its parameters. init_mirics
 * asks for the settings and writes them to par_mirics; mirics_input reads them back, opens the
 * dongle with the stored serial and starts a second thread that sits in the library's asynchronous
 * read. The library's callback turns transfers into 16-bit samples for timf1, while the input
 * thread applies gain and frequency changes and drains the blocks. Both threads share miri_device,
 * so the stream thread is joined before the device is closed and the library unloaded.
 */
#include "drivers/mirics.h"

#include <mirisdr.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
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
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_setup.h"
#include "io/sound_streams.h"
#include "wideband/rx_sizing.h"

int32_t mirics_par[MIRICS_PAR_COUNT];
// Filled from the open device; the first mirics_gain_count values are valid, and the count is 0
// again once the device is closed.
int32_t mirics_gain_list[256];
int32_t mirics_gain_count;
int32_t mirics_gain;
// Set by the input thread when it ends the stream; the callback answers by cancelling the
// asynchronous read.
std::atomic<int32_t> mirics_stream_stop;

namespace {

// Indexes into mirics_par, in the order of mirics_keys. SERNO1 takes three places (1 to 3), hence
// the jump to 4. CHECK has to stay last, since read_checked_par_file tests the last value.
enum MiricsKey { SAMPLING_SPEED, SERNO1, FREQ_ADJUST = 4, SAMPL_FORMAT, IF_FREQ, IF_BANDWIDTH, USB_TRANSFER, FLAVOUR, CHECK };
constexpr int32_t MIRICS_CHECK = 20350;
// Three words hold 12 characters, so serials that differ only after the twelfth count as the same
// device.
constexpr int32_t SERIAL_WORDS = 3;
const char* const mirics_keys[MIRICS_PAR_COUNT] = {"Sampling speed", "Serno1",       "Serno2",       "Serno3",
                                                   "Freq adjust",    "Sampl format", "IF freq",      "IF bandwidth",
                                                   "USB transfer",   "HW flavour",   "Check"};
// Indexed by the stored format number, so the order must agree with format_lines, whose leading
// digit is what the user types.
const char* const format_names[6] = {"AUTO", "504_S8", "504_S16", "384_S16", "336_S16", "252_S16"};
const char* const format_lines[6] = {"0=Auto",
                                     "1=8 bit (504_S8) Max 12.096 MHz",
                                     "2=8 bit (504_S16) Max 12.096 MHz",
                                     "3=10+2 bit (384_S16) Max 9.216 MHz",
                                     "4=12 bit (336_S16) Max 8.064 MHz",
                                     "5=14 bit (252_S16) Max 6.048 MHz"};
// Indexed by the letter chosen in ask_mirics_settings: 'C' is index 2, 1620000 Hz. The menu texts
// there must keep the same order, as they must for the bandwidths.
constexpr int32_t if_frequencies[4] = {0, 450000, 1620000, 2048000};
constexpr int32_t if_bandwidths[8] = {200000, 300000, 600000, 1536000, 5000000, 6000000, 7000000, 8000000};

// The library's calls that the installed header leaves out.
using SetByName = int (*)(mirisdr_dev_t* device, char* name);
using SetValue = int (*)(mirisdr_dev_t* device, uint32_t value);
using OpenWithFlavour = int (*)(mirisdr_dev_t** device, int flavour, uint32_t index);

#define MIRICS_REQUIRED(X)                                                                                         \
  X(mirisdr_open) X(mirisdr_close) X(mirisdr_reset_buffer) X(mirisdr_get_tuner_gains) X(mirisdr_set_sample_rate)  \
  X(mirisdr_get_sample_rate) X(mirisdr_get_device_count) X(mirisdr_get_device_name)                               \
  X(mirisdr_get_device_usb_strings)
#define MIRICS_REQUIRED_UNDECLARED(X) \
  X(mirisdr_set_transfer, SetByName)  \
  X(mirisdr_read_async, decltype(&::mirisdr_read_async)) X(mirisdr_cancel_async, decltype(&::mirisdr_cancel_async)) \
  X(mirisdr_read_sync, decltype(&::mirisdr_read_sync)) X(mirisdr_set_bandwidth, SetValue)                            \
  X(mirisdr_set_center_freq, decltype(&::mirisdr_set_center_freq)) X(mirisdr_set_if_freq, SetValue)                 \
  X(mirisdr_set_sample_format, SetByName) X(mirisdr_set_tuner_gain, decltype(&::mirisdr_set_tuner_gain))
// These are never called; their presence alone tells which form of mirisdr_open the library has.
#define MIRICS_FLAVOUR_NAMES(X) X(mirisdr_get_band) X(mirisdr_set_mixbuffer_gain) X(mirisdr_get_mixbuffer_gain)

// The same lists make these pointers and the rows of the tables below, so a name added to a list
// gets both its field and its lookup.
struct MiricsEntries {
#define ENTRY_POINTER(name) decltype(&::name) name;
#define TYPED_POINTER(name, type) type name;
#define PRESENCE_POINTER(name) void* name;
  MIRICS_REQUIRED(ENTRY_POINTER)
  MIRICS_REQUIRED_UNDECLARED(TYPED_POINTER)
  MIRICS_FLAVOUR_NAMES(PRESENCE_POINTER)
#undef ENTRY_POINTER
#undef TYPED_POINTER
#undef PRESENCE_POINTER
};
MiricsEntries miri;

#define ENTRY_ROW(name) {#name, &miri.name},
#define TYPED_ROW(name, type) {#name, &miri.name},
const LibraryEntry mirics_required[] = {MIRICS_REQUIRED(ENTRY_ROW) MIRICS_REQUIRED_UNDECLARED(TYPED_ROW)};
const LibraryEntry mirics_optional[] = {MIRICS_FLAVOUR_NAMES(ENTRY_ROW)};
#undef ENTRY_ROW
#undef TYPED_ROW

// The one open device, set by open_mirics and null again after the close.
mirisdr_dev_t* miri_device;
// Separate from mirics_stream_stop: this one releases a stream thread that still waits for the
// input thread and has no callback yet.
std::atomic<bool> miri_input_leaving;

bool opens_with_flavour() {
  return miri.mirisdr_get_band && miri.mirisdr_set_mixbuffer_gain && miri.mirisdr_get_mixbuffer_gain;
}

// A library with the flavour entries takes the flavour as the second argument and the index as the
// third. The declared two-argument type would pass the index in the wrong place, hence the cast.
// Callers take a negative result as a failure.
int open_mirics(uint32_t index) {
  if (opens_with_flavour())
    return reinterpret_cast<OpenWithFlavour>(reinterpret_cast<void*>(miri.mirisdr_open))(&miri_device, mirics_par[FLAVOUR], index);
  return miri.mirisdr_open(&miri_device, index);
}

uint32_t mirics_frequency() { return static_cast<uint32_t>(fg_par.center_freq * 1e6); }

}  // namespace

RunTimeLibrary mirics_library{"mirisdr.dll", mirics_required, std::size(mirics_required), mirics_optional,
                              std::size(mirics_optional), nullptr, 0};

bool load_mirics_library() { return load_run_time_library(mirics_library, true); }
void unload_mirics_library() { unload_run_time_library(mirics_library); }

// Returns the number of bytes stored in `out`, which needs room for `length` samples when `bytes`
// is set. Single bytes are signed and scaled to the top of 16 bits: -128 becomes -32768 and 127
// becomes 32512. Otherwise the data is copied as it is, less an odd last byte: 4097 bytes give
// 4096.
int32_t convert_mirics_samples(const uint8_t* data, int32_t length, bool bytes, int16_t* out) {
  if (!bytes) {
    std::copy(data, data + (length & ~1), reinterpret_cast<uint8_t*>(out));
    return length & ~1;
  }
  for (int32_t i = 0; i < length; i++) out[i] = static_cast<int16_t>(static_cast<int8_t>(data[i]) * 256);
  return 2 * length;
}

void mirics_callback(unsigned char* data, uint32_t length, void*) {
  // Kept between calls so that transfers of equal size need no new allocation; this relies on one
  // stream at a time.
  static std::vector<int16_t> converted;
  converted.resize(length);
  const int32_t bytes = convert_mirics_samples(data, static_cast<int32_t>(length),
                                               (ui.rx_input_mode & BYTE_INPUT) != 0, converted.data());
  store_timf1_callback_transfer(converted.data(), bytes, EVENT_SDR_DATA);
  // Tested after the store, so the transfer in hand still reaches timf1.
  if (mirics_stream_stop) miri.mirisdr_cancel_async(miri_device);
}

// Half an input block, within the limits: 65536 gives 32768, while 600 gives 300 and is raised to
// 512. With byte input the conversion doubles the transfer to a whole block.
int32_t mirics_buffer_bytes() { return std::clamp(snd[RXAD].block_bytes / 2, 512, 4194304); }

void run_mirics_async_thread() {
  const int32_t bytes = mirics_buffer_bytes();
  mirics_stream_stop = 0;
  // The library takes a non-const char pointer, so the name is copied to a writable array.
  char transfer[8];
  snprintf(transfer, sizeof transfer, "%s", mirics_par[USB_TRANSFER] == 0 ? "ISOC" : "BULK");
  miri.mirisdr_set_transfer(miri_device, transfer);
  // Enough buffers for a tenth of the sampling speed in bytes, and at least 4: 8000000 Hz with
  // 32768 bytes gives 24.
  const uint32_t count = std::max(4, static_cast<int32_t>(mirics_par[SAMPLING_SPEED] * 0.1 / bytes));
  // The two threads wait for each other in turn: this one reports running only after THREAD_MIRI
  // runs, and stream_mirics goes on only after that report.
  if (wait_for_input_or_leaving(THREAD_MIRI, miri_input_leaving)) {
    thread_status[THREAD_MIRS] = THRSTAT_RUNNING;
    if (miri.mirisdr_reset_buffer(miri_device) != 0) {
      tmverr(1378);
    } else {
      // Blocks here until the read is cancelled, by the callback or by end_mirics_stream.
      miri.mirisdr_read_async(miri_device, mirics_callback, nullptr, count, bytes);
      // The library's last transfer; the chain still reads timf1, so not
      // there.
      std::vector<uint8_t> last(bytes);
      int read = 0;
      miri.mirisdr_read_sync(miri_device, last.data(), bytes, &read);
    }
  }
  // Reached on every path, because end_mirics_stream waits for this status without a limit. The
  // device is not used by this thread after it.
  thread_status[THREAD_MIRS] = THRSTAT_RETURNED;
}

void set_mirics_gain() {
  miri.mirisdr_set_tuner_gain(miri_device, mirics_gain);
  miri.mirisdr_set_center_freq(miri_device, mirics_frequency());
}

// The gain is written between two tunings, so the centre frequency is the last thing programmed,
// as it is in set_mirics_gain.
void set_mirics_frequency() {
  miri.mirisdr_set_center_freq(miri_device, mirics_frequency());
  miri.mirisdr_set_tuner_gain(miri_device, mirics_gain);
  miri.mirisdr_set_center_freq(miri_device, mirics_frequency());
}

namespace {

// The settings must also belong to the current set-up: the rate worked out from them has to equal
// the one init_mirics stored in `ui`. With 8000000 Hz and an error of 100, that is 8000008.
bool read_mirics_par() {
  return read_checked_par_file("par_mirics", mirics_keys, mirics_par, MIRICS_PAR_COUNT, MIRICS_CHECK) &&
         ui.rx_ad_speed == corrected_rate(mirics_par[SAMPLING_SPEED], mirics_par[FREQ_ADJUST]);
}

bool stop_asked() { return kill_all_flag || thread_command[THREAD_MIRI] == THRCMD_STOP; }

// Searches until the device is open or a stop is asked for; there is no time limit. The devices
// are counted anew on each pass, so one plugged in later is found. A device that cannot be queried
// or opened is passed over and tried again on the next pass.
bool open_mirics_device(double start) {
  bool shown = false;
  for (int32_t pass = 1;; pass++) {
    if (stop_asked()) return false;
    const uint32_t count = miri.mirisdr_get_device_count();
    for (uint32_t i = 0; i < count; i++) {
      char manufacturer[256] = "", product[256] = "", serial[256] = "";
      if (miri.mirisdr_get_device_usb_strings(i, manufacturer, product, serial) != 0) continue;
      if (!serial_matches(serial, &mirics_par[SERNO1], SERIAL_WORDS)) continue;
      rx_device_state = open_mirics(i);
      if (rx_device_state >= 0) {
        if (shown) clear_waiting_line();
        return true;
      }
    }
    // The first four passes follow one another at once and show nothing; from the fifth on there
    // is a message and a pause of 0.1 s.
    if (pass >= 5) {
      show_waiting_line("Mirics USB not found %.2f", start);
      shown = true;
      sleep_us(100000);
    }
  }
}

// The open device's rate and gain list: 0 or the fatal error.
int32_t program_mirics_device() {
  // The library gets its own uncorrected figure; the crystal error is only in ui.rx_ad_speed.
  if (miri.mirisdr_set_sample_rate(miri_device, mirics_par[SAMPLING_SPEED]) != 0) return 1368;
  // A null list asks for the count alone. It is checked against 256, the size of both arrays,
  // before the second call fills one, and that call must report the same count.
  const int count = miri.mirisdr_get_tuner_gains(miri_device, nullptr);
  if (count < 1 || count > 256) return 1413;
  int gains[256];
  if (miri.mirisdr_get_tuner_gains(miri_device, gains) != count) return 1413;
  std::copy(gains, gains + count, mirics_gain_list);
  mirics_gain_count = count;
  return 0;
}

void stream_mirics() {
  // One below the counters: the first pass sets gain and frequency.
  ChangeCopies copies;
  copy_change_counters(copies);
  copies.freq--;
  copies.gain--;
  set_rx_hardware_gain();
  miri.mirisdr_set_if_freq(miri_device, mirics_par[IF_FREQ]);
  miri.mirisdr_set_bandwidth(miri_device, mirics_par[IF_BANDWIDTH]);
  char format[16];
  // A number from the file outside 0 to 5 is brought to the nearest valid one, so the table is
  // never read past its ends.
  snprintf(format, sizeof format, "%s", format_names[std::clamp(mirics_par[SAMPL_FORMAT], 0, 5)]);
  miri.mirisdr_set_sample_format(miri_device, format);
  update_fft1_rate_constants();
  if (!pass_sdr_start_gate(THREAD_MIRI)) return;
  start_thread(THREAD_MIRS);
  while (thread_status[THREAD_MIRS] != THRSTAT_RUNNING) {
    // The stream thread may return without ever having run, after a failed buffer reset for
    // instance; waiting for the running status alone would then hang.
    if (thread_status[THREAD_MIRS] == THRSTAT_RETURNED || stop_asked()) return;
    sleep_us(10000);
  }
  RateMeasure rate;
  start_sdr_rate_measure(rate);
  while (thread_body_running(THREAD_MIRI)) {
    // Changes are looked at once per wake-up, so a new gain or frequency is applied when the next
    // data event arrives.
    follow_changes_directly(copies, set_mirics_gain, set_mirics_frequency);
    wait_event(EVENT_SDR_DATA);
    drain_timf1_callback_blocks(rate);
  }
}

// The callback cancels the stream; a device that delivers nothing more
// never calls it, so after a while the stream is cancelled from here.
void end_mirics_stream() {
  // Both flags are needed, since the stream thread may still be waiting to start or may already be
  // inside the asynchronous read.
  miri_input_leaving = true;
  mirics_stream_stop = 1;
  // No stream thread was started, as after a refused start gate, so there is no status to wait for
  // and nothing to join.
  if (thread_command[THREAD_MIRS] == THRCMD_NONE) return;
  for (int32_t k = 0; thread_status[THREAD_MIRS] != THRSTAT_RETURNED; k++) {
    // After 50 waits of 10 ms, half a second, the cancel is repeated at every step until the
    // thread has returned.
    if (k >= 50) miri.mirisdr_cancel_async(miri_device);
    sleep_us(10000);
  }
  join_thread(THREAD_MIRS);
}

}  // namespace

// Body of the input thread. The nesting undoes just what was reached: a device that could not be
// programmed is closed without ending a stream, and the library is unloaded even when no device
// was opened. The closing steps after it run on every path.
void mirics_input() {
  create_event(EVENT_SDR_DATA);
  // Cleared before the stream thread can start; a value left from an earlier run would make it
  // return at once.
  miri_input_leaving = false;
  const double start = current_time();
  if (!read_mirics_par()) {
    tmverr(1377);
  } else {
    start_timf1_callback_input();
    if (load_mirics_library()) {
      if (open_mirics_device(start)) {
        if (const int32_t error = program_mirics_device()) {
          tmverr(error);
        } else {
          stream_mirics();
          end_mirics_stream();
        }
        miri.mirisdr_close(miri_device);
        miri_device = nullptr;
      }
      mirics_gain_count = 0;
      unload_mirics_library();
    }
  }
  rx_device_state = -1;
  end_sdr_input(THREAD_MIRI);
  close_event(EVENT_SDR_DATA);
}

int32_t show_mirics_parms(int32_t* line) {
  // A local copy, so a listing leaves the settings in use alone. A failed read returns its code
  // and shows nothing.
  int32_t par[MIRICS_PAR_COUNT];
  const int32_t result = read_par_file("par_mirics", MIRICS_PAR_COUNT, mirics_keys, par);
  if (result != 0) return result;
  // The error is stored in units of 10 ppb: 100 is shown as 1000 ppb.
  show_parm_line(line, "Sampling rate      = %i, Xtal adjust = %.0f ppb", par[SAMPLING_SPEED], par[FREQ_ADJUST] * 10.0);
  show_parm_line(line, "Sampling format    = %s  USB transfer: %s", format_names[std::clamp(par[SAMPL_FORMAT], 0, 5)],
                 par[USB_TRANSFER] == 0 ? "isosynchronous" : "bulk");
  show_parm_line(line, "IF frequency       = %d kHz, IF bandwidth = %d kHz", par[IF_FREQ] / 1000,
                 par[IF_BANDWIDTH] / 1000);
  return 0;
}

namespace {

// The set-up's questions from the format on; false at the stop or after a
// fatal error.
bool ask_mirics_settings(uint32_t index) {
  clear_screen();
  int32_t line = 2;
  for (const char* text : format_lines) show_setup_line(2, line++, "%s", text);
  const char* prompt = "Select format for USB transfer (0 to 5) =>";
  show_setup_line(2, ++line, "%s", prompt);
  mirics_par[SAMPL_FORMAT] = input_integer(after_prompt(prompt), line, 1, 0, 5);
  if (kill_all_flag) return false;
  clear_screen();
  line = 2;
  show_setup_line(2, line++, "%s", format_lines[mirics_par[SAMPL_FORMAT]]);
  for (const char* text : {"A=Zero IF", "B=450 kHz", "C=1620 kHz", "D=2048 kHz"}) show_setup_line(2, line++, "%s", text);
  const int32_t f = ask_letter(line++, "Select IF frequency (A to D) =>", 4);
  if (f < 0) return false;
  mirics_par[IF_FREQ] = if_frequencies[f];
  show_setup_line(2, line++, "Selected IF frequency is %d Hz", mirics_par[IF_FREQ]);
  for (const char* text : {"A=200 kHz", "B=300 kHz", "C=600 kHz", "D=1536 kHz", "E=5 MHz", "F=6 MHz", "G=7 MHz", "H=8 MHz"})
    show_setup_line(2, line++, "%s", text);
  const int32_t b = ask_letter(line++, "Select IF bandwidth (A to H) =>", 8);
  if (b < 0) return false;
  mirics_par[IF_BANDWIDTH] = if_bandwidths[b];
  show_setup_line(2, line++, "Selected bandwidth is %d Hz", mirics_par[IF_BANDWIDTH]);
  // Stays 0 when the library takes no flavour, so the key has a defined value in the file.
  mirics_par[FLAVOUR] = 0;
  if (opens_with_flavour()) {
    for (const char* text : {"Flavours:", "A=Default", "B=SDRPlay"}) show_setup_line(2, line++, "%s", text);
    const int32_t h = ask_letter(line++, "Select hardware flavour:", 2);
    if (h < 0) return false;
    mirics_par[FLAVOUR] = h;
  }
  // Opened only now because open_mirics reads the flavour; the device is needed to try the
  // sampling speed.
  if (open_mirics(index) < 0) {
    miri_device = nullptr;
    tmverr(1398);
    return false;
  }
  char format[16];
  snprintf(format, sizeof format, "%s", format_names[mirics_par[SAMPL_FORMAT]]);
  miri.mirisdr_set_sample_format(miri_device, format);
  miri.mirisdr_set_if_freq(miri_device, mirics_par[IF_FREQ]);
  miri.mirisdr_set_bandwidth(miri_device, mirics_par[IF_BANDWIDTH]);
  for (;;) {
    char rate_prompt[80];
    snprintf(rate_prompt, sizeof rate_prompt, "Set sampling speed in Hz (%d to %d) =>", 1500000, 15000000);
    show_setup_line(2, ++line, "%s", rate_prompt);
    const int32_t rate = input_integer(after_prompt(rate_prompt), line, 8, 1500000, 15000000);
    // Leaves the loop instead of returning, so that the device is closed below.
    if (kill_all_flag) break;
    if (miri.mirisdr_set_sample_rate(miri_device, rate) == 0) {
      // The rate is read back because the library may settle on another one than was asked for,
      // and the stored rate has to be the real one.
      mirics_par[SAMPLING_SPEED] = static_cast<int32_t>(miri.mirisdr_get_sample_rate(miri_device));
      break;
    }
    show_setup_line(2, ++line, "%s", "Failed to set sampling rate");
    wait_any_key(++line);
  }
  miri.mirisdr_close(miri_device);
  miri_device = nullptr;
  if (kill_all_flag) return false;
  show_setup_line(2, ++line, "Actual sampling speed is %d Hz", mirics_par[SAMPLING_SPEED]);
  mirics_par[FREQ_ADJUST] = ask_freq_adjust(++line);
  return !kill_all_flag;
}

}  // namespace

// Runs the set-up. The `ui` parameters change only after the file is written, so a set-up that is
// broken off leaves them as they were.
void init_mirics() {
  if (!load_mirics_library()) return;
  uint32_t chosen;
  char serial[256];
  int32_t line;
  if (choose_dongle({miri.mirisdr_get_device_count, miri.mirisdr_get_device_name, miri.mirisdr_get_device_usb_strings},
                    "Mirics not found.", ".", chosen, serial, line)) {
    serial_to_words(serial, &mirics_par[SERNO1], SERIAL_WORDS);
    if (ask_mirics_settings(chosen)) {
      mirics_par[USB_TRANSFER] = 1;
      mirics_par[CHECK] = MIRICS_CHECK;
      if (!write_int_par_file("par_mirics", mirics_keys, mirics_par, MIRICS_PAR_COUNT)) {
        tmverr(381268);
      } else {
        ui.rx_ad_device_no = RXDEV_MIRICS;
        ui.rx_ad_speed = corrected_rate(mirics_par[SAMPLING_SPEED], mirics_par[FREQ_ADJUST]);
        // A non-zero IF adds DIGITAL_IQ. Format 1 alone sets BYTE_INPUT, which makes the callback
        // widen single bytes; the others, automatic included, are taken as 16-bit data. Format 3
        // at zero IF thus gives plain IQ_DATA.
        ui.rx_input_mode = (mirics_par[IF_FREQ] != 0 ? DIGITAL_IQ | IQ_DATA : IQ_DATA) |
                           (mirics_par[SAMPL_FORMAT] == 1 ? BYTE_INPUT : 0);
        ui.rx_rf_channels = 1;
        ui.rx_ad_channels = 2;
        ui.rx_ad_mode = 0;
      }
    }
  }
  unload_mirics_library();
}
