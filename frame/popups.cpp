/*
 * Looks up numbered entries in tagged text files and shows them, and other popups, over a running
 * mode. Help and error pages go through read_help_entry, which gets its lines from
 * help_entry_lines and prints them to the console or the screen. The exit question and the window
 * help bracket their drawing with save_screen and restore_screen, which share one picture copy and
 * the flag screen_saved, so a second popup must wait until the first has restored the picture.
 */
#include "frame/popups.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "platform/console.h"

constexpr size_t HELP_LINE_MAX = 256;

static std::string text_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
static std::string text_printf(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// The first line must not begin with the entry's tag, because read_help_entry tells a fault from a
// found entry by that.
static std::vector<std::string> fault_lines(std::string first, int32_t entry, const char* file) {
  return {std::move(first), text_printf("Error[%d] No info available in %s", entry, file)};
}

// Reads the number of a tag after its "[", as "%d" would: true when a "]"
// closes it within one line's length. A "[" that ends the search is put back
// so that it can open the next tag.
static bool read_tag(FILE* f, int32_t& number) {
  std::string tag;
  int c;
  while ((c = fgetc(f)) != EOF && c != ']') {
    if (c == '[') {
      ungetc(c, f);
      return false;
    }
    if (c == '\n' || tag.size() >= HELP_LINE_MAX) return false;
    tag.push_back(static_cast<char>(c));
  }
  if (c != ']') return false;
  int parsed;
  // The scan stops at the first character after the digits, so "12 x" gives 12, while "x" gives no
  // number and the tag is passed over.
  if (sscanf(tag.c_str(), "%d", &parsed) != 1) return false;
  number = parsed;
  return true;
}

// Splits what follows the tag into lines until the next "[" or the end of
// the file; an empty piece just before that end is no line of the entry.
static void read_entry_text(FILE* f, std::vector<std::string>& lines) {
  // The caller has put the tag there as the last line; taking it back lets the text after "]" join
  // it, so "[5] Gain" stays one line.
  std::string line = lines.back();
  lines.pop_back();
  int c;
  auto finish = [&](bool at_end) {
    // The file is opened in binary mode, so the carriage return of a CR LF line end can arrive
    // here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!(at_end && line.empty())) lines.push_back(line);
    line.clear();
  };
  while ((c = fgetc(f)) != EOF && c != '[') {
    if (c == '\n') {
      finish(false);
    } else {
      // Cutting only when one more character arrives keeps 256 characters followed by a newline in
      // one piece; 300 characters give pieces of 256 and 44. The tag counts towards the first
      // line.
      if (line.size() >= HELP_LINE_MAX) {
        lines.push_back(line);
        line.clear();
      }
      line.push_back(static_cast<char>(c));
    }
  }
  finish(true);
}

std::vector<std::string> help_entry_lines(const char* file, int32_t entry, int32_t version) {
  FILE* f = fopen(file, "rb");
  if (!f) return fault_lines(text_printf("Could not find %s", file), entry, file);
  std::vector<std::string> lines;
  char head[7] = {};
  int file_version;
  // The version takes the first six bytes, and the search for tags starts after them. The seventh
  // byte of the buffer stays zero and ends the string for sscanf. A file of one to five bytes is
  // reported as empty too.
  if (fread(head, 1, 6, f) < 6) {
    lines = fault_lines(text_printf("File %s empty", file), entry, file);
  } else if (sscanf(head, "%d", &file_version) != 1 || file_version != version) {
    lines = fault_lines(text_printf("Error %d. Wrong version number in %s", entry, file), entry,
                        file);
  } else {
    int c;
    int32_t number;
    while ((c = fgetc(f)) != EOF) {
      // A tag is matched anywhere after the version, even inside another entry's text, and the
      // first match wins.
      if (c == '[' && read_tag(f, number) && number == entry) {
        lines.push_back(text_printf("[%d]", entry));
        read_entry_text(f, lines);
        break;
      }
    }
    if (lines.empty())
      lines = fault_lines(text_printf("Could not find info no %d", entry), entry, file);
  }
  fclose(f);
  return lines;
}

void read_help_entry(const char* file, int32_t& line, int32_t entry, int32_t output,
                     int32_t version) {
  std::vector<std::string> lines = help_entry_lines(file, entry, version);
  bool fault = lines[0].rfind(text_printf("[%d]", entry), 0) != 0;
  if (output == HELP_TO_CONSOLE) {
    for (size_t i = 0; i < lines.size(); i++) {
      platform::console_print(fault && i == 1 ? "\n%s\n" : "\n%s", lines[i].c_str());
      line++;
    }
    platform::console_flush();
    return;
  }
  for (const std::string& text : lines) write_text(0, line++, text.c_str());
  if (output == HELP_TO_SCREEN_WITH_EXIT) {
    write_text(15, line + 2, "Escape by clicking with the mouse mouse on the X in the title bar");
    write_text(15, line + 3, "or with ESC from keyboard.");
  }
  refresh_screen();
}

// ---- the screen copy ------------------------------------------------------

std::atomic<int32_t> screen_saved{0};
static uint8_t* screen_copy;
static int32_t copy_width, copy_height;

void save_screen() {
  if (screen_saved) return;
  screen_copy = new (std::nothrow) uint8_t[static_cast<size_t>(screen_width) * screen_height];
  if (!screen_copy) {
    tmverr(1035);
    return;
  }
  copy_width = screen_width;
  copy_height = screen_height;
  screen_saved = 1;
  // The thread is told to pause before the picture is read, so that its drawing does not get into
  // the copy.
  pause_thread(THREAD_SCRE);
  get_box(0, 0, screen_width, screen_height, screen_copy);
  yield_thread();
}

void restore_screen() {
  if (!screen_saved) return;
  // A screen made anew at another size in between is drawn anew as well;
  // the copy would not fit it.
  if (copy_width == screen_width && copy_height == screen_height)
    put_box(0, 0, screen_width, screen_height, screen_copy);
  delete[] screen_copy;
  screen_copy = nullptr;
  screen_saved = 0;
  yield_thread();
  // Resumed last, so that the thread does not draw while the picture is being put back.
  resume_thread(THREAD_SCRE);
}

void confirm_exit(int32_t cancel) {
  if (cancel) {
    restore_screen();
    refresh_screen();
    return;
  }
  if (screen_saved) {
    // Another popup holds the screen: end its key wait and let it put the
    // picture back first.
    sleep_us(10000);
    // With the key ring empty, a 0 is stored so that the other popup's wait has something to
    // return with.
    if (key_ring_wr == key_ring_rd) store_key(0);
    sleep_us(10000);
    set_event(EVENT_KEYBOARD);
    // save_screen does nothing while screen_saved is set. Going on too early would leave the
    // question without a copy of its own, and the other popup's restore would wipe it. Shutdown
    // also ends the wait.
    while (thread_status[THREAD_SCRE] == THRSTAT_PAUSED && !kill_all_flag) {
      refresh_screen();
      sleep_us(3000);
    }
  }
  save_screen();
  clear_screen();
  set_text_colour(15);
  write_text(20, 10, "ESC key pressed");
  set_text_colour(7);
  write_text(5, 12, "Do you really want to exit from Tamrel now ?  (Y/N)=>");
  refresh_screen();
}

// ---- help pages and the error screen --------------------------------------

static bool is_help_key(int32_t key) { return key == KEY_F1 || key == '!'; }

// ---- the window help ------------------------------------------------------

int32_t highlight_phase;

static void draw_column(int32_t x, int32_t y1, int32_t y2, uint8_t colour) {
  for (int32_t y = y1; y <= y2; y++) set_pixel(x, y, colour);
}

// Draws nothing when either side lies off the screen horizontally. The right edge comes last and
// so decides the colour of both right-hand corners.
void draw_highlight_rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (x1 < 0 || x1 >= screen_width || x2 < 0 || x2 >= screen_width) return;
  auto colour = [](int32_t edge) -> uint8_t { return edge == highlight_phase ? 12 : 10; };
  draw_hline(x1, y1, x2, colour(0));
  draw_column(x1, y1, y2, colour(1));
  draw_hline(x1, y2, x2, colour(2));
  draw_column(x2, y1, y2, colour(3));
}

