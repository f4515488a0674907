/*
 * Runs one or two Airspy receivers as the source of the timf1 sample ring. airspy_input reads the
 * stored settings, finds the devices by serial number, programs them and starts their streams. The
 * library's callbacks then store samples and signal EVENT_SDR_DATA, and the input thread finishes
 * the blocks that are complete. airspy_state is the gate between the two sides: it decides whether
 * a callback drops, stores or ends its stream. init_airspy is the dialogue that writes the
 * settings file which the input thread later checks.
 */
#include "drivers/airspy.h"

#include <libairspy/airspy.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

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
#include "wideband/block_completion.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

int32_t airspy_par[AIRSPY_PAR_COUNT];
// Written by the input thread and read in the callbacks: STARTING drops the samples, STOPPING ends
// the stream, and RUNNING lets them into the ring.
std::atomic<int32_t> airspy_state{AIRSPY_STOPPING};
// Write offset of the second device. The first one uses timf1_callback_wr, so neither callback
// changes the other's offset.
std::atomic<int32_t> airspy_second_wr;
struct airspy_device* airspy_device;
struct airspy_device* airspy_device2;

namespace {

// The order must match airspy_keys, because a value doubles as the index of its name in the file.
enum AirspyKey { RATENUM, SERNO1_1, SERNO1_2, SERNO2_1, SERNO2_2, FREQ_ADJUST, GAIN_MODE, BANDWIDTH_NO, BIAS_T, CHANNELS, REAL_MODE, CHECK };
constexpr int32_t AIRSPY_CHECK = 40324;
constexpr int32_t MAX_DEVICES = 8;
const char* const airspy_keys[AIRSPY_PAR_COUNT] = {"Ratenum",     "Serno1:1",  "Serno1:2",     "Serno2:1",
                                                   "Serno2:2",    "Freq adjust", "Gain Mode",  "Bandwidth No",
                                                   "Bias T",      "Channels",  "Real mode",    "Check"};

// Three tables with one index, BANDWIDTH_NO: the nominal width and the values for tuner registers
// 10 and 11. A change in one needs the same place changed in the others.
constexpr float airspy_bandwidth_mhz[12] = {9.0, 8.0, 7.0, 6.0, 5.0, 3.4, 3.0, 2.5, 2.0, 1.5, 1.0, 0.5};
constexpr uint8_t airspy_r820t_reg10[12] = {0xA0, 0xA4, 0xA9, 0xAE, 0xAF, 0xA0, 0xA4, 0xA9, 0xA2, 0xAF, 0xAF, 0xAF};
constexpr uint8_t airspy_r820t_reg11[12] = {0x0F, 0x0F, 0x0F, 0x4F, 0x6F, 0x8F, 0x8F, 0x8F, 0xEF, 0xEF, 0xEB, 0xE9};
// Mixer, LNA and VGA steps by -gain / 4.
struct GainTable {
  uint8_t mixer[22], lna[22], vga[22];
};
constexpr GainTable airspy_sensitivity_gains = {
    {12, 12, 12, 12, 11, 10, 10, 9, 9, 8, 7, 4, 4, 4, 3, 2, 2, 1, 0, 0, 0, 0},
    {14, 14, 14, 14, 14, 14, 14, 14, 14, 13, 12, 12, 9, 9, 8, 7, 6, 5, 3, 2, 1, 0},
    {13, 12, 11, 10, 9, 8, 7, 6, 5, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4}};
constexpr GainTable airspy_linearity_gains = {
    {12, 12, 11, 9, 8, 7, 6, 6, 5, 0, 0, 1, 0, 0, 2, 2, 1, 1, 1, 1, 0, 0},
    {14, 14, 14, 13, 12, 10, 9, 9, 8, 9, 8, 6, 5, 3, 1, 0, 0, 0, 0, 0, 0, 0},
    {13, 12, 11, 11, 11, 11, 11, 10, 10, 10, 10, 10, 10, 10, 10, 10, 9, 8, 7, 6, 5, 4}};

// The list of entry names, from which the struct below gets one pointer for each, typed by the
// library's own header. A new entry also needs a row in the required or the optional table, or its
// pointer is never loaded.
#define AIRSPY_ENTRIES(X)                                                                                        \
  X(airspy_open) X(airspy_error_name) X(airspy_board_partid_serialno_read) X(airspy_close)                     \
  X(airspy_get_samplerates) X(airspy_set_samplerate) X(airspy_set_sample_type) X(airspy_set_rf_bias)          \
  X(airspy_start_rx) X(airspy_set_freq) X(airspy_set_lna_gain) X(airspy_set_mixer_gain) X(airspy_set_vga_gain) \
  X(airspy_r820t_write)

struct AirspyEntries {
#define ENTRY_POINTER(name) decltype(&::name) name;
  AIRSPY_ENTRIES(ENTRY_POINTER)
#undef ENTRY_POINTER
};
// Usable between load_airspy_library and unload_airspy_library. The optional
// airspy_get_samplerates can be null even then and is tested before use.
AirspyEntries air;

// The rate list is optional: without it the library is an old one.
#define ENTRY_ROW(name) {#name, &air.name},
const LibraryEntry airspy_required[] = {
    ENTRY_ROW(airspy_open) ENTRY_ROW(airspy_error_name) ENTRY_ROW(airspy_board_partid_serialno_read)
        ENTRY_ROW(airspy_close) ENTRY_ROW(airspy_set_samplerate) ENTRY_ROW(airspy_set_sample_type)
            ENTRY_ROW(airspy_set_rf_bias) ENTRY_ROW(airspy_start_rx) ENTRY_ROW(airspy_set_freq)
                ENTRY_ROW(airspy_set_lna_gain) ENTRY_ROW(airspy_set_mixer_gain) ENTRY_ROW(airspy_set_vga_gain)
                    ENTRY_ROW(airspy_r820t_write)};
const LibraryEntry airspy_optional[] = {ENTRY_ROW(airspy_get_samplerates)};
#undef ENTRY_ROW

bool two_devices() { return airspy_par[CHANNELS] == 2; }
bool real_mode() { return airspy_par[REAL_MODE] == 1; }

// Distance from timf1_wr to wr round the ring, for a ring size that is a power of two. With 65536
// bytes, timf1_wr at 65500 and wr at 100, it gives 136. Equal offsets give 0, so a completely full
// ring would look empty.
int32_t bytes_ahead(int32_t wr) { return (wr - timf1_wr.load(std::memory_order_acquire) + timf1_bytes) & timf1_mask; }

// With two devices a block counts as ready when both have passed its end, since their samples
// share the same frames and the slower one would leave gaps.
bool block_ready(int32_t own_wr) {
  if (bytes_ahead(own_wr) < snd[RXAD].block_bytes) return false;
  if (!two_devices()) return true;
  return bytes_ahead(timf1_callback_wr.load(std::memory_order_acquire)) >= snd[RXAD].block_bytes &&
         bytes_ahead(airspy_second_wr.load(std::memory_order_acquire)) >= snd[RXAD].block_bytes;
}

}  // namespace

