/*
 * Drives the Perseus receiver through function pointers bound at run time from perseususb.dll. The
 * set-up dialogue asks for a rate and options, writes par_perseus and closes the receiver again;
 * the input thread reopens it, checks that file against the current set-up, loads firmware and
 * FPGA image, tunes and streams. The library's callback widens the 24-bit samples and passes them
 * to timf1, while the input thread waits on EVENT_PERS and drains the blocks. Control bits and
 * tuning word share perseus_sio and are sent together, and rx_device_state tells callers whether
 * opening or starting succeeded.
 */
#include "drivers/perseus.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/hardware.h"
#include "drivers/library_loaders.h"
#include "drivers/sdr_input_common.h"
#include "drivers/stubs/perseususb.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/freq_control.h"
#include "io/sound_setup.h"
#include "io/sound_streams.h"
#include "wideband/block_completion.h"
#include "wideband/rx_sizing.h"

extern double sdr_sampling_clock;

// The row index is the "Rate no" kept in par_perseus, so reordering rows would change what saved
// files mean. The rate is the clock over the divider: row 3 gives 80 MHz / 640 = 125 kHz.
const PerseusRate perseus_rate_table[PERSEUS_RATE_COUNT] = {
    {1666.6666667, "perseus48k24v31", {0x50, 0x53, 0x00, 0x18, 0x03, 0x01}},
    {840, "perseus95k24v31", {0x50, 0x53, 0x01, 0x18, 0x03, 0x01}},
    {832, "perseus96k24v31", {0x50, 0x53, 0x02, 0x18, 0x03, 0x01}},
    {640, "perseus125k24v21", {0x50, 0x53, 0x03, 0x18, 0x02, 0x01}},
    {416, "perseus192k24v31", {0x50, 0x53, 0x04, 0x18, 0x03, 0x01}},
    {320, "perseus250k24v21", {0x50, 0x53, 0x05, 0x18, 0x02, 0x01}},
    {160, "perseus500k24v21", {0x50, 0x53, 0x06, 0x18, 0x02, 0x01}},
    {80, "perseus1m24v21", {0x50, 0x53, 0x07, 0x18, 0x02, 0x01}},
    {50, "perseus1d6m24v21", {0x50, 0x53, 0x08, 0x18, 0x02, 0x01}},
    {40, "perseus2m24v21", {0x50, 0x53, 0x09, 0x18, 0x02, 0x01}},
};

// Must stay in ascending order, because the filter search stops at the first edge that is high
// enough.
const double perseus_preselector_edges[PERSEUS_PRESELECTOR_EDGES] = {1.7, 2.1,  3.0,  4.2,  6.0,
                                                                     8.4, 12.0, 17.0, 24.0, 32.0};

int32_t perseus_par[PERSEUS_PAR_COUNT];
uint8_t perseus_sio[5];

