/*
 * Feeds samples from an Airspy HF+ into the program's input ring and holds the set-up dialogue
 * that chooses and stores the receiver's settings. The dialogue writes par_airspyhf; the input
 * thread reads it back, waits for the unit with the stored serial number, programs it and starts
 * the stream. From then on the library calls back with float I/Q, which is scaled to 32-bit
 * integers and stored, while the thread drains the stored blocks and follows gain and frequency
 * changes. Library calls go through pointers filled at run time, so both paths load libusb first,
 * then the Airspy library, and release them in reverse order after closing the device.
 */
#include "drivers/airspyhf.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

// The library's header declares a function under the name that the
// program's pointer to it has.
namespace hfl {
#include <libairspyhf/airspyhf.h>
}
using hfl::airspyhf_device_t;
using hfl::airspyhf_lib_version_t;
using hfl::airspyhf_read_partid_serialno_t;
using hfl::airspyhf_transfer_t;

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
#include "narrowband/mix1.h"
#include "wideband/rx_sizing.h"

// Shared by the set-up dialogue, which fills it, and the input thread, which reads it from the
// parameter file again before use.
int32_t airspyhf_par[AIRSPYHF_PAR_COUNT];
// An optional call: test for null before use. It takes the device as `void*`, so callers need none
// of the library's types.
int (*airspyhf_set_optimal_iq_correction_point)(void* device, float point);
// The open device of the input thread, null while there is none. The dialogue keeps its own
// handles and leaves this alone.
void* airspyhf_dev;
// Tells the callback what to do: 0 store the samples, 1 drop them but keep the stream going, -1
// end the stream. It is atomic because the input thread writes it while the callback reads it.
std::atomic<int32_t> airspyhf_stop_flag{-1};

namespace {

// Indices into `airspyhf_par`, in the order of `airspyhf_keys`. The jump from 9 to 13 leaves room
// for the three other IQ balancer values, which are reached as offsets 1 to 3 from
// BUFFERS_TO_SKIP, so these four must stay adjacent.
enum HfKey { RATENUM, SERNO1, SERNO2, FREQ_ADJUST, DSP, HF_AGC, HF_THRESHOLD, HF_ATT, HF_LNA, BUFFERS_TO_SKIP, CHECK = 13 };
// Written as the last value of the parameter file and handed to the checked read, so the two sides
// must use the same number.
constexpr int32_t AIRSPYHF_CHECK = 40414;
constexpr int32_t MAX_DEVICES = 8;
const char* const airspyhf_keys[AIRSPYHF_PAR_COUNT] = {
    "Ratenum", "Serno1",          "Serno2",          "Freq adjust", "DSP",         "HF AGC",
    "HF Threshold", "HF ATT",     "HF LNA",          "Buffers to skip", "FFT integration", "FFT overlap",
    "Correlation integration",    "Check"};

// Each list names its library calls once and is expanded twice, into typed pointers and into the
// loader's table, so a new call is added here only.
#define AIRSPYHF_REQUIRED(X)                                                                              \
  X(airspyhf_open) X(airspyhf_lib_version) X(airspyhf_version_string_read)                               \
  X(airspyhf_board_partid_serialno_read) X(airspyhf_close) X(airspyhf_get_samplerates)                  \
  X(airspyhf_set_samplerate) X(airspyhf_start) X(airspyhf_stop) X(airspyhf_set_freq)
// Calls that a library may lack. Their pointers can be null after a successful load, so every use
// tests them first.
#define AIRSPYHF_OPTIONAL(X)                                                                              \
  X(airspyhf_iq_balancer_configure) X(airspyhf_set_lib_dsp) X(airspyhf_set_hf_agc)                       \
  X(airspyhf_set_hf_agc_threshold) X(airspyhf_set_hf_att) X(airspyhf_set_hf_lna)

// `decltype` takes each pointer's type from the library's own header, so a call with wrong
// arguments fails to compile.
struct AirspyhfEntries {
#define ENTRY_POINTER(name) decltype(&hfl::name) name;
  AIRSPYHF_REQUIRED(ENTRY_POINTER)
  AIRSPYHF_OPTIONAL(ENTRY_POINTER)
#undef ENTRY_POINTER
};
AirspyhfEntries hf;

// Pairs the name to look up with the address of the pointer to fill, which is why `hf` has to be
// defined before the tables.
#define ENTRY_ROW(name) {#name, &hf.name},
const LibraryEntry airspyhf_required[] = {AIRSPYHF_REQUIRED(ENTRY_ROW)};
// The wide graph calls the correction point too, so it has a pointer of its
// own.
const LibraryEntry airspyhf_optional[] = {
    {"airspyhf_set_optimal_iq_correction_point", &airspyhf_set_optimal_iq_correction_point},
    AIRSPYHF_OPTIONAL(ENTRY_ROW)};
#undef ENTRY_ROW

airspyhf_device_t* hf_device() { return static_cast<airspyhf_device_t*>(airspyhf_dev); }

}  // namespace