RunTimeLibrary airspy_library{"airspy.dll", airspy_required, std::size(airspy_required), airspy_optional,
                              std::size(airspy_optional), nullptr, 0};

bool load_airspy_library() { return load_run_time_library(airspy_library, true); }
void unload_airspy_library() { unload_run_time_library(airspy_library); }

// A frame is one sample from each device: 2 bytes for real and 4 for I/Q data, doubled to 4 or 8
// with two devices.
int32_t airspy_frame_bytes() { return (two_devices() ? 2 : 1) * (real_mode() ? 2 : 4); }

// `count` samples of `UNIT` bytes into one slot of consecutive frames
// from `at` on, in runs up to the ring's end; the next frame's offset.
template <int32_t UNIT>
static int32_t store_slot(const uint8_t* from, int32_t count, int32_t at, int32_t slot, int32_t frame) {
  int32_t k = 0;
  while (k < count) {
    // Frames left before the ring's end. The ring must hold a whole number of frames, otherwise
    // this reaches 0 and the loop does not advance. With 65536 bytes, an offset of 65520 and
    // 8-byte frames, the first run is 2 frames and the next starts at 0.
    const int32_t run = std::min(count - k, (timf1_bytes - at) / frame);
    uint8_t* to = timf1_buf + at + slot;
    // Touches just this device's bytes in each frame, which lets the two callbacks fill the same
    // frames without a lock.
    for (int32_t j = 0; j < run; j++) memcpy(to + j * frame, from + (k + j) * UNIT, UNIT);
    k += run;
    at = (at + run * frame) & timf1_mask;
  }
  return at;
}

