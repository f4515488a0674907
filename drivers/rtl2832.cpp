/*
 * Streams I/Q samples from an RTL2832 USB dongle through librtlsdr functions bound at run time.
 * Set-up picks a dongle, asks for its settings and stores them with the serial number in
 * par_rtl2832; the input thread later reads that file, finds the dongle with the same serial and
 * programs it. A second thread stays inside the library's blocking read, whose callback widens the
 * bytes and stores them for the input thread, which waits on EVENT_SDR_DATA. At the end the
 * streaming thread must finish before the device is closed, and the library is unloaded last.
 */
#include "drivers/rtl2832.h"

#include <rtl-sdr.h>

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
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_setup.h"
#include "io/sound_streams.h"
#include "wideband/rx_sizing.h"

int32_t rtl2832_par[RTL2832_PAR_COUNT];
// Filled by set_rtl2832_gain_mode for a nonzero gain mode; the first rtl2832_gain_count entries
// are valid, and a count of 0 means there is no list.
int32_t rtl2832_gain_list[256];
int32_t rtl2832_gain_count;
int32_t rtl2832_gain;

namespace {

// Indices into rtl2832_par in the order of rtl2832_keys. SERNO1 is the first of three serial
// words, so GAIN_MODE jumps to 4 to leave room for the other two.
enum RtlKey { SAMPLING_SPEED, SERNO1, GAIN_MODE = 4, FREQ_ADJUST, DIRECT_SAMPLING, BANDWIDTH, CHECK };
constexpr int32_t RTL2832_CHECK = 349;
constexpr int32_t SERIAL_WORDS = 3;
const char* const rtl2832_keys[RTL2832_PAR_COUNT] = {"Sampling speed", "Serno1",          "Serno2",
                                                     "Serno3",         "Gain mode",       "Freq adjust",
                                                     "Direct sampling", "Bandwidth",      "Check"};

// Not in every version of the library's header.
using GetTunerBandwidths = int (*)(rtlsdr_dev_t* device, uint32_t* bandwidths);

// One list yields both the pointer members and the table used for binding, so a function added
// here gets both and they cannot drift apart.
#define RTL2832_REQUIRED(X)                                                                                       \
  X(rtlsdr_reset_buffer) X(rtlsdr_get_device_name) X(rtlsdr_get_device_count) X(rtlsdr_get_sample_rate)        \
  X(rtlsdr_set_agc_mode) X(rtlsdr_set_direct_sampling) X(rtlsdr_cancel_async) X(rtlsdr_set_center_freq)        \
  X(rtlsdr_close) X(rtlsdr_open) X(rtlsdr_get_device_usb_strings) X(rtlsdr_get_tuner_gains)                    \
  X(rtlsdr_set_sample_rate) X(rtlsdr_set_tuner_gain_mode) X(rtlsdr_set_tuner_gain) X(rtlsdr_read_async)

struct RtlEntries {
// Takes each type from the library's own header, so a call with wrong arguments fails to compile.
#define ENTRY_POINTER(name) decltype(&::name) name;
  RTL2832_REQUIRED(ENTRY_POINTER)
#undef ENTRY_POINTER
  GetTunerBandwidths rtlsdr_get_tuner_bandwidths;
  decltype(&::rtlsdr_set_tuner_bandwidth) rtlsdr_set_tuner_bandwidth;
};
RtlEntries rtl;

#define ENTRY_ROW(name) {#name, &rtl.name},
const LibraryEntry rtl_required[] = {RTL2832_REQUIRED(ENTRY_ROW)};
#undef ENTRY_ROW
// These two may stay null after a successful load, so each use tests them first.
const LibraryEntry rtl_optional[] = {{"rtlsdr_get_tuner_bandwidths", &rtl.rtlsdr_get_tuner_bandwidths},
                                     {"rtlsdr_set_tuner_bandwidth", &rtl.rtlsdr_set_tuner_bandwidth}};

// Null while no device is open; init_rtl2832 relies on this to decide whether a final close is
// due.
rtlsdr_dev_t* rtl_device;
// Set when the input thread leaves: the streaming thread then gives up
// waiting for it.
std::atomic<bool> rtl_input_leaving;

bool bandwidths_bound() { return rtl.rtlsdr_get_tuner_bandwidths && rtl.rtlsdr_set_tuner_bandwidth; }

}  // namespace