RunTimeLibrary airspyhf_library{"airspyhf.dll", airspyhf_required, std::size(airspyhf_required), airspyhf_optional,
                                std::size(airspyhf_optional), nullptr, 0};

bool load_airspyhf_library() { return load_run_time_library(airspyhf_library, true); }
void unload_airspyhf_library() { unload_run_time_library(airspyhf_library); }

// Scales a library float to the 32-bit range: 0.5 becomes 713031680, and 1.0 becomes 1426063360,
// about two thirds of full scale. Values up to about 1.5 therefore fit before limiting sets in.
int32_t airspyhf_sample_value(float value) {
  // Beyond the 32-bit range the value is held at its end.
  const double v = std::trunc(static_cast<double>(value) * 1426063360.0);
  // The limit comes before the cast because converting an out-of-range double to an integer is
  // undefined. An input of 2.0 gives 2852126720 and is held at 2147483647.
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Runs in the library's context for each transfer. The return value steers the stream: non-zero
// ends it, zero asks for more, so samples dropped during start-up still return 0.
int airspyhf_callback(airspyhf_transfer_t* transfer) {
  // Read once, so that both tests below see the same value even if the input thread changes the
  // flag in between.
  const int32_t stop = airspyhf_stop_flag;
  if (stop != 0) return stop == -1 ? -1 : 0;
  // Kept between calls so that its memory is reused; a resize allocates only when a transfer is
  // larger than those before.
  static std::vector<int32_t> converted;
  converted.resize(2 * static_cast<size_t>(std::max(0, transfer->sample_count)));
  for (int32_t k = 0; k < transfer->sample_count; k++) {
    converted[2 * k] = airspyhf_sample_value(transfer->samples[k].re);
    converted[2 * k + 1] = airspyhf_sample_value(transfer->samples[k].im);
  }
  // A sample is two 32-bit words, hence 8 bytes each.
  store_timf1_callback_transfer(converted.data(), 8 * transfer->sample_count, EVENT_SDR_DATA);
  return 0;
}

// The spectrum's direction is the dispatch's, which knows the converter.
void set_airspyhf_frequency() {
  hw_freq_rounding_error = 0;
  hf.airspyhf_set_freq(hf_device(), corrected_frequency(airspyhf_par[FREQ_ADJUST]));
  // The point is a fraction of the sampling rate, with 0 at the middle of the band. At a rate of
  // 768000 and f = 389000 it is 384000 / 768000 - 0.5 = 0. The rate test keeps the division from
  // meeting zero.
  if (airspyhf_set_optimal_iq_correction_point && ui.rx_ad_speed > 0) {
    const float f = mix1_channel_freq[0];
    airspyhf_set_optimal_iq_correction_point(airspyhf_dev, (f - 5000) / ui.rx_ad_speed - 0.5f);
  }
}

void set_airspyhf_attenuator() {
  // Gain is zero or negative in dB and the library counts steps of 6 dB: -18 gives step 3, and -20
  // is cut to step 3 as well.
  if (hf.airspyhf_set_hf_att) hf.airspyhf_set_hf_att(hf_device(), static_cast<uint8_t>(-fg_par.gain / 6));
}

namespace {

// Used while waiting for a device, before the stream's main loop, so that a missing receiver can't
// hold up a stop.
bool stop_asked() { return kill_all_flag || thread_command[THREAD_AIRSPYHF] == THRCMD_STOP; }

// Finds the stored device, waiting while it is missing; false at a stop.
bool find_airspyhf_device(double start) {
  for (;;) {
    if (stop_asked()) return false;
    airspyhf_device_t* opened[MAX_DEVICES];
    int32_t count = 0;
    airspyhf_dev = nullptr;
    // The library opens the first free unit, so units that don't match stay open during the
    // search; closing one at once would only bring it back at the next open. A unit whose serial
    // number can't be read is passed over and closed with the rest.
    while (count < MAX_DEVICES && !airspyhf_dev) {
      airspyhf_device_t* d = nullptr;
      if (hf.airspyhf_open(&d) != 0) break;
      opened[count++] = d;
      airspyhf_read_partid_serialno_t id{};
      if (hf.airspyhf_board_partid_serialno_read(d, &id) != 0) continue;
      if (static_cast<int32_t>(id.serial_no[0]) == airspyhf_par[SERNO1] &&
          static_cast<int32_t>(id.serial_no[1]) == airspyhf_par[SERNO2])
        airspyhf_dev = d;
    }
    // Runs whether or not a match was found, so at most the chosen unit is still open afterwards.
    for (int32_t k = 0; k < count; k++)
      if (opened[k] != airspyhf_dev) hf.airspyhf_close(opened[k]);
    if (airspyhf_dev) {
      rx_device_state = 0;
      return true;
    }
    show_waiting_line("Selected Airspy not found %.2f", start);
    sleep_us(300000);
  }
}

// Applies the stored settings to the open device and returns 0 or an error number. The file is
// checked against the device first, since the list of rates belongs to the unit and its firmware.
int32_t program_airspyhf_device() {
  uint32_t count = 0;
  // With a length of 0 the library gives the number of rates instead of the rates themselves.
  hf.airspyhf_get_samplerates(hf_device(), &count, 0);
  const int32_t index = airspyhf_par[RATENUM];
  if (index < 0 || static_cast<uint32_t>(index) >= count) return 1401;
  std::vector<uint32_t> rates(count);
  hf.airspyhf_get_samplerates(hf_device(), rates.data(), count);
  // The adjustment is in units of 1e-8: 100 at 768000 Hz gives 768000.768, rounded to 768001. The
  // dialogue computes `ui.rx_ad_speed` by the same formula, and the two must stay alike or the
  // comparison below rejects good settings.
  const int32_t corrected =
      static_cast<int32_t>(std::rint((airspyhf_par[FREQ_ADJUST] + 1e8) * rates[index] * 1e-8));
  if (corrected != ui.rx_ad_speed) return 1401;
  if (hf.airspyhf_set_samplerate(hf_device(), index) != 0) return 1404;
  if (hf.airspyhf_set_lib_dsp && hf.airspyhf_set_lib_dsp(hf_device(), airspyhf_par[DSP]) != 0) return 1463;
  if (hf.airspyhf_set_hf_agc && hf.airspyhf_set_hf_agc(hf_device(), airspyhf_par[HF_AGC]) != 0) return 1464;
  // The threshold matters only with the AGC on and the preamplifier setting only with it off, so
  // just one of them is sent.
  if (airspyhf_par[HF_AGC] != 0) {
    if (hf.airspyhf_set_hf_agc_threshold) hf.airspyhf_set_hf_agc_threshold(hf_device(), airspyhf_par[HF_THRESHOLD]);
  } else if (hf.airspyhf_set_hf_lna) {
    hf.airspyhf_set_hf_lna(hf_device(), airspyhf_par[HF_LNA]);
  }
  const int32_t* iq = &airspyhf_par[BUFFERS_TO_SKIP];
  // A negative value in any of the four means the library's defaults, and then the call is left
  // out.
  if (hf.airspyhf_iq_balancer_configure && std::all_of(iq, iq + 4, [](int32_t v) { return v >= 0; }))
    hf.airspyhf_iq_balancer_configure(hf_device(), iq[0], iq[1], iq[2], iq[3]);
  return 0;
}

// Programs the device, starts it and stays in the loop until the thread is to stop. It returns
// without undoing anything: the caller stops and closes the device on every outcome.
int32_t stream_airspyhf() {
  if (const int32_t e = program_airspyhf_device()) return e;
  update_fft1_rate_constants();
  if (!pass_sdr_start_gate(THREAD_AIRSPYHF)) return 23723;
  RateMeasure rate;
  start_sdr_rate_measure(rate);
  ChangeCopies copies;
  copy_change_counters(copies);
  // Must come before the start: with the flag still at -1 the first callback would end the stream.
  airspyhf_stop_flag = 1;
  if (hf.airspyhf_start(hf_device(), airspyhf_callback, nullptr) != 0) return 564998;
  set_airspyhf_frequency();
  thread_status[THREAD_AIRSPYHF] = THRSTAT_RUNNING;
  // Storing begins only after the frequency is set, so transfers from before the tuning call don't
  // reach the ring.
  airspyhf_stop_flag = 0;
  while (thread_body_running(THREAD_AIRSPYHF)) {
    follow_changes_directly(copies, set_airspyhf_attenuator, set_airspyhf_frequency);
    wait_event(EVENT_SDR_DATA);
    drain_timf1_callback_blocks(rate);
  }
  return 0;
}

}  // namespace

// The body of the input thread. Each nested level releases what it obtained, so a failure at any
// depth unwinds just the steps that succeeded, and the one error number is reported at the end.
void airspyhf_input() {
  create_event(EVENT_SDR_DATA);
  const double start = current_time();
  int32_t error = 0;
  if (!read_checked_par_file("par_airspyhf", airspyhf_keys, airspyhf_par, AIRSPYHF_PAR_COUNT, AIRSPYHF_CHECK)) {
    error = 1400;
  } else {
    start_timf1_callback_input();
    if (!load_libusb1(1)) {
      error = 1402;
    } else {
      if (!load_airspyhf_library()) {
        error = 1403;
      } else {
        if (!find_airspyhf_device(start)) {
          error = 23723;
        } else {
          error = stream_airspyhf();
          // Also reached when streaming failed before the start. The device is closed before the
          // library is unloaded, because the close call itself lies in that library.
          hf.airspyhf_stop(hf_device());
          airspyhf_stop_flag = -1;
          hf.airspyhf_close(hf_device());
          airspyhf_dev = nullptr;
        }
        unload_airspyhf_library();
      }
      unload_libusb1();
    }
  }
  rx_device_state = -1;
  // An error is not shown when the whole program is ending.
  if (error != 0 && !kill_all_flag) tmverr(error);
  end_sdr_input(THREAD_AIRSPYHF);
  close_event(EVENT_SDR_DATA);
}

// True for firmware before 3.0.2: R2.9.9 and R3.0.1 are outdated, R3.0.2 and R3.1.0 are not. Text
// after the third number is ignored, and a string of another form counts as not outdated, so it
// gives no warning.
bool airspyhf_firmware_outdated(const char* version) {
  int major, minor, patch;
  if (sscanf(version, "R%d.%d.%d", &major, &minor, &patch) != 3) return false;
  if (major != 3) return major < 3;
  if (minor != 0) return minor < 0;
  return patch < 2;
}

int32_t show_airspyhf_parms(int32_t* line) {
  // A local copy, so that showing the file leaves the settings in use untouched.
  int32_t par[AIRSPYHF_PAR_COUNT];
  const int32_t result = read_par_file("par_airspyhf", AIRSPYHF_PAR_COUNT, airspyhf_keys, par);
  if (result != 0) return result;
  // The rate in use includes the crystal adjustment, so it is taken out again to show the nominal
  // one: 768001 with an adjustment of 100 shows as 0.768. One unit is 10 ppb.
  show_parm_line(line, "Serial no          = 0x%08X%08X", par[SERNO1], par[SERNO2]);
  show_parm_line(line, "Sampling rate      = %.3f Mhz, Xtal adjust = %.0f ppb",
                 ui.rx_ad_speed * (1 - par[FREQ_ADJUST] * 1e-8) * 1e-6, par[FREQ_ADJUST] * 10.0);
  if (par[HF_AGC] != 0)
    show_parm_line(line, "HF agc %s, HF AGC threshold %s", "ON", par[HF_THRESHOLD] != 0 ? "HIGH" : "LOW");
  else
    show_parm_line(line, "HF agc %s, HF LNA %s ", "OFF", par[HF_LNA] != 0 ? "ON" : "OFF");
  if (par[DSP] == 1) {
    const int32_t* iq = &par[BUFFERS_TO_SKIP];
    if (std::any_of(iq, iq + 4, [](int32_t v) { return v < 0; })) {
      show_parm_line(line, "%s", "IQ bal. parms = default");
    } else {
      show_parm_line(line, "%s", "IQ bal. parms");
      show_parm_line(line, ": bufs to skip %d", iq[0]);
      show_parm_line(line, ": FFT integration %d", iq[1]);
      show_parm_line(line, ": FFT overlap %d", iq[2]);
      show_parm_line(line, ": corr integration %d", iq[3]);
    }
  }
  return 0;
}

namespace {

// The units the dialogue holds open. Entries below `count` are valid, and the serial numbers only
// once `open_hf_setup_devices` has returned true.
struct HfSetupDevices {
  airspyhf_device_t* device[MAX_DEVICES];
  uint32_t high[MAX_DEVICES], low[MAX_DEVICES];
  int32_t count = 0;
  bool close_failed = false;
  // Clearing the count makes a second call harmless. A failed close is only noted, so the
  // remaining units are still closed.
  void close_all() {
    for (int32_t k = 0; k < count; k++)
      if (hf.airspyhf_close(device[k]) != 0) close_failed = true;
    count = 0;
  }
};

// Opens all units it can, up to MAX_DEVICES, trying again every 0.1 s until there is one. False
// means a key or program end broke the wait, with nothing open. True can still leave a count of 0,
// when no serial number could be read.
bool open_hf_setup_devices(HfSetupDevices& s) {
  static const char spinner[4] = {'-', '/', '|', '\\'};
  for (int32_t turn = 0;; turn++) {
    while (s.count < MAX_DEVICES) {
      airspyhf_device_t* d = nullptr;
      if (hf.airspyhf_open(&d) != 0) break;
      s.device[s.count++] = d;
    }
    if (s.count > 0) break;
    write_textf(10, 5, "Airspy HF+ not found %c", spinner[turn % 4]);
    refresh_screen();
    sleep_us(100000);
    poll_key();
    if (tmv_inkey != 0 || kill_all_flag) return false;
  }
  // Packs the list in place, closing units that are unreadable or repeat a serial number. With
  // serials A, A, B the second is closed and B moves to index 1; `kept` never passes `k`, so no
  // unread entry is overwritten.
  int32_t kept = 0;
  for (int32_t k = 0; k < s.count; k++) {
    airspyhf_read_partid_serialno_t id{};
    bool keep = hf.airspyhf_board_partid_serialno_read(s.device[k], &id) == 0;
    for (int32_t j = 0; keep && j < kept; j++) keep = s.high[j] != id.serial_no[0] || s.low[j] != id.serial_no[1];
    if (!keep) {
      if (hf.airspyhf_close(s.device[k]) != 0) s.close_failed = true;
      continue;
    }
    s.device[kept] = s.device[k];
    s.high[kept] = id.serial_no[0];
    s.low[kept] = id.serial_no[1];
    kept++;
  }
  s.count = kept;
  return true;
}

// A Y/N question when the library has the call; `absent` otherwise.
int32_t ask_if_bound(bool bound, int32_t& line, const char* question, int32_t absent) {
  if (!bound) return absent;
  const int32_t key = ask_yes_no(line++, question);
  if (key == 0) return -1;
  return key == 'Y' ? 1 : 0;
}

// Fills `airspyhf_par` except the serial number and check value, and sets the rate and input mode
// in `ui`. False means the dialogue ended early, and the caller then writes no file.
bool ask_airspyhf_settings(HfSetupDevices& s, int32_t chosen, int32_t& line) {
  airspyhf_device_t* d = s.device[chosen];
  char version[64] = "";
  if (hf.airspyhf_version_string_read(d, version, sizeof version) == 0 && airspyhf_firmware_outdated(version)) {
    set_text_colour(12);
    show_setup_line(2, line++, "Firmware version is %s. Upgrade to R3.0.2 or later", version);
    set_text_colour(7);
  }
  airspyhf_lib_version_t lib{};
  hf.airspyhf_lib_version(&lib);
  printf("\n%d  %d  %d", lib.major_version, lib.minor_version, lib.revision);
  // Packs the version into one number for comparison: 1.6.8 is 10608, so 1.5.20, at 10520, gets
  // the warning.
  if (lib.major_version * 10000 + lib.minor_version * 100 + lib.revision < 10608) {
    set_text_colour(12);
    show_setup_line(2, line++, "airspyhf.dll version is %d.%d.%d. Upgrade to 1.6.8 or later", lib.major_version,
                    lib.minor_version, lib.revision);
    set_text_colour(7);
  }
  uint32_t count = 0;
  hf.airspyhf_get_samplerates(d, &count, 0);
  std::vector<uint32_t> rates(count);
  if (count > 0) hf.airspyhf_get_samplerates(d, rates.data(), count);
  for (uint32_t k = 0; k < count; k++) show_setup_line(2, line++, "%2d  %d Hz", k, rates[k]);
  airspyhf_par[RATENUM] = 0;
  if (count > 1) {
    const char* prompt = "Select rate by line number.";
    show_setup_line(2, line, "%s", prompt);
    airspyhf_par[RATENUM] = input_integer(after_prompt(prompt), line++, 2, 0, static_cast<int32_t>(count) - 1);
    if (kill_all_flag) return false;
  }
  // Tries the rate on the device before it is stored. The test for no rates comes first and also
  // protects the index into `rates` further down.
  if (count == 0 || hf.airspyhf_set_samplerate(d, airspyhf_par[RATENUM]) != 0) {
    show_setup_line(2, line++, "%s", "Failed to set sample rate");
    wait_any_key(line++);
    return false;
  }
  airspyhf_par[FREQ_ADJUST] = ask_freq_adjust(line++);
  if (kill_all_flag) return false;
  ui.rx_ad_speed = static_cast<int32_t>(std::rint((airspyhf_par[FREQ_ADJUST] + 1e8) * rates[airspyhf_par[RATENUM]] * 1e-8));
  const int32_t dsp = ask_if_bound(hf.airspyhf_set_lib_dsp != nullptr, line,
                                   "Use automatic mirror image suppression (Y/N) =>", 1);
  if (dsp < 0) return false;
  airspyhf_par[DSP] = dsp;
  // 32-bit I/Q, marked as the library's processed form unless it is off.
  ui.rx_input_mode = dsp ? 101 : 69;
  airspyhf_par[HF_AGC] = ask_if_bound(hf.airspyhf_set_hf_agc != nullptr, line, "Use HF AGC (Y/N) =>", 1);
  if (airspyhf_par[HF_AGC] < 0) return false;
  // Both start as on, and stay so when their question doesn't apply or the library lacks the call.
  airspyhf_par[HF_THRESHOLD] = 1;
  airspyhf_par[HF_LNA] = 1;
  if (airspyhf_par[HF_AGC] == 1 && hf.airspyhf_set_hf_agc) {
    airspyhf_par[HF_THRESHOLD] = ask_if_bound(hf.airspyhf_set_hf_agc_threshold != nullptr, line,
                                              "Set AGC threshold high (Y/N) =>)", 1);
  } else if (hf.airspyhf_set_hf_agc) {
    airspyhf_par[HF_LNA] = ask_if_bound(hf.airspyhf_set_hf_lna != nullptr, line, "Enable HF LNA (suggest Y) (Y/N)", 1);
  }
  if (airspyhf_par[HF_THRESHOLD] < 0 || airspyhf_par[HF_LNA] < 0) return false;
  int32_t* iq = &airspyhf_par[BUFFERS_TO_SKIP];
  // All four at -1 stand for the defaults; they are replaced together or not at all.
  std::fill(iq, iq + 4, -1);
  const int32_t own = ask_if_bound(hf.airspyhf_iq_balancer_configure != nullptr, line,
                                   "Set non-default IQ balancing (Y/N)", 0);
  if (own < 0) return false;
  if (own == 1) {
    struct Question {
      const char* text;
      int32_t min;
    };
    const Question questions[4] = {{"Buffers to skip (default=2)", 0},
                                   {"FFT integration (default=4)", 1},
                                   {"FFT overlap (default=2)", 1},
                                   {"Correlation integration (default=16)", 1}};
    for (int32_t k = 0; k < 4; k++) {
      show_setup_line(2, line, "%s", questions[k].text);
      iq[k] = input_integer(after_prompt(questions[k].text), line++, 2, questions[k].min, 99);
      if (kill_all_flag) return false;
    }
  }
  return true;
}

}  // namespace

// Runs the dialogue from loading the libraries to releasing them. The parameter file is written
// only after every question is answered, and the device is entered in `ui` only after the write
// succeeds.
void init_airspyhf() {
  clear_screen();
  if (!load_libusb1(1)) return;
  if (!load_airspyhf_library()) {
    unload_libusb1();
    return;
  }
  HfSetupDevices s;
  if (open_hf_setup_devices(s)) {
    clear_screen();
    int32_t line = 2;
    for (int32_t k = 0; k < s.count; k++) show_setup_line(2, line++, "%2d: serial no = 0x%08X%08X", k, s.high[k], s.low[k]);
    int32_t chosen = -1;
    if (s.count == 0) {
      show_setup_line(2, line, "%s", "No usable Airspy HF+ device found");
      get_command_key();
    } else if (s.count == 1) {
      show_setup_line(2, line++, "%s", "Airspy device autoselected");
      chosen = 0;
    } else {
      const char* prompt = "Select device by line number.";
      show_setup_line(2, line, "%s", prompt);
      chosen = input_integer(after_prompt(prompt), line++, 2, 0, s.count - 1);
    }
    line++;
    if (chosen >= 0 && !kill_all_flag) {
      airspyhf_par[SERNO1] = static_cast<int32_t>(s.high[chosen]);
      airspyhf_par[SERNO2] = static_cast<int32_t>(s.low[chosen]);
      if (ask_airspyhf_settings(s, chosen, line)) {
        airspyhf_par[CHECK] = AIRSPYHF_CHECK;
        if (!write_int_par_file("par_airspyhf", airspyhf_keys, airspyhf_par, AIRSPYHF_PAR_COUNT)) {
          tmverr(385668);
        } else {
          ui.rx_ad_device_no = RXDEV_AIRSPYHF;
          ui.rx_rf_channels = 1;
          ui.rx_ad_channels = 2;
          ui.rx_ad_mode = 0;
        }
      }
    }
  }
  // Reached on every path once the libraries are loaded, including a broken-off wait, and before
  // the unload since closing needs the library.
  s.close_all();
  unload_airspyhf_library();
  unload_libusb1();
  // Reported last, so that the error can't keep the libraries from being released.
  if (s.close_failed) tmverr(1315);
}