// The device's samples into its slot of consecutive frames from `wr` on.
static int32_t store_airspy_samples(const airspy_transfer* transfer, std::atomic<int32_t>& wr, int32_t slot) {
  const auto* from = static_cast<const uint8_t*>(transfer->samples);
  // Relaxed is enough for reading its own offset, which no other callback changes during the run.
  const int32_t at = wr.load(std::memory_order_relaxed);
  const int32_t frame = airspy_frame_bytes();
  const int32_t next = real_mode() ? store_slot<2>(from, transfer->sample_count, at, slot, frame)
                                   : store_slot<4>(from, transfer->sample_count, at, slot, frame);
  // The release store comes after the copying, so a thread that reads the new offset with acquire
  // also sees the samples behind it.
  wr.store(next, std::memory_order_release);
  return next;
}

static int airspy_store(airspy_transfer* transfer, std::atomic<int32_t>& wr, int32_t slot) {
  const int32_t state = airspy_state;
  // A nonzero answer makes the library end the stream; 0 keeps it going, and while starting the
  // samples are simply dropped.
  if (state == AIRSPY_STOPPING) return -1;
  if (state == AIRSPY_STARTING) return 0;
  // With one device the frames have the layout of the transfer itself, so it can be handed on
  // whole instead of sample by sample.
  if (!two_devices() && transfer->sample_count > 0) {
    store_timf1_callback_transfer(transfer->samples, transfer->sample_count * airspy_frame_bytes(), EVENT_SDR_DATA);
    return 0;
  }
  // Whichever callback completes the common block sets the event; the device that is ahead does
  // not wake the thread for a block it cannot finish.
  if (block_ready(store_airspy_samples(transfer, wr, slot))) set_event(EVENT_SDR_DATA);
  return 0;
}

int airspy_callback(airspy_transfer* transfer) { return airspy_store(transfer, timf1_callback_wr, 0); }
// The second device's slot begins right after the first one's sample, at byte 2 for real and byte
// 4 for I/Q data.
int airspy_callback2(airspy_transfer* transfer) {
  return airspy_store(transfer, airspy_second_wr, real_mode() ? 2 : 4);
}

// A gain of 0 or above uses the first table entry and -84 or below the last. At -20 the index is
// 5, which in the linearity table sets mixer 7, LNA 10 and VGA 11. Both devices get the same
// steps.
void set_airspy_gain() {
  const int32_t index = std::clamp(-fg_par.gain / 4, 0, 21);
  const GainTable& t = airspy_par[GAIN_MODE] == 0 ? airspy_linearity_gains : airspy_sensitivity_gains;
  for (struct airspy_device* d : {airspy_device, airspy_device2}) {
    if (!d) continue;
    air.airspy_set_vga_gain(d, t.vga[index]);
    air.airspy_set_mixer_gain(d, t.mixer[index]);
    air.airspy_set_lna_gain(d, t.lna[index]);
  }
}

// The spectrum's direction is the dispatch's: it knows the converter and
// the first FFT that mirrors real data.
void set_airspy_frequency() {
  const uint32_t hz = corrected_frequency(airspy_par[FREQ_ADJUST]);
  air.airspy_set_freq(airspy_device, hz);
  if (airspy_device2) air.airspy_set_freq(airspy_device2, hz);
  hw_freq_rounding_error = 0;
}

