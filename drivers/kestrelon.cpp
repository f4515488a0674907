/*
 * Drives one receiver through an API library bound at run time. The set-up dialogue searches for
 * units, stores the chosen serial number, opens that unit to list its rates and writes the
 * parameter file. The input thread opens the stored unit, reads that file back and starts the
 * stream; the DDC1 callback then fills timf1 and an event wakes the thread to drain it. The
 * function table, the handles and the parameters are shared by both, so a unit must be open before
 * it is started and stopped before it is closed.
 */
#include "drivers/kestrelon.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "drivers/hardware.h"
#include "drivers/library_loaders.h"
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

extern double sdr_sampling_clock;

int32_t kestrelon_par[KESTRELON_PAR_COUNT];
int32_t kestrelon_handle = -1;
// Stays 0 until an open succeeds, so no stored rate number counts as usable before the device has
// told how many DDC types it has.
int32_t kestrelon_ddc_type_count;

namespace {

// Written under the last key of par_kestrelon and demanded before input starts: with another value
// here, files already written are no longer accepted.
constexpr int32_t KESTRELON_CHECK = 316;
constexpr int32_t MAX_UNITS = 16;
// The library's own event: the DDC1 callback sets it once a block is in.
constexpr int32_t KESTRELON_EVENT = EVENT_SDR_DATA;
// In the order of KestrelonParIndex: the dialogue writes key k beside kestrelon_par[k], and both
// readers pass this same table.
const char* const par_keys[KESTRELON_PAR_COUNT] = {"Rate no",           "Sampl. rate", "Sampl. clk adjust",
                                                   "MW filter maxfreq", "Dither",      "Check"};

extern "C" {
using GetDeviceListFn = int (*)(VT84RXDeviceInfo* buffer, uint32_t size);
using OpenDeviceFn = int (*)(const char* serial);
using HandleFn = int32_t (*)(int handle);
using HandleWordFn = int32_t (*)(int handle, uint32_t value);
using HandleBoolFn = int32_t (*)(int handle, int32_t on);
using GetDeviceInfoFn = int32_t (*)(int handle, VT84RXDeviceInfo* info, uint32_t size);
using SetCallbacksFn = int32_t (*)(int handle, const VT84RXCallbacks* callbacks, uintptr_t user);
using StartIFFn = int32_t (*)(int handle, uint16_t period_ms);
using GetDDCInfoFn = int32_t (*)(int handle, uint32_t type, VT84RXDDCInfo* info);
}

// Each member has the exact name of the library's export, because ROW turns the member name into
// the symbol to look up. A null member is one not bound, which close_kestrelon tests before it
// calls.
struct Vt84rxEntries {
  GetDeviceListFn GetDeviceList;
  OpenDeviceFn OpenDevice;
  HandleFn CloseDevice;
  GetDeviceInfoFn GetDeviceInfo;
  HandleWordFn SetDDC1;
  HandleWordFn SetDDC1Frequency;
  HandleWordFn StartDDC1;
  HandleBoolFn SetMWFilter;
  HandleWordFn SetAttenuator;
  SetCallbacksFn SetCallbacks;
  HandleBoolFn SetPower;
  HandleBoolFn SetDithering;
  StartIFFn StartIF;
  HandleFn StopIF;
  HandleFn StopDDC1;
  GetDDCInfoFn GetDDCInfo;
} vt;

#define ROW(name) {#name, &vt.name}
// Bound in stages: the search needs the list call alone, and the device calls are looked up once a
// unit is open. If one of those is missing, the unit has to be closed again.
const LibraryEntry list_row[] = {ROW(GetDeviceList)};
const LibraryEntry open_rows[] = {ROW(OpenDevice), ROW(CloseDevice)};
const LibraryEntry device_rows[] = {ROW(GetDeviceInfo), ROW(SetDDC1),      ROW(SetDDC1Frequency), ROW(StartDDC1),
                                    ROW(SetMWFilter),   ROW(SetAttenuator), ROW(SetCallbacks),     ROW(SetPower),
                                    ROW(SetDithering),  ROW(StartIF),       ROW(StopIF),           ROW(StopDDC1)};
const LibraryEntry info_row[] = {ROW(GetDDCInfo)};
#undef ROW
template <int N>
bool bind_all(platform::LibraryHandle library, const LibraryEntry (&rows)[N]) {
  return bind_library_entries(library, rows, N) == N;
}

platform::LibraryHandle vt_library;

std::string library_file() { return platform::library_path("VT84RXAPI.dll"); }

// The table is zeroed together with the library, since its pointers would otherwise lead into
// unloaded code and still pass the null tests.
void free_vt_library() {
  platform::library_free(vt_library);
  vt_library = nullptr;
  memset(&vt, 0, sizeof vt);
}

bool load_vt_library() {
  vt_library = platform::library_load("VT84RXAPI.dll");
  if (!vt_library) return false;
  if (setup_log_is_open()) {
    char text[400];
    snprintf(text, sizeof text, "%s successfully loaded.", library_file().c_str());
    write_text(10, 3, text);
    log_setup_text("\n");
    log_setup_text(text);
  }
  return true;
}

void show_kestrelon_message_with_path(const char* format) {
  char text[400];
  snprintf(text, sizeof text, format, library_file().c_str());
  show_kestrelon_message(text);
}

void kestrelon_if_callback(const short*, uint32_t, uint16_t, uint32_t, uintptr_t) {}

const VT84RXCallbacks kestrelon_callbacks = {kestrelon_if_callback, kestrelon_ddc1_callback, nullptr, nullptr,
                                             nullptr,               nullptr,                 nullptr};

// Needs an open device, because the rate number is checked against its DDC types: with 6 types, 0
// to 5 pass. The clock limit is the range that the dialogue offers.
bool kestrelon_par_usable() {
  return kestrelon_par[KESTRELON_CHECK_KEY] == KESTRELON_CHECK && kestrelon_par[KESTRELON_RATE_NO] >= 0 &&
         kestrelon_par[KESTRELON_RATE_NO] < kestrelon_ddc_type_count &&
         std::abs(kestrelon_par[KESTRELON_CLOCK_ADJUST]) <= 10000;
}

}  // namespace