RunTimeLibrary rtl2832_library{"rtlsdr.dll", rtl_required, std::size(rtl_required), rtl_optional,
                               std::size(rtl_optional), nullptr, 0};

bool load_rtl2832_library() { return load_run_time_library(rtl2832_library, true); }
void unload_rtl2832_library() { unload_run_time_library(rtl2832_library); }

void convert_rtl2832_bytes(const uint8_t* bytes, int32_t count, int16_t* out) {
  // Widens to 16 bits and removes an offset of about 127.36 input steps: 0 gives -32604, 127 gives
  // -92, 128 gives 164 and 255 gives 32676, so the result fits int16_t.
  for (int32_t i = 0; i < count; i++) out[i] = static_cast<int16_t>(bytes[i] * 256 - 32604);
}

// Runs on the streaming thread, inside rtlsdr_read_async. The static buffer keeps its storage
// between calls, and as each input byte becomes two, the stored size is twice the length.
void rtl2832_callback(unsigned char* data, uint32_t length, void*) {
  static std::vector<int16_t> converted;
  converted.resize(length);
  convert_rtl2832_bytes(data, static_cast<int32_t>(length), converted.data());
  store_timf1_callback_transfer(converted.data(), static_cast<int32_t>(2 * length), EVENT_SDR_DATA);
}

// Rates from 300001 to 900000 are moved to the nearer end of that gap: 500000 becomes 300000 and
// 700000 becomes 900001.
int32_t rtl2832_entered_rate(int32_t rate) {
  if (rate <= 300000 || rate > 900000) return rate;
  return rate - 300000 < 900001 - rate ? 300000 : 900001;
}

// Half a timf1 block, because conversion doubles the size: a block of 16384 bytes comes from 8192
// bytes off the dongle.
int32_t rtl2832_buffer_bytes() { return std::max(512, snd[RXAD].block_bytes / 2); }
int32_t rtl2832_buffer_count() {
  // All buffers together hold about a tenth of the sampling speed in bytes, some 50 ms at two
  // bytes per I/Q pair. At 2400000 Hz and 8192 bytes that is 29 buffers; at 240000 Hz the quotient
  // is 2 and the minimum of 4 applies.
  return std::max(4, static_cast<int32_t>(rtl2832_par[SAMPLING_SPEED] * 0.1 / rtl2832_buffer_bytes()));
}

// The read blocks until it is cancelled. The status is set even when the read was not started,
// since end_rtl2832_stream loops until it sees it.
void run_rtl2832_async_thread() {
  if (wait_for_input_or_leaving(THREAD_RTL, rtl_input_leaving))
    rtl.rtlsdr_read_async(rtl_device, rtl2832_callback, nullptr, rtl2832_buffer_count(), rtl2832_buffer_bytes());
  thread_status[THREAD_RTLS] = THRSTAT_RETURNED;
}

void set_rtl2832_gain() {
  // Gain mode 0 leaves the gain to the tuner, so no value is sent.
  if (rtl2832_par[GAIN_MODE] != 0) rtl.rtlsdr_set_tuner_gain(rtl_device, rtl2832_gain);
}

void set_rtl2832_frequency() { rtl.rtlsdr_set_center_freq(rtl_device, corrected_frequency(rtl2832_par[FREQ_ADJUST])); }

