/*
 * Carries keys from window messages to the thread that reads them, and builds line entry on top.
 * translate_key_message and store_key fill a ring; take_key moves one key at a time into
 * tmv_inkey, where the callers look for it, so the next take overwrites the last. The input_
 * functions block in a loop until Enter, while the entry field is fed one key per call by
 * process_entry_key and hands its result over through entry_field_kind. A "G" passing through
 * normalise_key can start a screen dump, which reads keys itself for the file name.
 */
#include "frame/keyboard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/gif_dump.h"
#include "frame/screen.h"
#include "frame/threads.h"

int32_t key_ring[KEY_RING_SIZE];
std::atomic<int32_t> key_ring_wr{0};
std::atomic<int32_t> key_ring_rd{0};
std::atomic<int32_t> tmv_inkey{0};
int32_t shift_held;
bool (*mode_buffers_allocated)();

std::atomic<int32_t> entry_field_kind{ENTRY_NONE};
char entry_field_text[ENTRY_FIELD_MAX_WIDTH + 1];
int32_t entry_field_width;
int32_t entry_field_x;
int32_t entry_field_y;
int32_t entry_field_count;
int32_t entry_field_int;
float entry_field_float;
double entry_field_double;
void (*entry_field_callback)();
double entry_key_time;

void store_key(int32_t code) {
  if (code == 13) code = 10;
  // The window thread stores keys, and so does an input thread that ends
  // the mode with its own key.
  static std::mutex store_lock;
  std::unique_lock lock(store_lock);
  int32_t wr = key_ring_wr.load(std::memory_order_relaxed);
  // The mask wraps 63 + 1 to 0, which needs KEY_RING_SIZE to stay a power of two.
  int32_t next = (wr + 1) & (KEY_RING_SIZE - 1);
  // A 64th unread key would make the ring look empty and lose the 63
  // waiting; the new key is dropped instead.
  if (next != key_ring_rd.load(std::memory_order_acquire)) {
    // The key is written before its position is published; the release here pairs with the acquire
    // in take_key, so a reader cannot see the new position with an old key.
    key_ring[wr] = code;
    key_ring_wr.store(next, std::memory_order_release);
  }
  // Unlocked before the sleep, so another storing thread is not held up for those 10 ms.
  lock.unlock();
  sleep_us(10000);
  set_event(EVENT_KEYBOARD);
}

void reset_keyboard() {
  key_ring_wr = 0;
  key_ring_rd = 0;
  tmv_inkey = 0;
  shift_held = 0;
}

static int32_t navigation_code(int32_t vk) {
  switch (vk) {
    case platform::VK_UP: return KEY_UP;
    case platform::VK_DOWN: return KEY_DOWN;
    case platform::VK_RIGHT: return KEY_RIGHT;
    case platform::VK_LEFT: return KEY_LEFT;
    case platform::VK_HOME: return KEY_HOME;
    case platform::VK_INSERT: return KEY_INSERT;
    case platform::VK_DELETE: return KEY_DELETE;
    case platform::VK_END: return KEY_END;
    case platform::VK_PAGE_UP: return KEY_PAGE_UP;
    case platform::VK_PAGE_DOWN: return KEY_PAGE_DOWN;
    default: return 0;
  }
}

// The keypad's navigation keys with Num Lock off give their digits.
static int32_t keypad_digit(int32_t vk) {
  switch (vk) {
    case platform::VK_INSERT: return '0';
    case platform::VK_END: return '1';
    case platform::VK_DOWN: return '2';
    case platform::VK_PAGE_DOWN: return '3';
    case platform::VK_LEFT: return '4';
    case platform::VK_CLEAR: return '5';
    case platform::VK_RIGHT: return '6';
    case platform::VK_HOME: return '7';
    case platform::VK_UP: return '8';
    case platform::VK_PAGE_UP: return '9';
    default: return 0;
  }
}