void show_kestrelon_message(const char* text) {
  clear_screen();
  write_text(10, 5, text);
  log_setup_text("\n");
  log_setup_text(text);
  write_text(10, 7, "Press any key");
  refresh_wait_key();
}

// `serials` needs room for 16 rows. The library is loaded for the search alone and freed again, as
// open_kestrelon loads it for itself.
int32_t find_kestrelon_units(char serials[][9]) {
  if (!load_vt_library()) {
    show_kestrelon_message_with_path("Could not load %s");
    return 0;
  }
  if (!bind_all(vt_library, list_row)) {
    show_kestrelon_message_with_path("Error in %s");
    free_vt_library();
    return 0;
  }
  // Without a buffer the call gives just the number of units, which sizes the records for the
  // second call.
  int32_t n = vt.GetDeviceList(nullptr, 0);
  if (n <= 0) {
    free_vt_library();
    return 0;
  }
  n = std::min(n, MAX_UNITS);
  std::unique_ptr<VT84RXDeviceInfo[]> records(new (std::nothrow) VT84RXDeviceInfo[n]);
  if (!records) {
    tmverr(631952);
    free_vt_library();
    return 0;
  }
  // The second answer can differ from the first when a unit is plugged in or pulled out in
  // between; the clamp keeps the count within the records allocated.
  const int32_t m = std::clamp(vt.GetDeviceList(records.get(), n * sizeof(VT84RXDeviceInfo)), 0, n);
  for (int32_t k = 0; k < m; k++) {
    memcpy(serials[k], records[k].SerialNumber, 9);
    serials[k][8] = 0;
  }
  free_vt_library();
  return m;
}

