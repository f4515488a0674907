/*
 * Brings the program up, runs the main thread's message loop and takes everything down again.
 * `WinMain` reads the settings, opens the library, the window and the fonts, starts the main menu
 * and the mouse thread, and stays in `run_message_loop` until the end. Other threads hand ExtIO
 * work to the main thread through `post_extio_command`, and `wmu_handshake` tells them when it is
 * done. Window messages go through `main_window_proc`, whose close path sets `main_loop_end`
 * before it asks the loop to quit. After the loop the threads are joined first, and only then are
 * the resources they use released.
 */
#include "app/startup.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "app/main_menu.h"
#include "drivers/cat.h"
#include "drivers/extio_host.h"
#include "drivers/ports.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "platform/console.h"
#include "platform/directories.h"
#include "platform/dynlib.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "wideband/fft_implementations.h"

int32_t desktop_width;
int32_t desktop_height;

// Holds the posted code while a command is under way and `WMU_DONE` once the main thread has
// finished it.
std::atomic<int32_t> wmu_handshake{0};
std::atomic<int32_t> main_loop_end{0};
std::atomic<int32_t> esc_confirm_pending{0};

// The order must be that of the struct: load, unload, start, stop. The last three have the same
// type, so the compiler would accept them swapped.
ExtioMainThreadRoutines extio_main_thread = {load_extio_library, unload_extio_library, start_extio,
                                             stop_extio};

static platform::LibraryHandle inpout_library;
static platform::ThreadHandle main_menu_handle;
static platform::ThreadHandle mouse_thread_handle;

// With factor 100, a desktop 1366 wide and a frame of 8, the width goes from 1366 to 1358 to fit
// the frame, then to 1356 as a multiple of 4; the window is 1364 wide.
WindowSize compute_window_size(int32_t width_factor, int32_t height_factor, int32_t dw, int32_t dh,
                               int32_t fw, int32_t fh) {
  int64_t w, h;
  // The sign of the width factor picks the mode for both directions, so the two factors must agree
  // in sign: positive ones are percentages of the desktop, negative ones sizes in pixels.
  if (width_factor > 0) {
    w = int64_t{width_factor} * dw / 100;
    h = int64_t{height_factor} * dh / 100;
  } else {
    w = std::min<int64_t>(-int64_t{width_factor}, dw);
    h = std::min<int64_t>(-int64_t{height_factor}, dh);
  }
  // The whole window, frame included, stays on the desktop.
  if (w + fw > dw) w = dw - fw;
  if (h + fh > dh) h = dh - fh;
  // Rounded down after the clamping, so the width can only shrink and still fits the desktop.
  w -= w % 4;
  WindowSize size;
  size.screen_width = static_cast<int32_t>(w);
  size.screen_height = static_cast<int32_t>(h);
  size.window_width = size.screen_width + fw;
  size.window_height = size.screen_height + fh;
  return size;
}

// Runs on the main thread. Each code but `WMU_EXIT` ends in `WMU_DONE`, an unknown one too, since
// its poster would otherwise go on waiting.
bool handle_wmu_code(int32_t code) {
  switch (code) {
    case WMU_EXIT:
      return true;
    case WMU_EXTIO_LOAD:
      // Stored before the handshake changes, so a poster that has seen `WMU_DONE` reads the result
      // of its own load.
      extio_load_result = extio_main_thread.load();
      break;
    case WMU_EXTIO_UNLOAD:
      // After an error stop has begun the shutdown unloads.
      if (!kill_all_flag) extio_main_thread.unload();
      break;
    case WMU_EXTIO_START:
      extio_main_thread.start();
      yield_thread();
      if (kill_all_flag) {
        // Let the error that stopped the start stay readable.
        refresh_screen();
        sleep_us(4000000);
      }
      break;
    case WMU_EXTIO_STOP:
      extio_main_thread.stop();
      break;
    default:
      break;
  }
  wmu_handshake = WMU_DONE;
  return false;
}

void post_extio_command(int32_t code) {
  // Must come before the posting: set afterwards, it could overwrite a `WMU_DONE` that the main
  // thread had already given, and the wait would not end. The wait also ends on `kill_all_flag`,
  // so a return during shutdown does not prove that the command ran.
  wmu_handshake = code;
  platform::WindowMessage message;
  message.kind = platform::MSG_USER;
  message.code = code;
  platform::window_post_message(message);
  if (code == WMU_EXIT) return;
  while (wmu_handshake != WMU_DONE && !kill_all_flag) sleep_us(20000);
}

namespace {

// A start-up failure before the window exists: its lines on the console,
// then a key, then the end of the process.
[[noreturn]] void startup_failure(std::initializer_list<std::string> lines) {
  for (const std::string& line : lines) platform::console_print("%s", line.c_str());
  platform::console_print("\n\n%s", "Press any key");
  platform::console_read_char();
  platform::console_flush();
  std::exit(1);
}

// Gives -1 without a version file and 0 for a file that does not start with a number. Both are
// below 5, so `load_inpout` then does not ask for `IsInpOutDriverOpen`.
int32_t read_dll_version() {
  std::string path = platform::dll_directory() + DLL_VERSION_FILE;
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return -1;
  int version = 0;
  if (std::fscanf(file, "%d", &version) != 1) version = 0;
  std::fclose(file);
  return version;
}

}  // namespace