namespace {

// 0, or the error that refuses the file.
int32_t read_airspy_par() {
  if (!read_checked_par_file("par_airspy", airspy_keys, airspy_par, AIRSPY_PAR_COUNT, AIRSPY_CHECK)) return 1400;
  // This value indexes the register tables when the streams start, so a damaged file must be
  // stopped here.
  if (airspy_par[BANDWIDTH_NO] < 0 || airspy_par[BANDWIDTH_NO] > 11) return 1400;
  if (airspy_par[CHANNELS] != 1 && airspy_par[CHANNELS] != 2) return 1400;
  // One device cannot be both units.
  if (two_devices() && airspy_par[SERNO1_1] == airspy_par[SERNO2_1] && airspy_par[SERNO1_2] == airspy_par[SERNO2_2])
    return 1400;
  // A negative number would turn into a huge index in listed_rate; the upper limit can be tested
  // only with the device open.
  if (airspy_par[RATENUM] < 0) return 1401;
  return 0;
}

bool stop_asked() { return kill_all_flag || thread_command[THREAD_AIR] == THRCMD_STOP; }

// Takes the last two of the four serial words, the pair that the settings file stores.
bool serial_of(struct airspy_device* d, uint32_t& high, uint32_t& low) {
  airspy_read_partid_serialno_t id{};
  if (air.airspy_board_partid_serialno_read(d, &id) != 0) return false;
  high = id.serial_no[2];
  low = id.serial_no[3];
  return true;
}

// Finds the stored devices, waiting while one is missing; false at a stop.
bool find_airspy_devices(double start) {
  for (;;) {
    if (stop_asked()) return false;
    struct airspy_device* opened[MAX_DEVICES];
    int32_t count = 0;
    airspy_device = airspy_device2 = nullptr;
    // Each open without a serial gives another free device, so those already opened stay open
    // during the search. It ends at the first failure or after 8 devices.
    while (count < MAX_DEVICES) {
      struct airspy_device* d = nullptr;
      if (air.airspy_open(&d) != 0) break;
      opened[count++] = d;
      uint32_t high, low;
      // The device is already in the opened list, so the loop below closes it even though its
      // serial could not be read.
      if (!serial_of(d, high, low)) break;
      const auto h = static_cast<uint32_t>(airspy_par[SERNO1_1]), l = static_cast<uint32_t>(airspy_par[SERNO1_2]);
      const auto h2 = static_cast<uint32_t>(airspy_par[SERNO2_1]), l2 = static_cast<uint32_t>(airspy_par[SERNO2_2]);
      if (!airspy_device && high == h && low == l)
        airspy_device = d;
      else if (two_devices() && !airspy_device2 && high == h2 && low == l2)
        airspy_device2 = d;
    }
    const bool found = airspy_device && (!two_devices() || airspy_device2);
    // Devices that are not ours are closed for other programs. If one of a pair is missing, the
    // matching one is closed too, so that the next round can open it again.
    for (int32_t k = 0; k < count; k++)
      if (!found || (opened[k] != airspy_device && opened[k] != airspy_device2)) air.airspy_close(opened[k]);
    if (found) {
      rx_device_state = 0;
      return true;
    }
    // The handles were closed just above and must not remain visible during the wait.
    airspy_device = airspy_device2 = nullptr;
    show_waiting_line("Airspy not found %.2f", start);
    sleep_us(300000);
  }
}

// The listed rate of "Ratenum" on a device; false when it has none.
bool listed_rate(struct airspy_device* d, uint32_t& rate) {
  const auto index = static_cast<uint32_t>(airspy_par[RATENUM]);
  // Without the rate list there are two choices, the same that ask_airspy_rate stores: 0 for 10
  // MHz and 1 for 2.5 MHz.
  if (!air.airspy_get_samplerates) {
    rate = index == 0 ? 10000000 : 2500000;
    return true;
  }
  uint32_t count = 0;
  // A length of 0 asks for the number of rates, which is written in place of the first rate.
  air.airspy_get_samplerates(d, &count, 0);
  if (index >= count) return false;
  uint32_t rates[64];
  const uint32_t n = std::min<uint32_t>(count, 64);
  if (index >= n) return false;
  air.airspy_get_samplerates(d, rates, n);
  rate = rates[index];
  return true;
}

// Refuses to run when the devices no longer give the rate that the set-up recorded. The adjustment
// counts in units of 10 ppb: 10 MHz with 50 gives 10000005, and real data doubles it to 20000010.
// The result must equal ui.rx_ad_speed exactly, and two devices must list the same rate.
int32_t check_airspy_rate() {
  uint32_t rate;
  if (!listed_rate(airspy_device, rate)) return 1401;
  if (two_devices()) {
    uint32_t rate2;
    if (!listed_rate(airspy_device2, rate2) || rate2 != rate) return 1401;
  }
  const float r = std::rint(static_cast<float>(rate * (airspy_par[FREQ_ADJUST] + 1e8) * 1e-8));
  const int32_t expected = static_cast<int32_t>(real_mode() ? 2 * r : r);
  return expected == ui.rx_ad_speed ? 0 : 1401;
}

// Everything that must be settled before streaming starts; each failing step has its own error
// number.
int32_t program_airspy_devices() {
  for (struct airspy_device* d : {airspy_device, airspy_device2}) {
    if (!d) continue;
    if (air.airspy_set_samplerate(d, airspy_par[RATENUM]) != 0) return 1404;
    if (air.airspy_set_rf_bias(d, airspy_par[BIAS_T]) != 0) return 1405;
    if (air.airspy_set_sample_type(d, real_mode() ? AIRSPY_SAMPLE_INT16_REAL : AIRSPY_SAMPLE_INT16_IQ) != 0)
      return 1406;
  }
  return 0;
}

int32_t start_airspy_streams() {
  // Set before the first start, because callbacks can arrive before airspy_start_rx has returned.
  // On an error the streams already started are ended by airspy_input, which sets STOPPING and
  // closes the devices.
  airspy_state = AIRSPY_STARTING;
  if (air.airspy_start_rx(airspy_device, airspy_callback, nullptr) != 0) return 564998;
  if (airspy_device2 && air.airspy_start_rx(airspy_device2, airspy_callback2, nullptr) != 0) return 564999;
  const int32_t bw = airspy_par[BANDWIDTH_NO];
  for (struct airspy_device* d : {airspy_device, airspy_device2}) {
    if (!d) continue;
    if (air.airspy_r820t_write(d, 10, airspy_r820t_reg10[bw]) != 0) return 2311405;
    if (air.airspy_r820t_write(d, 11, airspy_r820t_reg11[bw]) != 0) return 2311405;
  }
  return 0;
}

// One event can stand for several blocks, so it goes on until less than a block is left. A stop of
// the program breaks it off between blocks.
void drain_airspy_blocks(RateMeasure& rate) {
  while (!kill_all_flag && block_ready(timf1_callback_wr.load(std::memory_order_acquire))) {
    sdr_rate_step(rate);
    finish_timf1_block();
  }
}

// 0 after a run that was stopped, or the error that ended it.
int32_t run_airspy_devices() {
  // The checks run before the start gate, so a wrong rate or a refused setting ends the run before
  // the streams begin.
  if (const int32_t e = check_airspy_rate()) return e;
  if (const int32_t e = program_airspy_devices()) return e;
  update_fft1_rate_constants();
  if (!pass_sdr_start_gate(THREAD_AIR)) return 23723;
  RateMeasure rate;
  start_sdr_rate_measure(rate);
  ChangeCopies copies;
  // The counters are copied before the first gain and frequency are set. A change made in between
  // is then still seen as new by the loop and not lost.
  copy_change_counters(copies);
  if (const int32_t e = start_airspy_streams()) return e;
  set_rx_hardware_gain();
  set_airspy_gain();
  set_airspy_frequency();
  // Storing begins only after gain and frequency have been sent, so samples taken with the earlier
  // settings stay out of the ring.
  airspy_state = AIRSPY_RUNNING;
  while (thread_body_running(THREAD_AIR)) {
    follow_changes_directly(copies, set_airspy_gain, set_airspy_frequency);
    wait_event(EVENT_SDR_DATA);
    // The wait can also end because the program stops; the ring is then left alone.
    if (kill_all_flag) break;
    drain_airspy_blocks(rate);
  }
  return 0;
}

}  // namespace