// rx_device_state becomes 0 only at the end; a failure leaves it as it was, and both callers read
// the outcome from it. A failure after the loading closes the unit if it was opened and then frees
// the library, in that order because CloseDevice is the library's own code.
void open_kestrelon() {
  FILE* file = fopen("par_kestrelon_sernum", "r");
  if (!file) {
    tmverr(1333);
    return;
  }
  char serial[10] = {};
  const int read = fscanf(file, "%9s", serial);
  fclose(file);
  if (read == 0) {
    tmverr(1334);
    return;
  }
  if (!load_vt_library()) {
    show_kestrelon_message(("Unable to load " + library_file()).c_str());
    return;
  }
  if (!bind_all(vt_library, open_rows)) {
    show_kestrelon_message_with_path("Error in %s");
    free_vt_library();
    return;
  }
  kestrelon_handle = vt.OpenDevice(serial);
  if (kestrelon_handle < 0) {
    tmverr(1335);
    free_vt_library();
    return;
  }
  if (!bind_all(vt_library, device_rows)) {
    tmverr(1336);
    vt.CloseDevice(kestrelon_handle);
    free_vt_library();
    return;
  }
  VT84RXDeviceInfo info{};
  vt.SetPower(kestrelon_handle, 1);
  vt.GetDeviceInfo(kestrelon_handle, &info, sizeof info);
  if (!bind_all(vt_library, info_row)) {
    tmverr(1336);
    vt.CloseDevice(kestrelon_handle);
    free_vt_library();
    return;
  }
  kestrelon_ddc_type_count = static_cast<int32_t>(info.DDCTypeCount);
  rx_device_state = 0;
}

// Callbacks and power are dealt with while the handle is still valid, and the library goes last
// because the calls run inside it. With no library loaded only the state is set; -1 makes the
// input thread open the unit again.
void close_kestrelon() {
  if (vt_library && vt.SetCallbacks) {
    vt.SetCallbacks(kestrelon_handle, nullptr, 0);
    vt.SetPower(kestrelon_handle, 0);
  }
  if (vt_library && vt.CloseDevice) vt.CloseDevice(kestrelon_handle);
  free_vt_library();
  rx_device_state = -1;
}

// The event and the timf1 side are made ready before StartDDC1, since the callback stores into
// timf1 and signals the event as soon as data come. The parameters must have been read by then.
// StartIF is tried only when DDC1 has started; its data are dropped by the empty callback.
void start_kestrelon() {
  vt.SetDDC1(kestrelon_handle, kestrelon_par[KESTRELON_RATE_NO]);
  vt.SetCallbacks(kestrelon_handle, &kestrelon_callbacks, 0);
  create_event(KESTRELON_EVENT);
  vt.SetDithering(kestrelon_handle, kestrelon_par[KESTRELON_DITHER]);
  start_timf1_callback_input();
  yield_thread();
  if (!vt.StartDDC1(kestrelon_handle, snd[RXAD].block_frames)) {
    tmverr(61125);
  } else if (!vt.StartIF(kestrelon_handle, 500)) {
    tmverr(61126);
  }
}

void stop_kestrelon() {
  vt.StopDDC1(kestrelon_handle);
  vt.StopIF(kestrelon_handle);
}

// `count` is in pairs while the store takes bytes: 1024 pairs make 8192 bytes at 32 bits and 4096
// otherwise.
void kestrelon_ddc1_callback(const void* samples, uint32_t count, uint32_t bits, uintptr_t) {
  // The pairs come as timf1 holds them: two 16-bit or two 32-bit values.
  store_timf1_callback_transfer(samples, static_cast<int32_t>(count * (bits == 32 ? 8 : 4)), KESTRELON_EVENT);
}

void wait_kestrelon_block() {
  yield_thread();
  wait_timf1_callback_block(KESTRELON_EVENT);
}