static int32_t function_key_code(int32_t n) {
  if (shift_held) {
    // The shifted codes have a gap at 282, so they are computed in two runs: Shift+F2 gives 281
    // and Shift+F4 gives 283 + 1 = 284. Beyond F8 there is no shifted code.
    if (n <= 2) return KEY_SHIFT_F1 + n - 1;
    if (n <= 8) return KEY_SHIFT_F3 + n - 3;
    return 0;
  }
  // F1 to F9 are consecutive, 267 to 275. F10 falls through to 0 and is not stored.
  if (n <= 9) return KEY_F1 + n - 1;
  if (n == 11) return KEY_F11;
  if (n == 12) return KEY_F12;
  return 0;
}

void translate_key_message(const platform::WindowMessage& message) {
  int32_t vk = message.code;
  // Shift comes first because it needs its key-up as well; for other keys just the key-down
  // counts.
  if (vk == platform::VK_SHIFT) {
    if (message.kind == platform::MSG_KEY_DOWN) shift_held = 1;
    if (message.kind == platform::MSG_KEY_UP) shift_held = 0;
    return;
  }
  if (message.kind != platform::MSG_KEY_DOWN) return;
  // The arrow block and the keypad without Num Lock send the same virtual keys. The extended flag
  // marks the arrow block, which gives navigation codes; the keypad gives digits.
  bool extended = message.flags & platform::KEYFLAG_EXTENDED;
  if ((message.flags & platform::KEYFLAG_ALT) && !extended) return;
  int32_t code = 0;
  if (vk >= platform::VK_F1 && vk <= platform::VK_F12)
    code = function_key_code(vk - platform::VK_F1 + 1);
  else if (extended)
    code = navigation_code(vk);
  else
    code = keypad_digit(vk);
  // Keys with no code here, such as letters, give 0 and do not enter the ring.
  if (code) store_key(code);
}

bool take_key() {
  int32_t rd = key_ring_rd.load(std::memory_order_relaxed);
  if (rd == key_ring_wr.load(std::memory_order_acquire)) return false;
  tmv_inkey = key_ring[rd];
  // The slot is released after its key has been copied, so store_key cannot overwrite it too
  // early.
  key_ring_rd.store((rd + 1) & (KEY_RING_SIZE - 1), std::memory_order_release);
  return true;
}

static bool told_to_stop() {
  int32_t slot = current_thread_number();
  // A thread without a number has no command slot and so is not told to stop here.
  return slot >= 0 && thread_command[slot] == THRCMD_STOP;
}

bool wait_key_unless(bool (*give_up)()) {
  for (;;) {
    // On giving up, tmv_inkey keeps the previous key, so a caller must test the stop or the result
    // before it trusts that value.
    if (kill_all_flag || give_up()) return false;
    if (take_key()) {
      sleep_us(10000);
      return true;
    }
    // A wake-up does not promise a key, so the loop goes back to the ring. Without the event it
    // looks again every 10 ms.
    if (event_exists(EVENT_KEYBOARD))
      wait_event(EVENT_KEYBOARD);
    else
      sleep_us(10000);
  }
}

void wait_key() { wait_key_unless(told_to_stop); }

void refresh_wait_key() {
  refresh_screen();
  wait_key();
}

void poll_key() {
  if (kill_all_flag) return;
  if (take_key())
    take_event(EVENT_KEYBOARD);
  else
    tmv_inkey = 0;
}

void drain_keys() {
  do {
    // Once the stop of everything has begun, poll_key leaves tmv_inkey as it was. A key still
    // there would keep this loop going forever without the second test below.
    poll_key();
  } while (tmv_inkey != 0 && !kill_all_flag);
}

void drain_wait_key() {
  drain_keys();
  if (!kill_all_flag) refresh_wait_key();
}

int32_t to_upper(int32_t character) {
  return character >= 'a' && character <= 'z' ? character - 'a' + 'A' : character;
}