static bool holds_mouse(const ScreenWindow& w) {
  int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  return x >= w.x1 && x <= w.x2 && y >= w.y1 && y <= w.y2;
}

void show_window_help() {
  if (pending_mouse_command != -1) return;
  // Holding off the wideband thread's next mouse service keeps a press from
  // being served while the help takes the screen.
  for (int pass = 0; pass < 2; pass++) {
    last_mouse_service_time = current_time();
    yield_thread();
    if (pending_mouse_command != -1) return;
  }
  mouse_inhibit = 1;
  save_screen();
  int32_t windows = no_of_screen_windows;
  for (int32_t k = 0; k < windows; k++) {
    MouseRoutine help = window_routines.help(screen_window_list[k].type);
    if (help && holds_mouse(screen_window_list[k])) help();
  }
  // show_help leaves tmv_inkey 0, so a window routine that ends in it skips the outlines. A help
  // key still held here means that they are wanted.
  if (is_help_key(tmv_inkey)) {
    highlight_phase = 0;
    while (!kill_all_flag) {
      for (int32_t k = 0; k < windows; k++) {
        const ScreenWindow& w = screen_window_list[k];
        draw_highlight_rect(w.x1, w.y1, w.x2, w.y2);
      }
      // The phase runs 0, 1, 2, 3 and back to 0, since 4 & 3 is 0, with one step every 0.4 s. A
      // key is looked for only after each pause.
      highlight_phase = (highlight_phase + 1) & 3;
      refresh_screen();
      sleep_us(400000);
      poll_key();
      normalise_key();
      if (tmv_inkey != 0) break;
    }
  }
  restore_screen();
  refresh_screen();
  resume_thread(THREAD_SCRE);
  mouse_inhibit = 0;
}