namespace {

// The file must also agree with the rate the receiver is set up for; a mismatch counts as a bad
// file.
bool read_rtl2832_par() {
  return read_checked_par_file("par_rtl2832", rtl2832_keys, rtl2832_par, RTL2832_PAR_COUNT, RTL2832_CHECK) &&
         ui.rx_ad_speed == corrected_rate(rtl2832_par[SAMPLING_SPEED], rtl2832_par[FREQ_ADJUST]);
}

bool stop_asked() { return kill_all_flag || thread_command[THREAD_RTL] == THRCMD_STOP; }

// Opens the device of the stored serial, waiting while it is not there;
// false at a stop.
bool open_rtl2832_device(double start) {
  bool cleared = false;
  for (;;) {
    if (stop_asked()) return false;
    const uint32_t count = rtl.rtlsdr_get_device_count();
    for (uint32_t i = 0; i < count; i++) {
      char manufacturer[256] = "", product[256] = "", serial[256] = "";
      // A dongle whose strings cannot be read is passed over, and the next round tries it again.
      if (rtl.rtlsdr_get_device_usb_strings(i, manufacturer, product, serial) != 0) continue;
      if (!serial_matches(serial, &rtl2832_par[SERNO1], SERIAL_WORDS)) continue;
      // The open result doubles as the device state: zero or above ends the search, while a
      // failure goes on to the next dongle or another round 100 ms later.
      rx_device_state = rtl.rtlsdr_open(&rtl_device, i);
      if (rx_device_state >= 0) return true;
      if (!cleared) clear_screen();
      cleared = true;
    }
    show_waiting_line("rtlsdr not found %.2f", start);
    sleep_us(100000);
  }
}

// The device's rate, sampling and buffer: 0, or the fatal error.
int32_t program_rtl2832_device() {
  if (rtl.rtlsdr_set_sample_rate(rtl_device, rtl2832_par[SAMPLING_SPEED]) != 0) return 1339;
  if (rtl2832_par[DIRECT_SAMPLING] != 0) {
    if (rtl.rtlsdr_set_direct_sampling(rtl_device, rtl2832_par[DIRECT_SAMPLING]) != 0) return 1358;
    // With direct sampling and automatic gain, the gain control of the RTL2832 itself is switched
    // on.
    if (rtl2832_par[GAIN_MODE] == 0) rtl.rtlsdr_set_agc_mode(rtl_device, 1);
  }
  if (rtl.rtlsdr_reset_buffer(rtl_device) != 0) return 1340;
  return 0;
}

// The gain mode and, for a library gain mode, its gain list.
bool set_rtl2832_gain_mode() {
  const int32_t mode = rtl2832_par[GAIN_MODE];
  const int r = rtl.rtlsdr_set_tuner_gain_mode(rtl_device, mode);
  // Both 0 and the mode's own number count as success, as the return value can carry a mode
  // number; the set-up dialogue uses it that way too.
  if (r != 0 && r != mode) return false;
  rtl2832_gain_count = 0;
  if (mode == 0) return true;
  // A null list asks for the number of gains alone. It is checked against the 256 places here and
  // in rtl2832_gain_list before the second call writes into them.
  const int count = rtl.rtlsdr_get_tuner_gains(rtl_device, nullptr);
  if (count < 1 || count > 256) return false;
  int gains[256];
  if (rtl.rtlsdr_get_tuner_gains(rtl_device, gains) != count) return false;
  std::copy(gains, gains + count, rtl2832_gain_list);
  rtl2832_gain_count = count;
  return true;
}

// Ends the streaming thread whether or not it reached the library's call.
void end_rtl2832_stream() {
  // Releases a streaming thread that is still waiting for the input thread. The cancel is repeated
  // every 10 ms because one sent before the read has begun may have no effect.
  rtl_input_leaving = true;
  while (thread_status[THREAD_RTLS] != THRSTAT_RETURNED) {
    rtl.rtlsdr_cancel_async(rtl_device);
    sleep_us(10000);
  }
  join_thread(THREAD_RTLS);
}

void stream_rtl2832() {
  ChangeCopies copies;
  copy_change_counters(copies);
  set_rx_hardware_gain();
  set_rtl2832_gain();
  // A bandwidth of 0 means none was chosen, and the tuner keeps its own setting.
  if (rtl2832_par[BANDWIDTH] != 0 && rtl.rtlsdr_set_tuner_bandwidth)
    rtl.rtlsdr_set_tuner_bandwidth(rtl_device, rtl2832_par[BANDWIDTH]);
  set_rtl2832_frequency();
  update_fft1_rate_constants();
  if (!pass_sdr_start_gate(THREAD_RTL)) return;
  RateMeasure rate;
  start_sdr_rate_measure(rate);
  while (thread_body_running(THREAD_RTL)) {
    follow_changes_directly(copies, set_rtl2832_gain, set_rtl2832_frequency);
    wait_event(EVENT_SDR_DATA);
    drain_timf1_callback_blocks(rate);
  }
}

}  // namespace