int32_t normalise_key() {
  int32_t key = tmv_inkey;
  if (key == 13) key = 10;
  key = to_upper(key);
  tmv_inkey = key;
  if (key == 'G') {
    // Without an installed hook, no mode buffers are assumed.
    bool mode_buffers = mode_buffers_allocated && mode_buffers_allocated();
    // While a mode runs with a text field open, "G" is an ordinary character and stays in
    // tmv_inkey. The finished bit is masked off, so a text entry waiting to be collected counts as
    // well.
    if (!(mode_buffers && (entry_field_kind & ~ENTRY_FINISHED) == ENTRY_TEXT)) {
      make_gif_dump();
      // The dump's file name entry took keys of its own: outside a mode the
      // "G" stays the command, as the menus expect.
      tmv_inkey = mode_buffers ? 0 : key;
    }
  }
  return tmv_inkey;
}

int32_t get_command_key() {
  refresh_wait_key();
  return normalise_key();
}

// Unlike get_command_key this makes no dump, so "G" comes back as a plain letter.
int32_t wait_key_upper() {
  refresh_wait_key();
  tmv_inkey = to_upper(tmv_inkey);
  return tmv_inkey;
}

static bool is_enter(int32_t key) { return key == 10 || key == 13; }
static bool is_backspace(int32_t key) { return key == 8 || key == 127 || key == KEY_LEFT; }

static bool filename_character(int32_t c) {
  // strchr also matches the terminating zero, so c = 0 would pass; input_line rules it out with
  // key > 0.
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::strchr("./_-+:\\", c) != nullptr;
}

// The two text entries differ in the characters they take, their length and
// the "_" cursor of input_text.
static int32_t input_line(int32_t column, int32_t line, char* buffer, bool cursor) {
  int32_t length = 0;
  buffer[0] = 0;
  std::string shown;
  for (;;) {
    shown = buffer;
    if (cursor) shown += '_';
    write_text(column, line, shown.c_str());
    // The raw key is read, not get_command_key: that would upper-case the text, and a "G" in a
    // file name would start another dump.
    refresh_wait_key();
    if (kill_all_flag) {
      // The stop gives an empty entry, which looks the same as Enter on an empty line; callers
      // that care test kill_all_flag.
      buffer[0] = 0;
      return 0;
    }
    int32_t key = tmv_inkey;
    if (is_enter(key)) {
      if (cursor) write_text(column + length, line, " ");
      return length;
    }
    if (is_backspace(key)) {
      if (length == 0) continue;
      // The position left behind: the cursor's, or the removed character's.
      write_text(column + (cursor ? length : length - 1), line, " ");
      buffer[--length] = 0;
      continue;
    }
    // A file name can reach 79 characters, which with the final zero fills the 80-byte buffer. The
    // other text stops at 78, and its upper limit 'z' shuts out the braces, bar and tilde. Codes
    // from 256 up, such as the arrows, fail both tests.
    bool accepted = cursor ? key >= 32 && key <= 'z' && length < 78
                           : key > 0 && key < 256 && filename_character(key) && length <= 78;
    if (accepted) {
      buffer[length++] = static_cast<char>(key);
      buffer[length] = 0;
    }
  }
}

int32_t input_filename(int32_t column, int32_t line, char* buffer) { return input_line(column, line, buffer, false); }

int32_t input_text(int32_t column, int32_t line, char* buffer) { return input_line(column, line, buffer, true); }

// The typed text, the cursor after it and blanks to the end of the field.
static void show_number_field(int32_t column, int32_t line, const std::string& text, int32_t width, bool cursor) {
  // Padding wipes what a longer text left behind: "12" in a field of 5 is shown as "12_" and two
  // blanks. With the field full, the cursor stands one cell past it.
  std::string shown = text;
  if (cursor) shown += '_';
  while (static_cast<int32_t>(shown.size()) < width) shown += ' ';
  write_text(column, line, shown.c_str());
}

// The empty field of a number entry; false, after the error, for a width
// no entry can have.
static bool open_number_field(int32_t column, int32_t line, int32_t width) {
  // Fifteen characters at most also keep each typed integer well inside a long long.
  if (width < 1 || width > 15) {
    tmverr(8);
    return false;
  }
  show_number_field(column, line, "", width, true);
  return true;
}