namespace {

constexpr double PERSEUS_CLOCK = 80000000;
// Written as the last setting and demanded again by perseus_input; a new value makes existing
// par_perseus files invalid.
constexpr int32_t PERSEUS_CHECK = 245;
// Highest rate number offered when operator_skill is 1: row 7, 80 MHz / 80 = 1 MHz.
constexpr int32_t NEWCOMER_MAX_RATE = 7;
// Same order as PerseusParIndex, since reading and writing pair key k with perseus_par[k].
const char* const par_keys[PERSEUS_PAR_COUNT] = {"Rate no", "Sampl. clk adjust", "Preselector",
                                                 "Preamp",  "Dither",            "Check"};

// Pointers into the loaded library. They are null while no library is loaded, so nothing here may
// be called before open_perseus has succeeded.
struct PerseusEntries {
  PerseusGetDLLVersion GetDLLVersion;
  PerseusOpen Open;
  PerseusClose Close;
  PerseusGetDeviceName GetDeviceName;
  PerseusGetFriendlyDeviceName GetFriendlyDeviceName;
  PerseusEepromRead EepromRead;
  PerseusFirmwareDownload FirmwareDownload;
  PerseusFpgaConfig FpgaConfig;
  PerseusSetAttenuator SetAttenuator;
  PerseusSetPreselector SetPreselector;
  PerseusSio Sio;
  PerseusStartAsyncInput StartAsyncInput;
  PerseusStopAsyncInput StopAsyncInput;
} perseus;

// Makes the looked-up name and the pointer's address from one word, so a member must be spelt
// exactly as its row's name.
#define ROW(name) {#name, &perseus.name}
const LibraryEntry perseus_rows[] = {
    ROW(GetDLLVersion), ROW(Open),         ROW(Close),          ROW(GetDeviceName),         ROW(GetFriendlyDeviceName),
    ROW(EepromRead),    ROW(FirmwareDownload), ROW(FpgaConfig), ROW(SetAttenuator),         ROW(SetPreselector),
    ROW(Sio),           ROW(StartAsyncInput),  ROW(StopAsyncInput)};
#undef ROW
constexpr int32_t PERSEUS_ENTRY_COUNT = sizeof perseus_rows / sizeof perseus_rows[0];

// The library and the opened receiver. Pers may be inside the library when
// a stop closes the receiver to release it: the close is made once, under
// the lock, and the library is freed only by Pers itself on its way out
// (or by the set-up screen, where no Pers runs).
std::mutex perseus_lock;
platform::LibraryHandle perseus_library;
// True between a successful Open and the Close that answers it; close_perseus tests it so that a
// second call does not close twice.
bool perseus_device_open;
// Covers the input thread's whole use of the library, from before its first open until after its
// own close.
std::atomic<bool> perseus_thread_active{false};

int32_t dll_major, dll_minor;
int32_t transfer_unit = 6144;
std::atomic<int32_t> data_arrived;
bool stream_started;
// Output buffer of the callback, sized before the stream starts. Its size also tells the callback
// how many records a transfer holds, so it must not change while streaming.
std::vector<uint8_t> converted;

std::string library_file() { return platform::library_path("perseususb.dll"); }

// The caller holds perseus_lock. Clearing the table leaves no pointer into the unloaded library.
void free_library_locked() {
  platform::library_free(perseus_library);
  perseus_library = nullptr;
  memset(&perseus, 0, sizeof perseus);
}

// The index is not checked, so callers clamp or test it first. Passing the clock allows both the
// nominal rate and the one with the operator's clock shift.
double perseus_rate(int32_t rate_no, double clock) { return clock / perseus_rate_table[rate_no].divider; }

void log_text(const char* text) { log_setup_text(text); }

}  // namespace

namespace {

// Dither and preamplifier as par_perseus has them; sampling off.
void set_perseus_control_bits() {
  // A plain assignment, which also clears bit 0, so it belongs before start_perseus_stream sets
  // that bit. Dither and preamplifier together give 6.
  perseus_sio[0] = static_cast<uint8_t>((perseus_par[PERSEUS_DITHER] ? 2 : 0) + (perseus_par[PERSEUS_PREAMP] ? 4 : 0));
}

}  // namespace