// The range is tested with the half Hz already added. At a clock of 1e8, a centre of 14.2 gives
// 14200000.5; 60 lies beyond 50000000, so `centre_mhz` itself becomes 7.05 and the caller has to
// go on with that value.
double kestrelon_tuning(double& centre_mhz, double clock_hz) {
  const double a = centre_mhz * 1000000 + 0.5;
  if (a >= 0 && a <= clock_hz / 2) return a;
  centre_mhz = 7.05;
  // With the half added as for every other frequency, so that a retune
  // lands where an exact 7.05 MHz would.
  return 7050000.5;
}

// The lower edge of the sampled band decides, not its centre. With `maxfreq` 1800000 and a rate of
// 200000, a centre of 2.0 has its edge at 1900000 and the filter is on; 1.85 has it at 1750000 and
// the filter is off.
bool kestrelon_mw_filter_on(double centre_mhz, int32_t maxfreq, int32_t rate) {
  return maxfreq <= centre_mhz * 1000000 - rate / 2;
}

// The centre is handed back to the box because the tuning may have replaced it. The device takes
// whole Hz, so what rounding adds is kept: 7050000.5 is sent as 7050001 and leaves 0.5.
void set_kestrelon_frequency() {
  double centre = fg_par.center_freq;
  const double a = kestrelon_tuning(centre, sdr_sampling_clock);
  move_box_centre(centre);
  const double hz = std::round(a);
  hw_freq_rounding_error = static_cast<float>(hz - a);
  vt.SetDDC1Frequency(kestrelon_handle, static_cast<uint32_t>(hz));
  vt.SetMWFilter(kestrelon_handle,
                 kestrelon_mw_filter_on(centre, kestrelon_par[KESTRELON_MW_MAXFREQ], ui.rx_ad_speed) ? 1 : 0);
}

// Works in steps of 3, cutting towards zero: a gain of -10 becomes -9 in the box, and the
// attenuator gets 9.
void set_kestrelon_att() {
  const int32_t g = fg_par.gain / 3 * 3;
  change_box_value(fg_par.gain, g);
  vt.SetAttenuator(kestrelon_handle, static_cast<uint32_t>(-g));
}

void list_kestrelon_rates(int32_t* line) {
  if (!bind_all(vt_library, info_row)) {
    tmverr(1336);
    return;
  }
  write_text(0, *line, "No  Sampl.Rate   Bandwidth    Bits");
  (*line)++;
  // The list ends at the first type that cannot be queried or, for operator_skill 1, is faster
  // than 500000. Nothing after it is offered, so the line numbers stay equal to the DDC types.
  int32_t last = kestrelon_ddc_type_count - 1;
  for (int32_t i = 0; i <= last; i++) {
    VT84RXDDCInfo info{};
    if (!vt.GetDDCInfo(kestrelon_handle, i, &info) || (ui.operator_skill == 1 && info.SampleRate > 500000)) {
      last = i - 1;
      break;
    }
    write_textf(0, *line, "%2d    %7d     %7d      %2d", i, static_cast<int>(info.SampleRate),
                static_cast<int>(info.Bandwidth), static_cast<int>(info.BitsPerSample));
    (*line)++;
  }
  *line += 2;
  write_text(0, *line, "Select sampling rate (DDC mode) by line number");
  // With no type listed `last` is -1; the max keeps the upper bound from falling below the lower
  // one.
  const int32_t chosen = input_integer(47, *line, 2, 0, std::max(last, 0));
  if (kill_all_flag) return;
  kestrelon_par[KESTRELON_RATE_NO] = chosen;
  VT84RXDDCInfo info{};
  vt.GetDDCInfo(kestrelon_handle, chosen, &info);
  kestrelon_par[KESTRELON_SAMPLE_RATE] = static_cast<int32_t>(info.SampleRate);
  ui.rx_ad_device_no = RXDEV_KESTRELON;
  ui.rx_input_mode = 0x24 + (info.BitsPerSample == 32 ? 1 : 0);
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 2;
  ui.rx_ad_mode = 0;
  *line += 2;
}