void airspy_input() {
  // The event exists before the streams start and is closed last, since the callbacks signal it.
  create_event(EVENT_SDR_DATA);
  const double start = current_time();
  int32_t error = read_airspy_par();
  if (error == 0) {
    start_timf1_callback_input();
    // Both devices start at the same offset, so their samples fall into the same frames from the
    // first one on.
    airspy_second_wr.store(timf1_wr.load());
    if (!load_libusb1(1)) {
      error = 1402;
    } else {
      if (!load_airspy_library()) {
        error = 1403;
      } else {
        if (!find_airspy_devices(start)) {
          error = 23723;
        } else {
          error = run_airspy_devices();
          // Comes before the closing, so that callbacks still arriving store nothing and end their
          // stream.
          airspy_state = AIRSPY_STOPPING;
          if (airspy_device2) air.airspy_close(airspy_device2);
          air.airspy_close(airspy_device);
          airspy_device = airspy_device2 = nullptr;
        }
        // Libraries are released in the reverse order of loading, after the devices have been
        // closed through them.
        unload_airspy_library();
      }
      unload_libusb1();
    }
  }
  rx_device_state = -1;
  if (error != 0 && !kill_all_flag) tmverr(error);
  end_sdr_input(THREAD_AIR);
  close_event(EVENT_SDR_DATA);
}

