/*
 * Loads a radio's plug-in library, runs its hardware and turns the sample blocks it hands over
 * into receiver input. The cycle is load, start, stop, unload; extio_state becomes 1 after a load
 * or a stop and 2 at the end of a successful start. start_extio fixes the sample format and block
 * size, after which extio_callback converts blocks in one scratch buffer and stores them for
 * extio_input to drain. Changes of rate, frequency and gain made in the library come back through
 * the same callback. init_extio lets the user choose a library and runs the whole cycle once as a
 * trial.
 */
#include "drivers/extio_host.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/extio_types.h"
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
#include "graphs/freq_control.h"
#include "io/sound_streams.h"
#include "platform/directories.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

platform::LibraryHandle extio_library;
int32_t extio_state;
int32_t extio_load_result;
int32_t extio_show_gui;
double extio_start_time;
// Atomic because start_extio polls it while the library's callback may be writing it.
std::atomic<int32_t> extio_last_count;
int32_t extio_block_bytes;
std::atomic<int32_t> extio_rate_changed;
char extio_name[256];
char extio_model[256];
// Until app/ installs the posting ones, the routines run on the caller.
ExtioMainThreadRequests extio_main_thread_requests = {[] { extio_load_result = load_extio_library(); }, start_extio,
                                                       stop_extio, unload_extio_library};

namespace {

constexpr int32_t MAX_LIBRARIES = 40;
// Counts the terminating zero, so the longest usable path has 255 characters.
constexpr int32_t PATH_LIMIT = 256;
const char* const LIBNAME_FILE = "par_extio_libname";

// The bound entry points. The optional ones are null when the library lacks them, so each of those
// is tested before a call; the required ones are called without a test once a load has succeeded.
struct ExtioEntries {
  ExtioOpenHW OpenHW;
  ExtioSetHWLO SetHWLO;
  ExtioCloseHW CloseHW;
  ExtioSetCallback SetCallback;
  ExtioInitHW InitHW;
  ExtioStopHW StopHW;
  ExtioShowGUI ShowGUI;
  ExtioHideGUI HideGUI;
  ExtioStartHW StartHW;
  ExtioTuneChanged TuneChanged;
  ExtioGetHWLO GetHWLO;
  ExtioSetRFGain SetRFGain;
  ExtioGetRFGain GetRFGain;
  ExtioGetHWSR GetHWSR;
  ExtioSetHWSR SetHWSR;
} extio;

// ROW(OpenHW) gives {"OpenHW", &extio.OpenHW}: the member name is also the symbol looked up, so
// renaming a member of ExtioEntries breaks the binding.
#define ROW(name) {#name, &extio.name}
const LibraryEntry required_rows[] = {ROW(OpenHW),      ROW(SetHWLO), ROW(CloseHW),
                                      ROW(SetCallback), ROW(InitHW),  ROW(StopHW)};
const LibraryEntry optional_rows[] = {ROW(ShowGUI), ROW(HideGUI),   ROW(StartHW),   ROW(TuneChanged), ROW(GetHWLO),
                                      ROW(SetRFGain), ROW(GetRFGain), ROW(GetHWSR), ROW(SetHWSR)};
#undef ROW
constexpr int32_t REQUIRED_COUNT = sizeof required_rows / sizeof required_rows[0];
constexpr int32_t OPTIONAL_COUNT = sizeof optional_rows / sizeof optional_rows[0];

// The format of the running library's blocks and the timf1 bytes of one
// complex sample.
int32_t block_type;
int32_t bytes_per_sample;
// Scratch block of extio_block_bytes, sized by start_extio and filled by the callback, which
// therefore allocates nothing itself.
std::vector<uint8_t> converted;

// timf1 bytes of a complex sample of a hardware type, and its "Rx input
// mode"; 0 bytes for a type the host does not know.
struct TypeFormat {
  // Both parts of the complex sample together: 4 is two 16-bit values, 8 is two 32-bit ones.
  // 24-bit samples count as 8 because convert_extio_block widens them.
  int32_t bytes;
  int32_t input_mode;
};
TypeFormat type_format(int32_t type) {
  switch (type) {
    case EXTIO_INT16:
    case EXTIO_INT16_ALT:
      return {4, 4};
    case EXTIO_INT24:
    case EXTIO_INT24_ALT:
      return {8, 13};
    case EXTIO_INT32:
      return {8, 133};
    case EXTIO_FLOAT32:
      return {8, 69};
    default:
      return {0, 0};
  }
}

std::string loadable_path(const std::string& path) {
  // The dynamic loader looks for a bare name in its own search path only, so a file found in the
  // current directory needs the prefix: ExtIO_a.so becomes ./ExtIO_a.so.
  return path.find('/') == std::string::npos ? "./" + path : path;
}

void free_extio_library() {
  platform::library_free(extio_library);
  extio_library = nullptr;
  // The old addresses point into unmapped code once the library is gone; nulling them makes the
  // tests for optional entries fail from here on.
  memset(&extio, 0, sizeof extio);
}

bool starts_with_extio(const std::string& name) {
  // Guards the substr calls below; the comparison itself ignores case, so EXTIO_a.SO passes as
  // well.
  if (name.size() < 5) return false;
  std::string head = name.substr(0, 5), tail = name.size() >= 3 ? name.substr(name.size() - 3) : "";
  std::transform(head.begin(), head.end(), head.begin(), ::tolower);
  std::transform(tail.begin(), tail.end(), tail.begin(), ::tolower);
  return head == "extio" && tail == ".so";
}

// Library files of a folder in name order; `prefix` goes before each name.
void list_libraries(const std::string& folder, const std::string& prefix, std::vector<std::string>& found) {
  DIR* dir = opendir(folder.c_str());
  // A folder that can't be opened adds nothing and is not an error.
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir))
    if (starts_with_extio(entry->d_name)) names.push_back(prefix + entry->d_name);
  closedir(dir);
  // Only this folder's names are sorted, so libraries of a folder listed earlier keep their place
  // before them.
  std::sort(names.begin(), names.end());
  found.insert(found.end(), names.begin(), names.end());
}

}  // namespace