void raise_process_priority() {
  int32_t level = ui.process_priority;
  if (level < 1 || level > 3) return;
  // An ordinary user may not raise priorities on Linux: the program runs on
  // at normal priority rather than not at all.
  if (int error = platform::set_process_priority(level))
    platform::console_error("\nProcess priority %d refused by the system (error code %d)."
                            "\nTamrel runs at normal priority.\n",
                            level, error);
}

namespace {

const char* const PACKAGE_SOURCE_LINE =
    "\nThe library package is built with tamrel into lib/ beside the program.";

// Needs `dll_version` to be read already, because it decides which functions the library must
// have. Any failure ends the process, so a return means that the required pointers are set.
void load_inpout() {
  std::string path = platform::dll_directory() + platform::linux_library_name("inpout32.dll");
  inpout_library = platform::library_load(path);
  if (!inpout_library)
    startup_failure({"\nCould not find " + path, "\nRun the latest dll installer", PACKAGE_SOURCE_LINE});
  inpout_loaded = 1;
  Inp32 = reinterpret_cast<int16_t (*)(int16_t)>(platform::library_symbol(inpout_library, "Inp32"));
  Out32 = reinterpret_cast<void (*)(int16_t, int16_t)>(
      platform::library_symbol(inpout_library, "Out32"));
  bool complete = Inp32 && Out32;
  if (dll_version >= 5) {
    IsInpOutDriverOpen = reinterpret_cast<int32_t (*)()>(
        platform::library_symbol(inpout_library, "IsInpOutDriverOpen"));
    complete = complete && IsInpOutDriverOpen;
  }
  if (!complete)
    startup_failure({"\n" + path + " was loaded but the functions expected in it were not found.",
                     "\nReplace the " + path + " file.", "\nRun the latest dll installer",
                     PACKAGE_SOURCE_LINE});
}

// The close box, ESC, or Y to the exit question.
void close_path() {
  if (kill_all_flag) {
    // The main menu waits for the key that ends the run.
    if (tmv_inkey == 1) store_key(2);
    return;
  }
  // The wait below holds up the message loop itself. A thread waiting in `post_extio_command`
  // meanwhile gets no `WMU_DONE` and comes out only through `kill_all_flag`.
  set_event(EVENT_KILL);
  for (int32_t n = 0; n < THREAD_COUNT; n++) {
    // Waits only for threads that were started and are marked as ending by themselves; an empty
    // handle means there is nothing to wait for.
    if (n == THREAD_SYS || thread_events[n] != ENDS_BY_ITSELF || !thread_handles[n]) continue;
    while (!platform::thread_finished(thread_handles[n])) sleep_us(3000);
  }
  // Set before the quit request, because the loop checks it on receiving one and would otherwise
  // carry on.
  main_loop_end = 1;
  platform::window_post_quit();
}

void window_char(int32_t c) {
  // While the exit question stands, characters other than Y and N are dropped, a second ESC
  // included, and none reaches the key queue.
  if (esc_confirm_pending) {
    c = to_upper(c);
    if (c == 'Y') {
      close_path();
    } else if (c == 'N') {
      confirm_exit(1);
      esc_confirm_pending = 0;
    }
    return;
  }
  if (c != 27) {
    store_key(c);
    return;
  }
  // Only skill level 1 is asked before leaving, and not once the shutdown is under way.
  if (ui.operator_skill != 1 || kill_all_flag) {
    close_path();
    return;
  }
  confirm_exit(0);
  esc_confirm_pending = 1;
}

void paint_window() {
  last_paint_time = recent_time.load();
  // Keeps drawing threads that take the same lock from changing the picture while it is copied.
  std::lock_guard lock(screen_critical_section);
  // Copied even while the screen thread runs: a window uncovered during a
  // pause must not stay black.
  platform::window_show_lines(screen_buffer, screen_width, screen_height, 0, screen_height - 1);
}

}  // namespace

void main_window_proc(const platform::WindowMessage& message) {
  switch (message.kind) {
    case platform::MSG_CLOSE:
      close_path();
      return;
    case platform::MSG_SIZE:
      // The window's new memory starts black: the whole picture goes into
      // it now, not only at the next drawing (a menu waiting for its key
      // draws nothing more).
      screen_dirty_min = 0;
      screen_dirty_max = screen_totpix - 1;
      paint_window();
      return;
    case platform::MSG_PAINT:
      paint_window();
      return;
    case platform::MSG_KEY_DOWN:
    case platform::MSG_KEY_UP:
      translate_key_message(message);
      return;
    case platform::MSG_CHAR:
      window_char(message.code);
      return;
    case platform::MSG_SYS_CHAR:
      // Upper case first, so that Alt with a letter gives one code whatever the state of Shift or
      // Caps Lock.
      store_key(KEY_ALT_BASE + to_upper(message.code));
      return;
  }
  if (platform::is_mouse_message(message.kind)) post_mouse_message(message);
}