// On failure rx_device_state is left as it was, so callers set it to -1 beforehand and test it
// afterwards. Loading and opening are skipped when the library is already loaded; then the control
// bits are rebuilt and the state becomes 0.
void open_perseus() {
  const std::string path = library_file();
  if (!perseus_library) {
    perseus_library = platform::library_load("perseususb.dll");
    if (!perseus_library) {
      clear_screen();
      write_textf(3, 2, "Unable to load %s", path.c_str());
      char text[512];
      snprintf(text, sizeof text, "Unable to load %s", path.c_str());
      log_text(text);
      write_text(3, 3, "Press any key");
      refresh_wait_key();
      return;
    }
    // One missing function is enough to refuse the library, because the later calls do not test
    // their pointers.
    const bool bound = bind_library_entries(perseus_library, perseus_rows, PERSEUS_ENTRY_COUNT) ==
                       PERSEUS_ENTRY_COUNT;
    log_text("\nperseususb.dll loaded");
    bool opened = false;
    if (!bound) {
      log_text("\nDLL function(s) missing");
    } else if (const int32_t version = perseus.GetDLLVersion(); version == 0) {
      log_text("\nDLLversion failed");
    } else {
      // The major version is in the upper 16 bits and the minor in the lower: 0x00030005 is 3.5.
      // perseus_input picks the transfer unit from these two.
      dll_major = (version >> 16) & 0xffff;
      dll_minor = version & 0xffff;
      char text[40];
      snprintf(text, sizeof text, " vers %d.%d", dll_major, dll_minor);
      log_text(text);
      opened = perseus.Open() != 0;
      if (!opened) log_text("\nPerseus receiver not detected");
    }
    if (!opened) {
      write_text(3, 2, "The Perseus seems to not be properly installed");
      std::lock_guard lock(perseus_lock);
      free_library_locked();
      return;
    }
    std::lock_guard lock(perseus_lock);
    perseus_device_open = true;
  }
  set_perseus_control_bits();
  rx_device_state = 0;
}

void close_perseus() {
  std::lock_guard lock(perseus_lock);
  if (perseus_device_open) {
    perseus.Close();
    perseus_device_open = false;
  }
  // Another thread may close the device while the input thread is still in library code; the
  // library then stays loaded until that thread makes this same call on its way out.
  if (perseus_library && (!perseus_thread_active || current_thread_number() == THREAD_PERS)) free_library_locked();
  rx_device_state = -1;
}

// Both units are whole numbers of 6-byte records: 1020 holds 170 and 6144 holds 1024, so no sample
// is split between transfers.
int32_t perseus_transfer_unit(int32_t major, int32_t minor) {
  return major == 3 && (minor == 5 || minor == 6) ? 1020 : 6144;
}

int32_t perseus_transfer_bytes(int32_t unit, int32_t block_bytes) {
  // Rounds down to whole units but asks for at least one. With a unit of 6144, a block of 40000
  // gives 6 units or 36864 bytes, 3000 gives 6144, and 200000 is held at 16 units or 98304.
  return unit * std::clamp(block_bytes / unit, 1, 16);
}

// Firmware goes in before the FPGA image, and results 0 and 2 both let the loading go on. The rate
// number must already be checked against the table.
int32_t load_perseus_fpga(int32_t rate_no) {
  switch (perseus.FirmwareDownload(0)) {
    case 0:
    case 2:
      break;
    case 1:
      return 1084;
    case 3:
      return 1085;
    case 4:
      return 1089;
    default:
      return 1090;
  }
  const PerseusRate& row = perseus_rate_table[rate_no];
  switch (perseus.FpgaConfig(row.image, row.descriptor)) {
    case 0:
      return 0;
    case 1:
      return 1092;
    case 2:
      return 1096;
    default:
      return 1097;
  }
}

void convert_perseus_transfer(const uint8_t* in, int32_t records, uint8_t* out) {
  for (int32_t k = 0; k < records; k++, in += 6, out += 8) {
    // The zero goes into the lowest byte of a little-endian word, so the sample is multiplied by
    // 256 and keeps its sign: bytes 01 02 03 become 00 01 02 03, or 0x030201 becomes 0x03020100.
    out[0] = 0;
    memcpy(out + 1, in, 3);
    out[4] = 0;
    memcpy(out + 5, in + 3, 3);
  }
}

// Called by the library for each transfer. No length is passed, so the record count comes from the
// converted buffer, which start_perseus_stream sized for exactly the transfer it requested.
void* perseus_callback(void* buffer, void* context) {
  data_arrived = 1;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  const int32_t records = static_cast<int32_t>(converted.size() / 8);
  convert_perseus_transfer(in, records, converted.data());
  // The lowest bit of the last record's first byte puts both channels' peaks at full scale; the
  // other records of the transfer are not looked at.
  if (records > 0 && (in[6 * (records - 1)] & 1)) ad_peak[0] = ad_peak[1] = 32767;
  store_timf1_callback_transfer(converted.data(), records * 8, EVENT_PERS);
  return context;
}