int32_t show_airspy_parms(int32_t* line) {
  // Reads into a local copy, so showing the settings does not disturb those a running receiver
  // uses.
  int32_t par[AIRSPY_PAR_COUNT];
  const int32_t result = read_par_file("par_airspy", AIRSPY_PAR_COUNT, airspy_keys, par);
  if (result != 0) return result;
  char serials[64];
  int n = snprintf(serials, sizeof serials, "0x%08X%08X", par[SERNO1_1], par[SERNO1_2]);
  if (par[CHANNELS] == 2) snprintf(serials + n, sizeof serials - n, "  0x%08X%08X", par[SERNO2_1], par[SERNO2_2]);
  show_parm_line(line, "Serial no          = %s", serials);
  // Undoes what the set-up stored: real data counts at twice the device's rate, and the factor
  // below takes out the crystal correction to get back to the nominal rate. The stored adjustment
  // times 10 is in ppb.
  const double speed = par[REAL_MODE] == 1 ? ui.rx_ad_speed / 2.0 : ui.rx_ad_speed;
  show_parm_line(line, "Sampling rate      = %.3f Mhz, Xtal adjust = %.0f ppb", speed * (1 - par[FREQ_ADJUST] * 1e-8) * 1e-6,
                 par[FREQ_ADJUST] * 10.0);
  show_parm_line(line, "Gain mode          = %s, Bandwidth = %.1f MHz", par[GAIN_MODE] != 0 ? "Sensitivity" : "Linearity",
                 airspy_bandwidth_mhz[std::clamp(par[BANDWIDTH_NO], 0, 11)]);
  show_setup_line(24, *line, "Bias T (5V)        = %s", par[BIAS_T] != 0 ? "ON" : "OFF");
  return 0;
}

namespace {

// The devices of the set-up, open while it runs.
struct SetupDevices {
  struct airspy_device* device[MAX_DEVICES];
  uint32_t high[MAX_DEVICES], low[MAX_DEVICES];
  int32_t count = 0;
  bool close_failed = false;