void run_message_loop() {
  platform::WindowMessage message;
  for (;;) {
    if (!platform::window_wait_message(message)) {
      // Only the close path ends the loop this way.
      yield_thread();
      if (main_loop_end) return;
      continue;
    }
    // Commands are taken here and never reach the window procedure.
    if (message.kind == platform::MSG_USER) {
      if (handle_wmu_code(message.code)) return;
      continue;
    }
    platform::window_dispatch(message);
  }
}

namespace {

platform::ThreadHandle start_own_thread(void (*body)()) {
  platform::ThreadHandle handle = platform::thread_create([body] {
    body();
    return 100;
  });
  // The caller gets an empty handle after the error and has to check it where the thread is
  // indispensable.
  if (!handle) tmverr(1201);
  return handle;
}

void detect_processor_features() {
  int32_t features = detect_cpu_simd();
  mmx_present = features & 1;
  // Needs bits 0 and 2 together: features 5 sets both flags, 1 sets only `mmx_present`, and 4 sets
  // neither.
  simd_present = (features & 5) == 5 ? 1 : 0;
}

// What the run owns once its threads have ended.
void release_resources() {
  close_cat_port();
  close_serport();
  platform::window_destroy();
  free_frame_buffer();
  if (inpout_loaded) platform::library_free(inpout_library);
  close_event(EVENT_KILL);
  close_event(EVENT_SYS);
  close_event(EVENT_KEYBOARD);
  platform::console_error("\nIf your system hangs here, use X in the title bar");
  platform::console_error("\nof this cmd window to stop Tamrel");
}

void shutdown_after_loop() {
  // Called directly, not posted: the loop has ended and nobody would take a command. Stopping
  // comes before unloading, as the library's code must be idle when it goes.
  if (extio_state == 2) extio_main_thread.stop();
  if (extio_library) extio_main_thread.unload();
  // The key and the mouse quit go out before the joins, which would otherwise wait for threads
  // still waiting for input.
  store_key(0);
  post_mouse_quit();
  join_kill_watcher();
  platform::thread_join(main_menu_handle);
  platform::thread_join(mouse_thread_handle);
  refresh_screen();
}

bool create_main_window(const std::string& command_line) {
  int32_t fw = 0, fh = 0;
  platform::window_frame_size(fw, fh);
  WindowSize size = compute_window_size(ui.screen_width_factor, ui.screen_height_factor,
                                        desktop_width, desktop_height, fw, fh);
  std::string title = std::string(" 32bit ") + PROGRAM_VERSION + " " + command_line;
  if (!platform::window_create(size.screen_width, size.screen_height, title, main_window_proc))
    return false;
  // The buffer has the size of the drawing area, without the frame.
  create_frame_buffer(size.screen_width, size.screen_height);
  return true;
}

}  // namespace

int32_t WinMain(const std::string& command_line) {
  main_loop_end = 0;
  dll_version = read_dll_version();
  for (platform::ThreadHandle& handle : thread_handles) handle.reset();
  read_par_userint();
  // An empty range, minimum above maximum, so the first pixels drawn set both ends.
  screen_dirty_min = INT_MAX;
  screen_dirty_max = 0;
  no_of_processors = std::max(1, platform::processor_count());
  esc_confirm_pending = 0;
  // Comes after `read_par_userint`, which supplies the level.
  raise_process_priority();
  clear_global_state();
  reset_keyboard();
  reset_mouse_buttons();
  if (!platform::desktop_size(desktop_width, desktop_height))
    startup_failure({"\nGetWindowRect(...) failed"});
  load_inpout();
  if (!create_main_window(command_line)) startup_failure({"\nCreateWindow(...) failed"});
  for (uint8_t& pending : wavein_close_pending) pending = 0;
  if (ui.font_scale == 0)
    init_windows_font(windows_logfont, false);
  else
    select_font(ui.font_scale);
  if (windows_font && tmverr_code == 0) set_font_metrics(windows_logfont);
  // This exit comes before the kill watcher and the other threads start, so there is nothing to
  // join.
  if (tmverr_code != 0) {
    // A font that could not be built: there is no screen to show it on.
    show_internal_error(HELP_TO_CONSOLE);
    release_resources();
    return tmverr_code;
  }
  init_clock_base();
  start_kill_watcher();
  last_paint_time = current_time();
  detect_processor_features();
  if (!screen_buffer) tmverr(10003);
  mode_exit_code = 0;
  create_event(EVENT_KEYBOARD);
  create_event(EVENT_SYS);
  open_cat_port();
  // With a shutdown already begun, neither the menu nor the loop starts, and only the kill watcher
  // is left to join.
  if (!kill_all_flag) {
    sleep_us(20000);
    main_menu_handle = start_own_thread(run_main_menu);
    mouse_thread_handle = start_own_thread(run_mouse_thread);
    // Without the main menu nobody would ask the loop to end.
    if (!main_menu_handle) post_extio_command(WMU_EXIT);
    run_message_loop();
    shutdown_after_loop();
  } else {
    join_kill_watcher();
  }
  release_resources();
  return tmverr_code;
}