// Everything the callback touches, the event, the buffer and the timf1 input state, is made ready
// before StartAsyncInput, since the first transfer may come at once. The caller must test
// rx_device_state, which stays -1 when the start fails.
void start_perseus_stream() {
  rx_device_state = -1;
  create_event(EVENT_PERS);
  const int32_t bytes = perseus_transfer_bytes(transfer_unit, snd[RXAD].block_bytes);
  // Each 6-byte record grows to 8 bytes: a transfer of 6144 bytes has 1024 records and needs 8192
  // bytes here.
  converted.assign(static_cast<size_t>(bytes / 6) * 8, 0);
  start_timf1_callback_input();
  yield_thread();
  if (!perseus.StartAsyncInput(bytes, perseus_callback, nullptr)) {
    close_perseus();
    tmverr(1098);
    return;
  }
  stream_started = true;
  // Sampling is switched on once the library is ready to receive. The other four bytes still hold
  // the tuning word that set_perseus_frequency stored, so this call keeps the frequency.
  perseus_sio[0] |= 1;
  perseus.Sio(perseus_sio, 5);
  rx_device_state = 0;
}

void wait_perseus_block() { wait_timf1_callback_block(EVENT_PERS); }

void stop_perseus() {
  // A stream stopped before its first transfer still runs in the library.
  if (data_arrived || stream_started) perseus.StopAsyncInput();
  stream_started = false;
  // Sampling goes off after the library has been told to stop, and the event is closed last
  // because the callback passes it on with each transfer.
  perseus_sio[0] &= ~1;
  perseus.Sio(perseus_sio, 5);
  sleep_us(10000);
  close_event(EVENT_PERS);
}

void set_perseus_preselector(int32_t filter) { perseus.SetPreselector(static_cast<uint8_t>(filter)); }
void set_perseus_attenuator(int32_t value) { perseus.SetAttenuator(static_cast<uint8_t>(value)); }

// An edge belongs to the filter below it: 2.1 MHz gives filter 1 and 7.05 MHz gives filter 5,
// whose edge is 8.4. Above 32 MHz the result is 10.
int32_t perseus_preselector_filter(double mhz) {
  for (int32_t k = 0; k < PERSEUS_PRESELECTOR_EDGES; k++)
    if (perseus_preselector_edges[k] >= mhz) return k;
  return PERSEUS_PRESELECTOR_EDGES;
}

void set_perseus_frequency() {
  // With the preselector setting at 0, filter 10 is chosen whatever the frequency.
  set_perseus_preselector(perseus_par[PERSEUS_PRESELECTOR] ? perseus_preselector_filter(fg_par.center_freq)
                                                            : PERSEUS_PRESELECTOR_EDGES);
  double hz = fg_par.center_freq * 1e6;
  // A centre below zero or above half the sampling clock, nominally 40 MHz, cannot be tuned
  // directly; the display and the receiver then both go to 7.05 MHz.
  if (hz < 0 || hz > sdr_sampling_clock / 2) {
    move_box_centre(7.05);
    hz = 7050000;
  }
  // The tuning word is the frequency as a fraction of the clock, scaled by 2^32. At 80 MHz, 20 MHz
  // gives 0x40000000, stored low byte first as 00 00 00 40. The limit of half the clock keeps the
  // word at or below 2^31.
  const uint32_t nco = static_cast<uint32_t>(hz * 4294967296.0 / sdr_sampling_clock);
  for (int32_t k = 0; k < 4; k++) perseus_sio[1 + k] = static_cast<uint8_t>(nco >> (8 * k));
  perseus.Sio(perseus_sio, 5);
}

// Turns a negative gain into a count of tens: -20 gives 2 and 0 gives 0.
void set_perseus_att() { set_perseus_attenuator((-fg_par.gain / 10) & 0xff); }