namespace {

// For leaving the dialogue once the unit is open: the receiver choice made by the rate list is
// withdrawn, so a half-finished set-up does not stand.
void abandon_kestrelon_setup() {
  close_kestrelon();
  clear_screen();
  ui.rx_ad_device_no = -1;
}

}  // namespace

// Each step feeds the next: open_kestrelon reads the serial file written here, and the rate list
// queries the unit it opened. The unit is open only for these questions; the input thread opens it
// anew.
void init_kestrelon() {
  // The search's lines go on a clean screen, not over the hardware menu.
  clear_screen();
  set_text_colour(12);
  write_text(10, 1, "Looking for an Kestrelon on the USB port.");
  log_setup_text("Looking for an Kestrelon on the USB port.");
  write_text(10, 2, "Reset CPU, USB and SDR hardware if system hangs here.");
  refresh_screen();
  set_text_colour(14);
  char serials[MAX_UNITS][9] = {};
  const int32_t n = find_kestrelon_units(serials);
  set_text_colour(7);
  if (n == 0) {
    write_text(10, 8, "Did not find any Kestrelon hardware.");
    log_setup_text("\nDid not find any Kestrelon hardware.\n");
    write_text(12, 9, "Press any key");
    get_command_key();
    return;
  }
  clear_lines(1, 2);
  refresh_screen();
  int32_t line = 7;
  int32_t choice = 0;
  if (n == 1) {
    write_text(10, line++, "There is only one Kestrelon on the system.");
    write_textf(10, line, "The serial number is %s and it is auto-selected.", serials[0]);
  } else {
    for (int32_t k = 0; k < n; k++) write_textf(10, line++, "%02d    serial=%s", k, serials[k]);
    line++;
    write_text(0, line, "Select the unit to use by its line number.");
    choice = input_integer(44, line, 2, 0, n - 1);
    if (kill_all_flag) return;
  }
  FILE* file = fopen("par_kestrelon_sernum", "w");
  if (!file) {
    tmverr(281667);
    return;
  }
  fputs(serials[choice], file);
  fclose(file);
  open_kestrelon();
  if (kill_all_flag) return;
  if (rx_device_state == -1) {
    log_setup_text("\nopen_kestrelon failed.\n");
    return;
  }
  set_text_colour(7);
  clear_lines(1, 2);
  // The rate list starts where the unit list and its question stood.
  clear_lines(7, line);
  refresh_screen();
  line = 10;
  list_kestrelon_rates(&line);
  if (kill_all_flag) return abandon_kestrelon_setup();
  kestrelon_par[KESTRELON_CLOCK_ADJUST] = 0;
  if (ui.operator_skill != 1) {
    write_text(5, line, "Set sampling clock shift (Hz))");
    kestrelon_par[KESTRELON_CLOCK_ADJUST] = input_integer(37, line++, 5, -10000, 10000);
    if (kill_all_flag) return abandon_kestrelon_setup();
  }
  // The true rate scales with the clock: 1250000 with a shift of 1000 gives 1250012.5, stored as
  // 1250012.
  sdr_sampling_clock = 1e8 + kestrelon_par[KESTRELON_CLOCK_ADJUST];
  ui.rx_ad_speed = static_cast<int32_t>(kestrelon_par[KESTRELON_SAMPLE_RATE] * sdr_sampling_clock / 1e8);
  if (ui.operator_skill == 1) {
    kestrelon_par[KESTRELON_MW_MAXFREQ] = 1800000;
    kestrelon_par[KESTRELON_DITHER] = 1;
  } else {
    write_text(5, line, "Max freq (Hz) without MW filter ?");
    kestrelon_par[KESTRELON_MW_MAXFREQ] = input_integer(37, line++, 7, 0, 50000000);
    if (kill_all_flag) return abandon_kestrelon_setup();
    write_text(5, line, "Enable dither ? (0/1)");
    kestrelon_par[KESTRELON_DITHER] = input_integer(27, line++, 1, 0, 1);
    if (kill_all_flag) return abandon_kestrelon_setup();
  }
  kestrelon_par[KESTRELON_CHECK_KEY] = KESTRELON_CHECK;
  file = fopen("par_kestrelon", "w");
  if (!file) return abandon_kestrelon_setup();
  for (int32_t k = 0; k < KESTRELON_PAR_COUNT; k++) fprintf(file, "%s [%d]\n", par_keys[k], kestrelon_par[k]);
  write_par_trailer(file);
  close_kestrelon();
}