int32_t input_integer(int32_t column, int32_t line, int32_t width, int32_t min, int32_t max) {
  if (!open_number_field(column, line, width)) return min;
  std::string text;
  for (;;) {
    get_command_key();
    if (kill_all_flag) return min;
    int32_t key = tmv_inkey;
    // Returns min like a bad width or the stop does; the key left in tmv_inkey tells the caller
    // that the entry was abandoned.
    if (key == '!' || key == KEY_F1) return min;
    if (is_enter(key)) {
      // Enter on an empty field is ignored. A lone "-" does count: it reads as 0 and is then held
      // to the limits.
      if (text.empty()) continue;
      // Both ends: with a negative max a typed "-5" must not pass -10.
      long long value = std::strtoll(text.c_str(), nullptr, 10);
      if (value < min) value = min;
      if (value > max) value = max;
      // The extra blank wipes the cursor that stood just past a full field.
      show_number_field(column, line, std::to_string(value) + " ", width, false);
      return static_cast<int32_t>(value);
    }
    if (key == '-') {
      if (min < 0 && text.empty()) text = "-";
    } else if (key >= '0' && key <= '9') {
      if (static_cast<int32_t>(text.size()) >= width) continue;
      text += static_cast<char>(key);
      long long value = std::strtoll(text.c_str(), nullptr, 10);
      // The limit on the typed sign's side applies at once: with max 100, typing 150 turns into
      // "100" at the last digit. A positive number below min is left until Enter, since with min
      // 10 a "1" may still become 15.
      if (text[0] == '-' && value < min) text = std::to_string(min);
      if (text[0] != '-' && value > max) text = std::to_string(max);
    } else if (is_backspace(key)) {
      if (!text.empty()) text.pop_back();
    } else {
      continue;
    }
    show_number_field(column, line, text, width, true);
  }
}

// Cuts the six decimals of %f to the field without rounding: 0.5 in 4 characters gives "0.50", and
// 2.999999 gives "2.99".
static std::string format_float(double value, int32_t width) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return std::string(text).substr(0, static_cast<size_t>(width));
}

double input_float(int32_t column, int32_t line, int32_t width, double min, double max) {
  if (!open_number_field(column, line, width)) return min;
  std::string text;
  for (;;) {
    get_command_key();
    if (kill_all_flag) return min;
    int32_t key = tmv_inkey;
    int32_t length = static_cast<int32_t>(text.size());
    if (is_enter(key)) {
      if (text.empty()) continue;
      double value = std::strtod(text.c_str(), nullptr);
      // The lower limit is tested at Enter, because a number being typed may still grow; the upper
      // one is applied below, as each digit or point arrives.
      if (value < min) {
        show_number_field(column, line, format_float(min, width), width, false);
        return min;
      }
      show_number_field(column, line, text, width, false);
      return value;
    }
    if (key == '-') {
      if (length == 0) text = "-";
    } else if ((key >= '0' && key <= '9') || key == '.') {
      if (length >= width) continue;
      // A second point goes back to the first and drops the decimals: "12.34" becomes "12.", ready
      // for new ones. In a full field the test above has already ignored it.
      size_t point = text.find('.');
      if (key != '.')
        text += static_cast<char>(key);
      else if (point != std::string::npos)
        text.erase(point + 1);
      else
        text += '.';
      if (std::strtod(text.c_str(), nullptr) > max) text = format_float(max, width);
    } else if (is_backspace(key)) {
      if (!text.empty()) text.pop_back();
    } else {
      continue;
    }
    show_number_field(column, line, text, width, true);
  }
}

void draw_entry_field() {
  // The screen thread is paused around the drawing here and in process_entry_key, so a new early
  // return must not skip the resume at the end.
  pause_screen();
  set_text_colour(15);
  if (entry_field_width < 1) entry_field_width = 1;
  // The limit leaves room for the final zero in entry_field_text. A width of 4 gives the cursor
  // and three blanks.
  if (entry_field_width > ENTRY_FIELD_MAX_WIDTH) entry_field_width = ENTRY_FIELD_MAX_WIDTH;
  entry_field_text[0] = 1;
  std::memset(entry_field_text + 1, ' ', static_cast<size_t>(entry_field_width - 1));
  entry_field_text[entry_field_width] = 0;
  write_text_px(entry_field_x, entry_field_y, entry_field_text);
  entry_field_count = 0;
  set_text_colour(7);
  resume_thread(THREAD_SCRE);
}