int32_t show_perseus_parms(int32_t* line) {
  const int32_t result = read_par_file("par_perseus", PERSEUS_PAR_COUNT, par_keys, perseus_par);
  if (result != 0) return result;
  // The clamp protects the table lookup alone; the text still shows the number as the file has it.
  // The rate shown is the nominal one, without the clock adjustment.
  const int32_t rate_no = std::clamp(perseus_par[PERSEUS_RATE_NO], 0, PERSEUS_RATE_COUNT - 1);
  show_receiver_settings(line, {rate_number_text(perseus_par[PERSEUS_RATE_NO], perseus_rate(rate_no, PERSEUS_CLOCK)),
                                format_line("clock adjustment   = %i", perseus_par[PERSEUS_CLOCK_ADJUST]),
                                format_line("preselector        = %i", perseus_par[PERSEUS_PRESELECTOR]),
                                format_line("preamplifier       = %i", perseus_par[PERSEUS_PREAMP]),
                                format_line("dither             = %i", perseus_par[PERSEUS_DITHER])});
  return 0;
}

namespace {

// The set-up ends without a receiver.
void abandon_perseus_setup() {
  close_perseus();
  clear_screen();
  ui.rx_ad_device_no = -1;
}

// An entry on line `line` behind the prompt at column 5, or false when
// everything stops.
bool ask_setting(int32_t line, const char* prompt, int32_t width, int32_t min, int32_t max, int32_t& value) {
  write_text(5, line, prompt);
  const int32_t entered = input_integer(50, line, width, min, max);
  if (kill_all_flag) return false;
  value = entered;
  return true;
}

}  // namespace