void rtl2832_input() {
  // Created before the streaming thread can exist and closed after it has been joined, since the
  // callback passes the event on with each transfer.
  create_event(EVENT_SDR_DATA);
  const double start = current_time();
  // Must be reset before the streaming thread starts; a value left from an earlier run would make
  // it give up at once.
  rtl_input_leaving = false;
  if (!read_rtl2832_par()) {
    tmverr(1356);
  } else if (!load_rtl2832_library()) {
    tmverr(1414);
  } else {
    start_timf1_callback_input();
    if (open_rtl2832_device(start)) {
      if (const int32_t error = program_rtl2832_device()) {
        tmverr(error);
      } else {
        start_thread(THREAD_RTLS);
        // When the gain mode is refused nothing is streamed, but the thread is already running and
        // still has to be ended before the device is closed.
        if (set_rtl2832_gain_mode()) stream_rtl2832();
        end_rtl2832_stream();
      }
      rtl.rtlsdr_close(rtl_device);
      rtl_device = nullptr;
    }
    rtl2832_gain_count = 0;
    unload_rtl2832_library();
  }
  rx_device_state = -1;
  end_sdr_input(THREAD_RTL);
  close_event(EVENT_SDR_DATA);
}

int32_t show_rtl2832_parms(int32_t* line) {
  // Reads into a local array, so showing the settings does not disturb those of a running
  // receiver.
  int32_t par[RTL2832_PAR_COUNT];
  const int32_t result = read_par_file("par_rtl2832", RTL2832_PAR_COUNT, rtl2832_keys, par);
  if (result != 0) return result;
  static const char* const inputs[3] = {"Tuner", "I Direct Sampling", "Q Direct Sampling"};
  show_parm_line(line, "Sampling rate = %i, Gain mode = %d, Xtal adjust = %.0f ppb", par[SAMPLING_SPEED],
                 par[GAIN_MODE], par[FREQ_ADJUST] * 10.0);
  // An unknown input number is shown as it stands but described as the tuner, which keeps the
  // index within the three texts.
  const int32_t input = par[DIRECT_SAMPLING] >= 0 && par[DIRECT_SAMPLING] <= 2 ? par[DIRECT_SAMPLING] : 0;
  show_parm_line(line, "Rf input mode = %d (%s)", par[DIRECT_SAMPLING], inputs[input]);
  show_parm_line(line, "IF bandwidth  = %d kHz", par[BANDWIDTH] / 1000);
  return 0;
}