void show_help(int32_t entry) {
  if (entry < 0) return;
  set_text_colour(15);
  clear_screen();
  // Entry 1 is the keyboard page itself, so it skips the first page and its prompt.
  if (entry != 1) {
    int32_t line = 0;
    read_help_entry(HELP_FILE, line, entry, HELP_TO_SCREEN, HELP_FILE_VERSION);
    write_text(0, line + 1, "Press F1 or ! for KEYBOARD COMMANDS. Any other key to exit help.");
    refresh_wait_key();
    if (!is_help_key(tmv_inkey)) {
      tmv_inkey = 0;
      set_text_colour(7);
      clear_screen();
      return;
    }
    clear_screen();
  }
  int32_t line = 0;
  read_help_entry(HELP_FILE, line, 1, HELP_TO_SCREEN, HELP_FILE_VERSION);
  get_command_key();
  // The key that closed the page is dropped, so that the caller does not take it for a command.
  tmv_inkey = 0;
  set_text_colour(7);
  clear_screen();
}

void show_internal_error(int32_t output) {
  // Without a frame buffer (an error before the window exists) the console
  // is the only place the error can be shown.
  if (output != HELP_TO_CONSOLE && !screen_buffer) output = HELP_TO_CONSOLE;
  int32_t code = tmverr_code;
  if (output == HELP_TO_CONSOLE) {
    if (code == 0) return;
    platform::console_print("\n%s", text_printf("INTERNAL ERROR: %d", code).c_str());
    int32_t line = 0;
    read_help_entry(ERROR_FILE, line, code, HELP_TO_CONSOLE, ERROR_FILE_VERSION);
    return;
  }
  // Code 0 stands for a run without an error: the console stays silent, while the screen gets a
  // closing note.
  if (code == 0) {
    clear_screen();
    write_text(3, 3, "Closing.");
    return;
  }
  set_text_colour(15);
  clear_screen();
  write_text(0, 2, text_printf("INTERNAL ERROR: %d", code).c_str());
  int32_t line = 3;
  read_help_entry(ERROR_FILE, line, code, output, ERROR_FILE_VERSION);
}