  // Resetting the count makes a second call harmless. A failure is just remembered here, so that
  // the remaining devices are still closed and the error is reported at the end.
  void close_all() {
    for (int32_t k = 0; k < count; k++)
      if (air.airspy_close(device[k]) != 0) close_failed = true;
    count = 0;
  }
};

// Opens what is there, waiting for a first device; false when a key or
// the stop ends the wait.
bool open_setup_devices(SetupDevices& s) {
  static const char spinner[4] = {'-', '/', '|', '\\'};
  for (int32_t turn = 0;; turn++) {
    // Keeps the last result of airspy_open, whose name is shown beside the spinner while no device
    // answers.
    int r = 0;
    while (s.count < MAX_DEVICES) {
      struct airspy_device* d = nullptr;
      r = air.airspy_open(&d);
      if (r != 0) break;
      s.device[s.count++] = d;
    }
    if (s.count > 0) break;
    write_textf(5, 5, "%s  %c", air.airspy_error_name(static_cast<airspy_error>(r)), spinner[turn % 4]);
    refresh_screen();
    sleep_us(100000);
    poll_key();
    if (tmv_inkey != 0 || kill_all_flag) return false;
  }
  write_text(5, 5, "                                                            ");
  // Devices whose serial cannot be read, or that repeat one, are dropped.
  int32_t kept = 0;
  // Packs the kept devices to the front in place; kept never passes k, so no entry is overwritten
  // before it is read. Duplicates have to go because the file tells devices apart by serial alone.
  // The function still returns true when none is left.
  for (int32_t k = 0; k < s.count; k++) {
    uint32_t high, low;
    bool keep = serial_of(s.device[k], high, low);
    for (int32_t j = 0; keep && j < kept; j++) keep = s.high[j] != high || s.low[j] != low;
    if (!keep) {
      if (air.airspy_close(s.device[k]) != 0) s.close_failed = true;
      continue;
    }
    s.device[kept] = s.device[k];
    s.high[kept] = high;
    s.low[kept] = low;
    kept++;
  }
  s.count = kept;
  return true;
}

// The rate questions; false (after its message) when the rate is refused
// or at the stop.
bool ask_airspy_rate(SetupDevices& s, int32_t chosen, int32_t& line, uint32_t& rate) {
  if (air.airspy_get_samplerates) {
    uint32_t count = 0;
    air.airspy_get_samplerates(s.device[chosen], &count, 0);
    uint32_t rates[64];
    count = std::min<uint32_t>(count, 64);
    air.airspy_get_samplerates(s.device[chosen], rates, count);
    for (uint32_t k = 0; k < count; k++) show_setup_line(2, line++, "%2d  %d Hz", k, rates[k]);
    show_setup_line(2, line, "%s", "Select rate by line number.");
    // A single rate needs no question. The answer is the index in the device's own list, which
    // listed_rate looks up again at start.
    airspy_par[RATENUM] = count > 1 ? input_integer(30, line, 2, 0, static_cast<int32_t>(count) - 1) : 0;
    line++;
    rate = count > 0 ? rates[airspy_par[RATENUM]] : 0;
  } else {
    show_setup_line(2, line++, "%s", "Your Airspy library is old. If you have a modern firmware");
    show_setup_line(2, line++, "that can support other sampling rates you should update your %s", "airspy.dll");
    show_setup_line(2, line++, "%s", "Select sampling rate H=10 MHz or L=2.5MHz");
    int32_t key = 0;
    while (key != 'H' && key != 'L' && !kill_all_flag) key = get_command_key();
    airspy_par[RATENUM] = key == 'H' ? 0 : 1;
    rate = key == 'H' ? 10000000 : 2500000;
  }
  if (kill_all_flag) return false;
  // Tried on the open device at once, so that a rate it refuses never reaches the file.
  const int r = air.airspy_set_samplerate(s.device[chosen], airspy_par[RATENUM]);
  if (r == 0) return true;
  show_setup_line(2, line++, "Failed to set sample rate: %s", air.airspy_error_name(static_cast<airspy_error>(r)));
  wait_any_key(line++);
  return false;
}

// Y needs a second confirmation before the 5 V are chosen. N to that wipes the warning and asks
// again from the start; a 0 from either question ends the set-up.
bool ask_airspy_bias(int32_t& line) {
  for (;;) {
    const int32_t key = ask_yes_no(line, "Enable bias T (Y/N)?");
    if (key == 0) return false;
    if (key == 'N') {
      airspy_par[BIAS_T] = 0;
      line++;
      return true;
    }
    set_text_colour(12);
    write_text(0, line + 2, "WARNING!! You have selected to send 5V DC to the input connector");
    write_text(0, line + 3, "The current can be 0.5 A.");
    write_text(0, line + 4, "Do not connect signal generators etc.");
    set_text_colour(7);
    const int32_t sure = ask_yes_no(line + 6, "Do you really want this? (Y/N)");
    if (sure == 0) return false;
    if (sure == 'Y') {
      airspy_par[BIAS_T] = 1;
      line += 7;
      return true;
    }
    for (int32_t k = 2; k <= 6; k++) write_text(0, line + k, "                                                                  ");
  }
}

// Starts a fresh screen when fewer than 12 lines remain, since the next question may need several
// of them.
void keep_on_screen(int32_t& line) {
  if (line > screen_last_line - 12) {
    clear_screen();
    line = 0;
  }
}

// Every question after the device's: false when the set-up ends without a
// file.
bool ask_airspy_settings(SetupDevices& s, int32_t chosen, int32_t& line) {
  uint32_t rate = 0;
  if (!ask_airspy_rate(s, chosen, line, rate)) return false;
  if (!ask_airspy_bias(line)) return false;
  // The bias choice takes effect on the device right away, before the file is written.
  air.airspy_set_rf_bias(s.device[chosen], airspy_par[BIAS_T]);
  for (int32_t k = 0; k < 12; k++) {
    // Entry 6 is not offered, but the letters keep their places: H is still index 7, 2.5 MHz.
    if (k == 6) continue;
    keep_on_screen(line);
    show_setup_line(5, line++, "%c => %.1f MHz", 'A' + k, airspy_bandwidth_mhz[k]);
  }
  keep_on_screen(line);
  const int32_t bw = ask_letter(line++, "Select bandwidth from table.", 12);
  if (bw < 0) return false;
  airspy_par[BANDWIDTH_NO] = bw;
  show_setup_line(2, line++, "Selected bandwidth is %.1f MHz", airspy_bandwidth_mhz[bw]);
  keep_on_screen(line);
  for (const char* text : {"Select gain mode.", "0=Linearity.", "1=Sensitivity."}) show_setup_line(2, line++, "%s", text);
  show_setup_line(2, line, "%s", "=>");
  airspy_par[GAIN_MODE] = input_integer(6, line++, 1, 0, 1);
  if (kill_all_flag) return false;
  keep_on_screen(line);
  show_setup_line(2, line, "%s", "Enter xtal error in ppb =>");
  // Entered in ppb and stored in units of 10 ppb, with the rest cut off: 257 becomes 25.
  airspy_par[FREQ_ADJUST] = static_cast<int32_t>(0.1 * input_float(32, line++, 9, -300000, 300000));
  if (kill_all_flag) return false;
  // The same formula as in check_airspy_rate, which compares its result with the speed stored
  // here. The two must be changed together.
  const int32_t r = static_cast<int32_t>(std::rint(rate * (airspy_par[FREQ_ADJUST] + 1e8) * 1e-8));
  ui.rx_ad_speed = r;
  char question[80];
  snprintf(question, sizeof question, "Use real data at %d Hz (Y/N)?", 2 * r);
  const int32_t real = ask_yes_no(line++, question);
  if (real == 0) return false;
  airspy_par[REAL_MODE] = real == 'Y' ? 1 : 0;
  if (real == 'Y') ui.rx_ad_speed = 2 * r;
  const int e = air.airspy_set_sample_type(s.device[chosen], real == 'Y' ? AIRSPY_SAMPLE_INT16_REAL : AIRSPY_SAMPLE_INT16_IQ);
  if (e != 0) {
    show_setup_line(2, line++, "Failed to set sample type: %s", air.airspy_error_name(static_cast<airspy_error>(e)));
    wait_any_key(line++);
    return false;
  }
  // One device is the default, and clearing the second serial removes what an earlier set-up may
  // have left in the array.
  airspy_par[CHANNELS] = 1;
  airspy_par[SERNO2_1] = airspy_par[SERNO2_2] = 0;
  if (s.count > 1) {
    const int32_t second = ask_yes_no(line++, "Use a second Airspy for a dual channel system? (Y/N)");
    if (second == 0) return false;
    if (second == 'Y') {
      clear_screen();
      line = 2;
      // With two devices this is already the one not chosen, so no question is needed.
      int32_t other = chosen == 0 ? 1 : 0;
      if (s.count == 2) {
        show_setup_line(5, line++, "%s", "Airspy device autoselected");
      } else {
        for (int32_t k = 0; k < s.count; k++)
          if (k != chosen) show_setup_line(3, line++, "%2d: serial no = 0x%08X%08X", k, s.high[k], s.low[k]);
        show_setup_line(5, line, "%s", "Select device by line number.");
        // Repeats until another device is picked; read_airspy_par would refuse a file that names
        // the same serial twice.
        do {
          other = input_integer(35, line, 2, 0, s.count - 1);
        } while (other == chosen && !kill_all_flag);
        if (kill_all_flag) return false;
      }
      airspy_par[SERNO2_1] = static_cast<int32_t>(s.high[other]);
      airspy_par[SERNO2_2] = static_cast<int32_t>(s.low[other]);
      airspy_par[CHANNELS] = 2;
    }
  }
  return true;
}

}  // namespace