int32_t show_kestrelon_parms(int32_t* line) {
  const int32_t result = read_par_file("par_kestrelon", KESTRELON_PAR_COUNT, par_keys, kestrelon_par);
  if (result != 0) return result;
  show_receiver_settings(line,
                         {rate_number_text(kestrelon_par[KESTRELON_RATE_NO], kestrelon_par[KESTRELON_SAMPLE_RATE]),
                          format_line("clock adjustment   = %i", kestrelon_par[KESTRELON_CLOCK_ADJUST]),
                          format_line("MW filter maxfreq  = %i", kestrelon_par[KESTRELON_MW_MAXFREQ]),
                          format_line("dither             = %i", kestrelon_par[KESTRELON_DITHER])});
  return 0;
}

// Each path ends in end_sdr_input, and each one with an opened unit passes close_kestrelon first,
// also when the parameters are refused or the start gate is not passed.
void kestrelon_input() {
  ChangeCopies copies;
  copy_change_counters(copies);
  const double t0 = current_time();
  bool open = true;
  // Tries again after a pause of 30 ms until the unit answers. A stop during this wait leaves
  // `open` false, as there is nothing to close.
  while (rx_device_state == -1) {
    open_kestrelon();
    sleep_us(30000);
    if (rx_device_state != -1) break;
    write_textf(0, screen_last_line, "Waiting %.2f", current_time() - t0);
    refresh_screen();
    if (kill_all_flag || thread_command[THREAD_KEST] == THRCMD_STOP) {
      open = false;
      break;
    }
  }
  if (open) {
    if (read_par_file("par_kestrelon", KESTRELON_PAR_COUNT, par_keys, kestrelon_par) != 0) {
      tmverr(1337);
    } else if (kestrelon_par_usable()) {
      const int32_t adjust = kestrelon_par[KESTRELON_CLOCK_ADJUST];
      sdr_sampling_clock = 1e8 + adjust;
      const double h = kestrelon_par[KESTRELON_SAMPLE_RATE] * (1e8 + adjust) / 1e8;
      // Refuses a speed that does not belong to the driver's own file. One part in 10000 is
      // tolerated, about 125 Hz at 1250012, so the fraction cut off in the stored speed passes.
      // The sign is tested first because the speed is the divisor.
      if (ui.rx_ad_speed <= 0 || std::fabs(static_cast<float>((ui.rx_ad_speed - h) / ui.rx_ad_speed)) > 0.0001f) {
        tmverr(1338);
      } else {
        ui.rx_ad_speed = static_cast<int32_t>(h);
        update_fft1_rate_constants();
        if (pass_sdr_start_gate(THREAD_KEST)) {
          start_kestrelon();
          set_kestrelon_frequency();
          set_kestrelon_att();
          RateMeasure rate;
          start_sdr_rate_measure(rate);
          while (!kill_all_flag && thread_body_running(THREAD_KEST)) {
            follow_changes_directly(copies, set_kestrelon_att, set_kestrelon_frequency);
            wait_kestrelon_block();
            if (kill_all_flag) break;
            drain_timf1_callback_blocks(rate);
          }
          // The stream stops before the event is closed, since the callback signals that event.
          stop_kestrelon();
          close_event(KESTRELON_EVENT);
        }
      }
    }
    close_kestrelon();
  }
  end_sdr_input(THREAD_KEST);
}