void init_perseus() {
  set_text_colour(12);
  write_text(10, 10, "Looking for a Perseus on the USB port.");
  log_text("Looking for a Perseus on the USB port.");
  write_text(10, 11, "Reset CPU, USB and SDR hardware if system hangs here.");
  refresh_screen();
  set_text_colour(7);
  // open_perseus reports failure by leaving this value in place.
  rx_device_state = -1;
  open_perseus();
  clear_lines(10, 11);
  if (rx_device_state == -1) {
    clear_screen();
    write_text(3, 3, "Could not open Perseus.");
    write_text(3, 5, "Is the USB cable connected and the unit powered?");
    write_text(3, 7, "Are drive routines installed?");
    write_text(3, 9, "Make sure the latest dll package is installed.");
    write_text(3, 10, "The package is on the tamrel download page.");
    log_text("\nopen_perseus failed.\n");
    write_text(8, 14, "Press any key");
    refresh_wait_key();
    return;
  }
  write_text(5, 5, "A Perseus is detected on the USB port.");
  write_text(5, 6, "Do you want to use it for RX input (Y/N)?");
  const int32_t answer = yes_no_key(false);
  if (kill_all_flag) return abandon_perseus_setup();
  if (answer == 'N') {
    clear_screen();
    close_perseus();
    rx_device_state = 0;
    return;
  }
  const char* friendly = perseus.GetFriendlyDeviceName();
  if (friendly) show_setup_line(2, 8, "USB Friendly device Name is: %s", friendly);
  const char* name = friendly ? perseus.GetDeviceName() : nullptr;
  if (!name) return abandon_perseus_setup();
  show_setup_line(2, 9, "USB Device Name is: %s", name);
  // Keeps an own copy, as the name is shown again after further library calls and a cleared
  // screen.
  const std::string device_name = name;
  ui.rx_input_mode = 37;
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 2;
  ui.rx_ad_mode = 0;
  ui.rx_ad_device_no = RXDEV_PERSEUS;
  uint8_t id[12] = {};
  perseus.EepromRead(id, 8, 12);
  // Multi-byte values in this block have the low byte first, so bytes 34 12 would show as 0x1234.
  // The last six bytes of the serial number are printed from the highest index down.
  show_setup_line(2, 10, "Microtelecom product code: 0x%04X", id[2] | id[3] << 8);
  show_setup_line(2, 11, "Serial Number: %05hd-%02hX%02hX-%02hX%02hX-%02hX%02hX",
                  static_cast<short>(id[0] | id[1] << 8), static_cast<unsigned short>(id[11]),
                  static_cast<unsigned short>(id[10]), static_cast<unsigned short>(id[9]),
                  static_cast<unsigned short>(id[8]), static_cast<unsigned short>(id[7]),
                  static_cast<unsigned short>(id[6]));
  show_setup_line(2, 12, "Hardware version/revision: %d.%d", id[5], id[4]);
  write_text(10, 16, "PRESS ANY KEY");
  refresh_wait_key();
  if (kill_all_flag) return abandon_perseus_setup();
  clear_screen();
  write_textf(10, 0, "%s selected for input", device_name.c_str());
  const int32_t max_rate = ui.operator_skill == 1 ? NEWCOMER_MAX_RATE : PERSEUS_RATE_COUNT - 1;
  int32_t line = 2;
  for (int32_t k = 0; k < PERSEUS_RATE_COUNT; k++) {
    const double rate = perseus_rate(k, PERSEUS_CLOCK);
    set_text_colour(k > max_rate ? 8 : 7);
    // The limit lies just under 1 MHz, so that row 7 reads 1.000 MHz while row 6 reads 500.000
    // kHz.
    if (rate <= 999999.9)
      write_textf(5, line++, "%d %8.3f kHz ", k, rate / 1000);
    else
      write_textf(5, line++, "%d %8.3f MHz ", k, rate / 1e6);
  }
  set_text_colour(7);
  line++;
  char prompt[60];
  snprintf(prompt, sizeof prompt, "Set USB sampling rate (by number 0 to %d)", max_rate);
  if (!ask_setting(line++, prompt, 2, 0, max_rate, perseus_par[PERSEUS_RATE_NO])) return abandon_perseus_setup();
  // Cleared first because an operator with skill 1 is not asked, and a shift from an earlier
  // set-up would otherwise be stored again.
  perseus_par[PERSEUS_CLOCK_ADJUST] = 0;
  if (ui.operator_skill != 1 &&
      !ask_setting(line++, "Set sampling clock shift (Hz))", 5, -10000, 10000, perseus_par[PERSEUS_CLOCK_ADJUST]))
    return abandon_perseus_setup();
  sdr_sampling_clock = PERSEUS_CLOCK + perseus_par[PERSEUS_CLOCK_ADJUST];
  // Stores the rate with the clock shift included; perseus_input recomputes it from par_perseus
  // and refuses to run if the two differ by more than its tolerance.
  ui.rx_ad_speed = static_cast<int32_t>(std::lround(perseus_rate(perseus_par[PERSEUS_RATE_NO], sdr_sampling_clock)));
  if (ui.operator_skill == 1) {
    perseus_par[PERSEUS_PRESELECTOR] = perseus_par[PERSEUS_PREAMP] = perseus_par[PERSEUS_DITHER] = 1;
  } else {
    const char* prompts[3] = {"Enable preselector ? (0/1)", "Enable preamp ? (0/1)", "Enable dither ? (0/1)"};
    // Relies on preselector, preamplifier and dither having consecutive indices, in the order of
    // the prompts.
    for (int32_t k = 0; k < 3; k++)
      if (!ask_setting(line++, prompts[k], 1, 0, 1, perseus_par[PERSEUS_PRESELECTOR + k]))
        return abandon_perseus_setup();
  }
  perseus_par[PERSEUS_CHECK_KEY] = PERSEUS_CHECK;
  FILE* file = fopen("par_perseus", "w");
  if (!file) return abandon_perseus_setup();
  for (int32_t k = 0; k < PERSEUS_PAR_COUNT; k++) fprintf(file, "%s [%d]\n", par_keys[k], perseus_par[k]);
  write_par_trailer(file);
  close_perseus();
  // Must follow close_perseus, which has just set the state to -1.
  rx_device_state = 0;
}