namespace {

// The set-up's questions on an open device; false at the stop of
// everything.
bool ask_rtl2832_settings(int32_t& line) {
  for (;;) {
    char prompt[80];
    snprintf(prompt, sizeof prompt, "Set sampling speed in Hz (%d to %d or %d to %d) =>", 230000, 300000, 900001,
             2400000);
    show_setup_line(2, line, "%s", prompt);
    const int32_t rate = rtl2832_entered_rate(input_integer(after_prompt(prompt), line, 8, 230000, 2400000));
    if (kill_all_flag) return false;
    line++;
    if (rtl.rtlsdr_set_sample_rate(rtl_device, rate) == 0) {
      // Stores the rate the device reports, which can differ from the one entered. A refused rate
      // leads to the question being asked again.
      rtl2832_par[SAMPLING_SPEED] = static_cast<int32_t>(rtl.rtlsdr_get_sample_rate(rtl_device));
      break;
    }
    show_setup_line(2, line++, "%s", "Failed to set sampling rate");
    wait_any_key(line++);
  }
  show_setup_line(2, ++line, "%s", "RF input modes:");
  show_setup_line(2, ++line, "%s", "0 = Tuner");
  show_setup_line(2, ++line, "%s", "1 = I Direct Sampling");
  show_setup_line(2, ++line, "%s", "2 = Q Direct Sampling");
  show_setup_line(2, ++line, "%s", "Select :");
  rtl2832_par[DIRECT_SAMPLING] = input_integer(after_prompt("Select :"), line, 1, 0, 2);
  if (kill_all_flag) return false;
  int32_t highest = 1;
  if (rtl2832_par[DIRECT_SAMPLING] == 0) {
    // Asks for mode 32 to learn how many gain modes there are: a positive result is taken as the
    // highest one, anything else means modes 0 and 1. A result of 5 lists 0, 1, 2, "to" and 5.
    const int r = rtl.rtlsdr_set_tuner_gain_mode(rtl_device, 32);
    highest = r > 0 ? r : 1;
  }
  show_setup_line(2, ++line, "%s", "Select gain mode:");
  show_setup_line(2, ++line, "%s", "0 = Auto");
  show_setup_line(2, ++line, "%s", "1 = Original Osmocom");
  if (highest > 1) show_setup_line(2, ++line, "%s", "2 = Linearity");
  if (highest > 3) show_setup_line(2, ++line, "%s", "to");
  if (highest > 1) show_setup_line(2, ++line, "%d = Sensitivity", highest);
  uint32_t bandwidths[32];
  int32_t bandwidth_count = 0;
  if (bandwidths_bound()) {
    const int n = rtl.rtlsdr_get_tuner_bandwidths(rtl_device, nullptr);
    if (n > 1) {
      // The library writes all n values, so the temporary has room for all of them; at most 32 are
      // kept for the menu.
      std::vector<uint32_t> all(n);
      rtl.rtlsdr_get_tuner_bandwidths(rtl_device, all.data());
      bandwidth_count = std::min(n, 32);
      std::copy(all.begin(), all.begin() + bandwidth_count, bandwidths);
    }
  }
  rtl.rtlsdr_close(rtl_device);
  // The remaining questions need no device. Clearing the pointer keeps init_rtl2832 from closing
  // it a second time, while the earlier returns leave the device open for it to close.
  rtl_device = nullptr;
  char prompt[40];
  snprintf(prompt, sizeof prompt, "Enter gain mode (0 to %d) =>", highest);
  show_setup_line(2, ++line, "%s", prompt);
  rtl2832_par[GAIN_MODE] = input_integer(after_prompt(prompt), line, 2, 0, highest);
  if (kill_all_flag) return false;
  rtl2832_par[BANDWIDTH] = 0;
  if (bandwidth_count > 0) {
    line++;
    for (int32_t k = 0; k < bandwidth_count; k++) {
      fit_text_line(line);
      show_setup_line(2, line++, "%c => %d kHz", 'A' + k, static_cast<int32_t>(bandwidths[k] / 1000));
    }
    fit_text_line(line);
    // The index k leads back to the row shown with letter 'A' + k; a negative result ends the
    // set-up without storing anything.
    const int32_t k = ask_letter(line++, "Select bandwidth from table.", bandwidth_count);
    if (k < 0) return false;
    rtl2832_par[BANDWIDTH] = static_cast<int32_t>(bandwidths[k]);
    show_setup_line(2, line++, "Selected bandwidth = %d kHz", rtl2832_par[BANDWIDTH] / 1000);
  }
  fit_text_line(line);
  rtl2832_par[FREQ_ADJUST] = ask_freq_adjust(++line);
  return !kill_all_flag;
}

}  // namespace

void init_rtl2832() {
  if (!load_rtl2832_library()) return;
  uint32_t chosen;
  char serial[256];
  int32_t line;
  if (choose_dongle({rtl.rtlsdr_get_device_count, rtl.rtlsdr_get_device_name, rtl.rtlsdr_get_device_usb_strings},
                    "RTL2832 not found.", "", chosen, serial, line)) {
    line += 2;
    serial_to_words(serial, &rtl2832_par[SERNO1], SERIAL_WORDS);
    sleep_us(100000);
    if (rtl.rtlsdr_open(&rtl_device, chosen) < 0) {
      rtl_device = nullptr;
      tmverr(1348);
    } else if (ask_rtl2832_settings(line)) {
      rtl2832_par[CHECK] = RTL2832_CHECK;
      // The ui fields are set after the file has been written, so a failed write leaves the
      // previous receiver selection as it was.
      if (!write_int_par_file("par_rtl2832", rtl2832_keys, rtl2832_par, RTL2832_PAR_COUNT)) {
        tmverr(381268);
      } else {
        ui.rx_ad_device_no = RXDEV_RTL2832;
        ui.rx_input_mode = IQ_DATA;
        ui.rx_rf_channels = 1;
        // The same calculation that read_rtl2832_par repeats and compares when the input thread
        // starts.
        ui.rx_ad_speed = corrected_rate(rtl2832_par[SAMPLING_SPEED], rtl2832_par[FREQ_ADJUST]);
        ui.rx_ad_channels = 2;
        ui.rx_ad_mode = 0;
      }
    }
    if (rtl_device) rtl.rtlsdr_close(rtl_device);
    rtl_device = nullptr;
  }
  unload_rtl2832_library();
}