int32_t extio_float_to_int32(float value) {
  // The product is formed in double, where scaling a float by 2^31 is exact: 0.5 becomes
  // 1073741824, and 1.0 becomes 2147483648, which no longer fits and is held at INT32_MAX below.
  const double scaled = static_cast<double>(value) * 2147483648.0;
  // Only NaN differs from itself. It has to be caught here, since it would pass both limit tests
  // and its conversion to an integer is undefined.
  if (!(scaled == scaled)) return 0;
  if (scaled >= 2147483647.0) return INT32_MAX;
  if (scaled <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(scaled);
}

void convert_extio_block(int32_t type, const void* data, int32_t samples, uint8_t* out) {
  switch (type) {
    case EXTIO_INT24:
    case EXTIO_INT24_ALT: {
      const uint8_t* in = static_cast<const uint8_t*>(data);
      for (int32_t k = 0; k < 2 * samples; k++, in += 3, out += 4) {
        out[0] = 0;
        memcpy(out + 1, in, 3);
      }
      return;
    }
    case EXTIO_FLOAT32: {
      const float* in = static_cast<const float*>(data);
      int32_t* o = reinterpret_cast<int32_t*>(out);
      for (int32_t k = 0; k < 2 * samples; k++) o[k] = extio_float_to_int32(in[k]);
      return;
    }
    default:
      // The 16-bit and 32-bit integer formats are already in timf1's form. An unknown type has 0
      // bytes per sample, so nothing is copied.
      memcpy(out, data, static_cast<size_t>(samples) * type_format(type).bytes);
      return;
  }
}

void write_extio_libname(const char* path) {
  FILE* file = fopen(LIBNAME_FILE, "w");
  if (!file) {
    tmverr(1236);
    return;
  }
  clear_screen();
  fprintf(file, "%s\n", path);
  fclose(file);
  write_text(0, 0, path);
  write_text(0, 1, "Inverted spectrum? (Y/N):");
  for (;;) {
    const int32_t key = wait_key_upper();
    // The path is already stored at this point, but "Use ExtIO" keeps its old value when the
    // program ends before an answer.
    if (kill_all_flag) return;
    if (key == 'Y' || key == 'N') {
      // Both answers switch ExtIO on; the odd value stands for an inverted spectrum, which
      // show_extio_parms tests with % 2.
      ui.use_extio = key == 'Y' ? 1 : 2;
      return;
    }
  }
}

void read_extio_libname(char* text) {
  FILE* file = fopen(LIBNAME_FILE, "r");
  if (!file) {
    // load_extio_library tells a missing file by this zero, not by the text.
    ui.use_extio = 0;
    snprintf(text, PATH_LIMIT, "Unknown file in %s", LIBNAME_FILE);
    return;
  }
  char buffer[PATH_LIMIT + 1] = {};
  const size_t read = fread(buffer, 1, PATH_LIMIT, file);
  fclose(file);
  // A full buffer means that the path may have been cut, so 256 bytes or more are refused instead
  // of loading a shortened name.
  if (read >= static_cast<size_t>(PATH_LIMIT)) {
    text[0] = 0;
    tmverr(1317);
    return;
  }
  buffer[strcspn(buffer, "\r\n")] = 0;
  snprintf(text, PATH_LIMIT, "%s", buffer);
}

void get_extio_name(char* text) {
  char path[PATH_LIMIT];
  read_extio_libname(path);
  // Case matters here and the first match in the whole path counts. /lib/ExtIO_abc.so gives
  // ExtIO_abc: the copy stops at the next dot or after 40 characters, so the caller needs room for
  // 41 bytes.
  const char* at = strstr(path, "ExtIO");
  if (!at) {
    text[0] = 0;
    return;
  }
  const size_t length = std::min<size_t>(strcspn(at, "."), 40);
  memcpy(text, at, length);
  text[length] = 0;
}

// Returns 0 on success, 1 without a library file name, 2 when the library does not load, 3 to 8
// when a required entry is missing, 9 when InitHW refuses, and 99 when a library is already loaded
// or the program is ending.
int load_extio_library() {
  if (extio_library) {
    tmverr(675433);
    return 99;
  }
  clear_screen();
  write_text(0, 0, "LOADING ExtIO LIBRARY");
  char path[PATH_LIMIT];
  read_extio_libname(path);
  if (ui.use_extio == 0) return 1;
  extio_library = platform::library_load(loadable_path(path));
  if (!extio_library) return 2;
  const int32_t bound = bind_library_entries(extio_library, required_rows, REQUIRED_COUNT);
  if (bound < REQUIRED_COUNT) {
    free_extio_library();
    // With six required entries bound is 5 at most here, so the result stays below the 9 of a
    // failed InitHW; four bound entries give 7.
    return 3 + bound;
  }
  for (const LibraryEntry& row : optional_rows) {
    void* address = platform::library_symbol(extio_library, row.name);
    // Copies the bytes of the address because a data pointer can't portably be cast to a function
    // pointer. A symbol not found leaves the entry null.
    memcpy(row.pointer, &address, sizeof address);
  }
  // Stays 0 when InitHW writes no type; start_extio then finds no format for it and stops with an
  // error.
  int type = 0;
  const bool initialised = extio.InitHW(extio_name, extio_model, &type);
  ui.extio_type = type == EXTIO_SOUNDCARD_ALT ? EXTIO_SOUNDCARD : type;
  extio_state = 1;
  if (!initialised) {
    free_extio_library();
    return 9;
  }
  return kill_all_flag ? 99 : 0;
}

void start_extio() {
  if (!extio_library) {
    tmverr(522156);
    return;
  }
  clear_screen();
  write_text(0, 0, "Starting input hardware using ExtIO library.");
  write_text(0, 1, "Note that it may take 10 seconds until the Extio GUI appears");
  set_text_colour(15);
  write_text(0, 2, "Move mouse into ExtIO window if Tamrel hangs here.");
  set_text_colour(7);
  // The event has to exist before SetCallback, since the callback signals it as soon as blocks are
  // stored.
  create_event(EVENT_EXTIO_DATA);
  write_text(0, 4, "Calling SetCallback");
  extio.SetCallback(extio_callback);
  write_text(0, 4, "SetCallback OK     ");
  write_text(0, 5, "Calling OpenHW");
  if (!extio.OpenHW()) {
    write_text(0, 5, "OpenHW returned an ERROR");
    // extio_state is still 1, so this frees the library without a stop of hardware that never
    // opened.
    unload_extio_library();
    tmverr(1346);
    return;
  }
  write_text(0, 5, "OpenHW OK     ");
  fg_par.gain_inc = 1;
  if (fg_par.direction != 1 && fg_par.direction != -1) fg_par.direction = 1;
  if (fg_par.fq_inc < 0.0001 || fg_par.fq_inc > 1.5) fg_par.fq_inc = 0.01;
  // In MHz, the same frequency that StartHW gets below in Hz.
  fg_par.center_freq = 144.0;
  write_text(0, 6, "Calling StartHW");
  // Cleared before StartHW so that a count left from an earlier start can't pass for this one's
  // block size.
  extio_last_count = 0;
  // A library without StartHW answers as one that leaves the size open.
  int32_t size = extio.StartHW ? extio.StartHW(144000000) : 0;
  write_textf(0, 6, "StartHW returned size = %d   type = %d", size, ui.extio_type);
  const int32_t type = ui.extio_type;
  const TypeFormat format = type_format(type);
  if (type != EXTIO_SOUNDCARD && format.bytes == 0) {
    tmverr(984546);
    return;
  }
  if (type != EXTIO_SOUNDCARD) {
    ui.rx_input_mode = format.input_mode;
    // A library that gives no size gets up to 30 x 100 ms, 3 s, to show it by the count of its
    // first callback. The callback records the count even when storing is off.
    for (int32_t k = 0; size <= 0 && k < 30 && extio_last_count == 0 && !kill_all_flag; k++) sleep_us(100000);
    if (size <= 0 && extio_last_count != 0) size = extio_last_count;
    if (size == 0) {
      tmverr(1344);
      return;
    }
    if (size < 0) {
      tmverr(1347);
      return;
    }
    if (!extio.GetHWSR) {
      tmverr(1316);
      return;
    }
    block_type = type;
    bytes_per_sample = format.bytes;
    // Size counts complex samples: 512 of them take 2048 bytes for a 16-bit type and 4096 for the
    // others.
    extio_block_bytes = size * format.bytes;
    converted.assign(static_cast<size_t>(extio_block_bytes), 0);
    // Taken over after the block values and the scratch buffer are set, because the callback uses
    // them once this is not -1. In the trial of init_extio timf1_wr is -1, which keeps the
    // callback from storing anything.
    timf1_callback_wr = timf1_wr.load();
    extio_rate_changed = extio.GetHWSR() != ui.rx_ad_speed ? 1 : 0;
    snd[RXAD].block_frames = round_to_power_of_two(static_cast<int64_t>(size));
    snd[RXAD].block_bytes = snd[RXAD].block_frames * format.bytes;
    snd[RXAD].interrupt_rate = static_cast<float>(ui.rx_ad_speed / snd[RXAD].block_frames);
    if (extio.SetHWSR) extio.SetHWSR(ui.rx_ad_speed);
    const int32_t before = ui.rx_ad_speed;
    // The library may settle on another rate than the one asked for, so its answer is read back; a
    // difference makes extio_input ask for a new mode start.
    ui.rx_ad_speed = extio.GetHWSR();
    if (ui.rx_ad_speed != before) extio_rate_changed = 1;
    ui.rx_rf_channels = 1;
    ui.rx_ad_channels = 2;
  }
  extio_start_time = current_time();
  extio_state = 2;
  clear_screen();
  if (!extio.ShowGUI)
    extio_show_gui = 0;
  else if (extio_show_gui == 1)
    extio.ShowGUI();
}

void stop_extio() {
  if (extio_state != 2) {
    tmverr(659473);
    return;
  }
  clear_screen();
  if (extio.HideGUI) {
    if (extio_show_gui == 1) extio.HideGUI();
    sleep_us(30000);
  }
  // Lets a start settle before the stop: 1.5 s after the start it waits another 2.5 s, in steps of
  // 0.2 s. The end of the program cuts the wait short.
  for (double left; (left = 4 - (current_time() - extio_start_time)) > 0 && !kill_all_flag;) {
    write_textf(0, 0, "Waiting before stop %.2f", left);
    refresh_screen();
    sleep_us(200000);
  }
  // Blocks must stop before their event is closed, and the hardware is closed last. The library
  // stays loaded, so another start is possible.
  extio.StopHW();
  close_event(EVENT_EXTIO_DATA);
  extio.CloseHW();
  extio_state = 1;
}

void unload_extio_library() {
  if (extio_state == 2) stop_extio();
  free_extio_library();
}

void extio_callback(int count, int status, float, void* data) {
  if (kill_all_flag) return;
  // Recorded before the test below, because start_extio may be waiting for it while nothing is to
  // be stored.
  if (count >= 0) extio_last_count = count;
  if (timf1_callback_wr == -1) return;
  const int32_t type = ui.extio_type;
  if (status == EXTIO_STATUS_RATE_CHANGED && type != EXTIO_SOUNDCARD) {
    if (!extio.GetHWSR)
      tmverr(131600);
    else if (extio.GetHWSR() != ui.rx_ad_speed)
      extio_rate_changed = 1;
  } else if (status == EXTIO_STATUS_LO_CHANGED && extio.GetHWLO) {
    // The library reports Hz and the program keeps MHz: 144000000 becomes 144.0.
    fg_par.center_freq = extio.GetHWLO() * 1e-6;
    set_rx_hardware_frequency();
  } else if (status == EXTIO_STATUS_GAIN_CHANGED && extio.GetRFGain) {
    fg_par.gain = std::clamp(extio.GetRFGain(), -6, 44);
    fg_par.gain_inc = 1;
    show_fg_gain();
  }
  // A sound card library delivers its samples through the sound device, a negative count marks a
  // status-only call, and a block is of use only while the input thread runs to drain it.
  if (type == EXTIO_SOUNDCARD || count < 0 || thread_status[THREAD_EXIO] != THRSTAT_RUNNING || !data) return;
  // The number of samples comes from the block size fixed at the start: 4096 bytes at 8 per sample
  // are 512.
  convert_extio_block(block_type, data, extio_block_bytes / bytes_per_sample, converted.data());
  store_timf1_callback_transfer(converted.data(), extio_block_bytes, EVENT_EXTIO_DATA);
}

void set_extio_frequency() {
  if (extio_state != 2) return;
  extio.SetHWLO(static_cast<int>(fg_par.center_freq * 1e6));
}

void set_extio_gain() {
  // The clamped gain is also written back, so the stored value matches what the library was sent;
  // the limits are those the callback uses.
  if (extio_state != 2 || !extio.SetRFGain) return;
  fg_par.gain = std::clamp(fg_par.gain, -6, 44);
  extio.SetRFGain(fg_par.gain);
}

void extio_input() {
  update_fft1_rate_constants();
  if (pass_sdr_start_gate(THREAD_EXIO)) {
    set_extio_frequency();
    set_extio_gain();
    RateMeasure rate;
    start_sdr_rate_measure(rate);
    while (thread_body_running(THREAD_EXIO)) {
      wait_timf1_callback_block(EVENT_EXTIO_DATA);
      // The wait may have ended without a block when the program is closing, so this comes before
      // the drain.
      if (kill_all_flag) break;
      drain_timf1_callback_blocks(rate);
      if (!extio_rate_changed) continue;
      // The new rate needs a new mode start: key X ends the mode.
      while (key_ring_wr != key_ring_rd && !kill_all_flag && thread_command[THREAD_EXIO] == THRCMD_RUN)
        sleep_us(10000);
      // Stored once the key ring is empty, so that keys already typed are handled first.
      store_key('X');
      sleep_us(100000);
      // Only when the X has come through as the current key is the new rate taken over and the
      // request cleared. Otherwise the flag stays set and the next pass tries again.
      if (tmv_inkey == 'X') {
        if (extio.GetHWSR) ui.rx_ad_speed = extio.GetHWSR();
        extio_rate_changed = 0;
      }
    }
  }
  end_sdr_input(THREAD_EXIO);
}

void show_extio_parms() {
  char path[PATH_LIMIT];
  read_extio_libname(path);
  int32_t line = 2;
  write_text(0, line++, path);
  write_textf(0, line++, "Name:  %s", extio_name);
  write_textf(0, line++, "Model: %s", extio_model);
  write_text(0, line++, "Type:");
  write_textf(0, line++, "Spectrum: %sinverted", ui.use_extio % 2 == 1 ? "" : "non-");
  const int32_t type = ui.extio_type;
  const char* kind = nullptr;
  switch (type) {
    case EXTIO_INT16:
    case EXTIO_INT16_ALT:
      kind = "int 16bit dll callback";
      break;
    case EXTIO_INT24:
    case EXTIO_INT24_ALT:
      kind = "int 24bit dll callback";
      break;
    case EXTIO_INT32:
      kind = "int 32bit dll callback";
      break;
    case EXTIO_FLOAT32:
      kind = "float 32bit dll callback";
      break;
    case EXTIO_SOUNDCARD:
      // Back to the "Type:" row: that label is on row 5 and line has reached 7 by now.
      write_text(6, line - 2, "Soundcard input");
      write_text(0, line++, "Select the appropriate sound device");
      break;
    default:
      tmverr(1341);
      return;
  }
  // A sound card leaves kind null, so its input mode and device remain for the user to select.
  if (kind) {
    write_text(6, line - 2, kind);
    ui.rx_input_mode = type_format(type).input_mode;
    ui.rx_ad_device_no = RXDEV_EXTIO;
    write_text(0, line++, "Set sampling speed and other parameters in the ExtIO window");
  }
  write_text(0, line + 1, "Press any key");
  refresh_wait_key();
}

void show_extio_failure() {
  if (extio_library) return;
  char path[PATH_LIMIT];
  read_extio_libname(path);
  clear_screen();
  write_text(0, 2, "ERROR: dynamic library for ExtIO failed.");
  write_text(0, 3, path);
  write_text(0, 5, "Use of this library is disabled. Press W on the main menu");
  write_text(0, 6, "if you want to disable it permanently.");
  write_text(0, 8, "Press any key");
  refresh_wait_key();
  // Changes the setting only; the stored library path stays as it is.
  ui.use_extio = 0;
}

void init_extio() {
  clear_screen();
  write_text(0, 1, "Seaching libraries for ExtIO files");
  std::vector<std::string> found;
  list_libraries(".", "", found);
  std::string folder = platform::dll_directory();
  // The slash is added again in the prefix, so without this the paths shown and stored would have
  // two.
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  list_libraries(folder, folder + "/", found);
  int32_t line = 4;
  int32_t count = 0;
  for (const std::string& path : found) {
    // Stops at 40 entries, numbered 0 to 39 and so within the two digits of the input field, or
    // earlier at the end of the screen. Only numbers already listed can be chosen.
    if (count == MAX_LIBRARIES || line >= screen_last_line) {
      set_text_colour(12);
      write_text(0, line, "Too many ExtIO libraries");
      set_text_colour(7);
      break;
    }
    write_textf(0, line++, "%2d %s", count++, path.c_str());
  }
  if (count == 0) {
    write_text(0, line, "No ExtIOxxx.dll file found");
    write_text(0, line + 1, "Press any key");
    refresh_wait_key();
    return;
  }
  line += 2;
  write_text(0, line, "Select ExtIO_xxx.dll file by line number:");
  const int32_t chosen = input_integer(42, line, 2, 0, count - 1);
  if (kill_all_flag) return;
  write_extio_libname(found[chosen].c_str());
  if (kill_all_flag) return;
  extio_main_thread_requests.load();
  if (!extio_library) {
    clear_screen();
    write_text(0, 2, "Loading libExtIO_xxx.so failed.");
    write_text(0, 4, "Press any key");
    refresh_wait_key();
    return;
  }
  show_extio_parms();
  sleep_us(10000);
  // A full cycle as a trial, storing nothing.
  const int32_t wr = timf1_wr;
  // start_extio copies this to timf1_callback_wr, and the callback then returns before it stores;
  // the real position is put back after the unload.
  timf1_wr = -1;
  extio_show_gui = 0;
  extio_main_thread_requests.start();
  extio_main_thread_requests.stop();
  extio_main_thread_requests.unload();
  timf1_wr = wr;
}