void perseus_input() {
  // Set before the first open, so that a close from another thread leaves the library loaded while
  // this thread may be inside it.
  perseus_thread_active = true;
  ChangeCopies copies;
  // Taken before any setting is applied, so a change made during the start still counts as new in
  // the streaming loop.
  copy_change_counters(copies);
  data_arrived = 0;
  const double t0 = current_time();
  bool first_wait = true;
  bool opened = true;
  // The set-up ends with the receiver closed but the state 0: open it
  // whenever it is not open.
  {
    std::lock_guard lock(perseus_lock);
    if (!perseus_device_open) rx_device_state = -1;
  }
  // Tries again every 100 ms until the receiver appears or a stop is asked for; a stop skips
  // everything up to the final bookkeeping.
  while (rx_device_state == -1) {
    open_perseus();
    if (rx_device_state != -1) break;
    write_textf(3, 5, "Waiting %.2f", current_time() - t0);
    refresh_screen();
    if (kill_all_flag || thread_command[THREAD_PERS] == THRCMD_STOP) {
      opened = false;
      break;
    }
    sleep_us(100000);
    if (first_wait) clear_screen();
    first_wait = false;
  }
  if (opened) {
    int32_t error = 0;
    const int32_t read = read_par_file("par_perseus", PERSEUS_PAR_COUNT, par_keys, perseus_par);
    const int32_t rate_no = perseus_par[PERSEUS_RATE_NO];
    if (read != 0 || perseus_par[PERSEUS_CHECK_KEY] != PERSEUS_CHECK || rate_no < 0 || rate_no >= PERSEUS_RATE_COUNT ||
        std::abs(perseus_par[PERSEUS_CLOCK_ADJUST]) > 10000) {
      error = 1080;
    } else {
      // The receiver was opened before its settings were read.
      set_perseus_control_bits();
      transfer_unit = perseus_transfer_unit(dll_major, dll_minor);
      fprintf(stderr, "\nperseususb.dll version = %d.%d", dll_major, dll_minor);
      sdr_sampling_clock = PERSEUS_CLOCK + perseus_par[PERSEUS_CLOCK_ADJUST];
      const double rate = perseus_rate(rate_no, sdr_sampling_clock);
      // The sign test comes first and keeps the division away from zero. The tolerance is one part
      // in 10000: at 96154 Hz about 9.6 Hz of difference is accepted, which covers the rounding
      // done at set-up.
      if (ui.rx_ad_speed <= 0 || std::fabs(static_cast<float>(ui.rx_ad_speed - rate)) / ui.rx_ad_speed > 0.0001)
        error = 1091;
      else
        error = load_perseus_fpga(rate_no);
      // A stop may have closed the receiver to get Pers out of the library.
      if (error == 0 && rx_device_state == 0) {
        ui.rx_ad_speed = static_cast<int32_t>(rate);
        // The screen thread reads the frequency base while it draws.
        pause_screen();
        compute_fg_hardware_frequency();
        resume_thread(THREAD_SCRE);
        // Attenuator, filter and tuning word are in place before the gate, so the stream begins on
        // the wanted frequency.
        set_perseus_att();
        set_perseus_frequency();
        update_fft1_rate_constants();
        if (pass_sdr_start_gate(THREAD_PERS)) {
          start_perseus_stream();
          if (rx_device_state == 0) {
            RateMeasure rate_measure;
            start_sdr_rate_measure(rate_measure);
            while (thread_body_running(THREAD_PERS)) {
              follow_changes_directly(copies, set_perseus_att, set_perseus_frequency);
              wait_perseus_block();
              // The wait can end because the program stops, and then there is no block to drain.
              if (kill_all_flag) break;
              drain_timf1_callback_blocks(rate_measure);
            }
            stop_perseus();
          }
        }
      }
    }
    if (error != 0 && !kill_all_flag) tmverr(error);
    close_perseus();
  }
  // Cleared after the close, not before: otherwise another thread could free the library while
  // this one is still closing the device.
  perseus_thread_active = false;
  end_sdr_input(THREAD_PERS);
}