static void finish_entry_field() {
  int32_t kind = entry_field_kind & ~ENTRY_FINISHED;
  // Takes the typed characters alone, without the cursor and blanks behind them. A number that
  // cannot be read, or an empty one, becomes 0.
  std::string typed(entry_field_text, static_cast<size_t>(entry_field_count));
  if (kind == ENTRY_INTEGER && std::sscanf(typed.c_str(), "%d", &entry_field_int) != 1) entry_field_int = 0;
  if (kind == ENTRY_FLOAT && std::sscanf(typed.c_str(), "%f", &entry_field_float) != 1) entry_field_float = 0;
  if (kind == ENTRY_DOUBLE && std::sscanf(typed.c_str(), "%lf", &entry_field_double) != 1)
    entry_field_double = 0;
  // Set after the value is stored: the finished bit hands the entry to another thread, which may
  // use the value at once.
  entry_field_kind = kind | ENTRY_FINISHED;
  tmv_inkey = 0;
}

// Whether the field takes the key; a second "." or "E" is refused at once.
enum class EntryAnswer { take, leave, refuse };
static EntryAnswer entry_answer(int32_t kind, int32_t key) {
  bool real = kind == ENTRY_FLOAT || kind == ENTRY_DOUBLE;
  const char* typed = entry_field_text;
  int32_t count = entry_field_count;
  if (key >= '0' && key <= '9') return EntryAnswer::take;
  if (kind == ENTRY_TEXT) return key >= 32 && key <= 255 ? EntryAnswer::take : EntryAnswer::leave;
  if (key == '-' && count == 0) return EntryAnswer::take;
  // The exponent is matched as a capital "E"; a lower-case one is not taken.
  if (real && (key == '.' || key == 'E')) {
    for (int32_t i = 0; i < count; i++)
      if (typed[i] == key) return EntryAnswer::refuse;
    return EntryAnswer::take;
  }
  // A minus is also allowed straight after the "E", as in 1E-3.
  if (real && key == '-' && count > 0 && typed[count - 1] == 'E') return EntryAnswer::take;
  return EntryAnswer::leave;
}

void process_entry_key() {
  int32_t key = tmv_inkey;
  if (is_enter(key)) {
    finish_entry_field();
    return;
  }
  int32_t kind = entry_field_kind & ~ENTRY_FINISHED;
  int32_t width = entry_field_width;
  pause_screen();
  set_text_colour(15);
  bool redraw = true;
  if (is_backspace(key)) {
    if (entry_field_count > 0) {
      entry_field_count--;
      entry_field_text[entry_field_count] = 1;
      // "123" in a field of 5 becomes "12", the cursor and two blanks. The test keeps the blank
      // from overwriting the final zero.
      if (entry_field_count + 1 < width) entry_field_text[entry_field_count + 1] = ' ';
    }
  } else {
    EntryAnswer answer = entry_answer(kind, key);
    // A refused key leaves the drawing and entry_key_time untouched; a key that is merely left
    // still redraws and renews the time.
    if (answer == EntryAnswer::refuse) redraw = false;
    if (answer == EntryAnswer::take) {
      // A full field keeps its width: each further key replaces the last.
      if (entry_field_count < width) entry_field_count++;
      // In a field of 3, typing 1, 2, 3 fills it and leaves no place for the cursor; a further 4
      // gives "124".
      entry_field_text[entry_field_count - 1] = static_cast<char>(key);
      if (entry_field_count < width) entry_field_text[entry_field_count] = 1;
    }
  }
  if (redraw) {
    write_text_px(entry_field_x, entry_field_y, entry_field_text);
    entry_key_time = current_time();
  }
  set_text_colour(7);
  resume_thread(THREAD_SCRE);
}