void init_airspy() {
  clear_screen();
  if (!load_libusb1(1)) return;
  if (!load_airspy_library()) {
    unload_libusb1();
    return;
  }
  SetupDevices s;
  if (open_setup_devices(s)) {
    int32_t line = 5;
    for (int32_t k = 0; k < s.count; k++) show_setup_line(3, line++, "%2d: serial no = 0x%08X%08X", k, s.high[k], s.low[k]);
    // Stays -1 when no usable device is left, which skips the questions but still reaches the
    // closing steps below.
    int32_t chosen = -1;
    if (s.count == 0) {
      show_setup_line(5, line, "%s", "No usable Airspy device found");
      get_command_key();
    } else if (s.count == 1) {
      show_setup_line(5, line++, "%s", "Airspy device autoselected");
      chosen = 0;
    } else {
      show_setup_line(5, line, "%s", "Select device by line number.");
      chosen = input_integer(35, line++, 2, 0, s.count - 1);
    }
    line++;
    if (chosen >= 0 && !kill_all_flag) {
      airspy_par[SERNO1_1] = static_cast<int32_t>(s.high[chosen]);
      airspy_par[SERNO1_2] = static_cast<int32_t>(s.low[chosen]);
      // The file is written only once every question is answered.
      if (ask_airspy_settings(s, chosen, line)) {
        airspy_par[CHECK] = AIRSPY_CHECK;
        if (!write_int_par_file("par_airspy", airspy_keys, airspy_par, AIRSPY_PAR_COUNT)) {
          tmverr(382368);
        } else {
          // Real data takes one A/D channel per device and I/Q data two. Two devices with I/Q
          // therefore give 4 A/D channels and 2 RF channels.
          const bool real = airspy_par[REAL_MODE] == 1;
          ui.rx_ad_device_no = RXDEV_AIRSPY;
          ui.rx_input_mode = real ? 0 : IQ_DATA;
          ui.rx_ad_channels = real ? 1 : 2;
          ui.rx_ad_mode = 0;
          ui.rx_rf_channels = 1;
          if (airspy_par[CHANNELS] == 2) {
            ui.rx_input_mode |= 0x22;
            ui.rx_ad_channels *= 2;
            ui.rx_rf_channels = 2;
          }
        }
      }
    }
  }
  // Reached on each way out once the libraries are loaded. The devices are closed first, because
  // closing goes through pointers into the library that is unloaded next.
  s.close_all();
  unload_airspy_library();
  unload_libusb1();
  if (s.close_failed) tmverr(1315);
}
