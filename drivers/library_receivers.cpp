/*
 * Packs serial numbers and crystal errors into the integers a receiver's settings file holds, and
 * asks the questions of its set-up screen. choose_dongle hands over the serial that
 * serial_to_words packs, and serial_matches later tests a found device against those words. A stop
 * of everything is signalled by kill_all_flag, so callers test it before they use an answer.
 */
#include "drivers/library_receivers.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "io/sound_setup.h"

// `count` may be 16 at most, the 64 characters of the pad. "AB" with a count of 1 becomes the word
// 0x20204241.
void serial_to_words(const char* serial, int32_t* words, int32_t count) {
  char padded[64];
  const size_t size = static_cast<size_t>(4 * count);
  memset(padded, ' ', size);
  const size_t length = strnlen(serial, size);
  memcpy(padded, serial, length);
  for (int32_t k = 0; k < count; k++) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(padded + 4 * k);
    words[k] = static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
  }
}

bool serial_matches(const char* serial, const int32_t* words, int32_t count) {
  int32_t mine[16];
  serial_to_words(serial, mine, count);
  return memcmp(mine, words, sizeof(int32_t) * count) == 0;
}

// 8000000 Hz with an error of 100 (1000 ppb) gives 8000008 Hz.
int32_t corrected_rate(double rate, int32_t freq_adjust) {
  const float r = static_cast<float>(rate * (freq_adjust + 1e8) * 1e-8);
  return static_cast<int32_t>(std::rint(r));
}

// The sign is opposite to that of the rate: 100 MHz with an error of 100 is tuned about 100 Hz
// low. The centre is in MHz, so 1e8 times 0.01 brings it to Hz.
uint32_t corrected_frequency(int32_t freq_adjust) {
  return static_cast<uint32_t>((1e8 - freq_adjust) * fg_par.center_freq * 0.01);
}

bool write_int_par_file(const char* name, const char* const keys[], const int32_t values[], int32_t count) {
  FILE* file = fopen(name, "w");
  if (!file) return false;
  for (int32_t k = 0; k < count; k++) fprintf(file, "%s [%d]\n", keys[k], values[k]);
  return write_par_trailer(file);
}

// The check must be the last key; it is looked at only after a successful read.
bool read_checked_par_file(const char* name, const char* const keys[], int32_t values[], int32_t count,
                           int32_t check) {
  return read_par_file(name, count, keys, values) == 0 && values[count - 1] == check;
}

void show_waiting_line(const char* format, double start) {
  write_textf(3, 5, format, current_time() - start);
  refresh_screen();
}

void clear_waiting_line() {
  write_text(3, 5, "                                        ");
  refresh_screen();
}

int32_t ask_yes_no(int32_t line, const char* question) {
  show_setup_line(2, line, "%s", question);
  return yes_no_key(false);
}

// Other keys are ignored. With a count of 4, 'A' to 'D' return 0 to 3; a stop returns -1.
int32_t ask_letter(int32_t line, const char* question, int32_t count) {
  show_setup_line(2, line, "%s", question);
  for (;;) {
    const int32_t key = get_command_key();
    if (kill_all_flag) return -1;
    if (key >= 'A' && key < 'A' + count) return key - 'A';
  }
}

int32_t ask_freq_adjust(int32_t line) {
  const char* prompt = "Enter xtal error in ppb =>";
  show_setup_line(2, line, "%s", prompt);
  // Tenths are cut towards zero: 15 ppb is stored as 1, and the limits become -30000 and 30000.
  return static_cast<int32_t>(0.1 * input_float(after_prompt(prompt), line, 9, -300000, 300000));
}

void wait_any_key(int32_t line) {
  show_setup_line(2, line, "%s", "Press any key");
  get_command_key();
}

bool choose_dongle(const DongleList& list, const char* not_found, const char* line_end, uint32_t& chosen,
                   char serial[256], int32_t& line) {
  clear_screen();
  show_setup_line(2, 2, "%s", "SEARCHING");
  const uint32_t count = list.count();
  if (count == 0) {
    show_setup_line(2, 4, "%s", not_found);
    wait_any_key(5);
    return false;
  }
  line = 4;
  for (uint32_t i = 0; i < count; i++) {
    char manufacturer[256] = "", product[256] = "", number[256] = "";
    list.usb_strings(i, manufacturer, product, number);
    show_setup_line(2, line++, " %2d: %s   MFG:%s, PROD:%s, SN: %s%s", i, list.name(i), manufacturer, product, number,
                    line_end);
  }
  chosen = 0;
  if (count == 1) {
    show_setup_line(2, ++line, "%s", "Device autoselected.");
  } else {
    const char* prompt = "Select device by line number:";
    show_setup_line(2, ++line, "%s", prompt);
    chosen = static_cast<uint32_t>(input_integer(after_prompt(prompt), line, 2, 0, static_cast<int32_t>(count) - 1));
  }
  // Tested before `chosen` is used as an index, because a stop can end the input without a real
  // pick.
  if (kill_all_flag) return false;
  char manufacturer[256] = "", product[256] = "";
  // Emptied first, so a failed query leaves an empty serial, which packs as blanks.
  serial[0] = 0;
  list.usb_strings(chosen, manufacturer, product, serial);
  return true;
}

void show_parm_line(int32_t* line, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // Text beyond 255 characters is cut.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  show_setup_line(24, *line, "%s", text);
  (*line)++;
}

// Without `leaving` the loop would go on for ever when the input thread gives up before it runs,
// and that thread could not join this one.
bool wait_for_input_or_leaving(int32_t input_thread, const std::atomic<bool>& leaving) {
  while (thread_status[input_thread] != THRSTAT_RUNNING) {
    if (kill_all_flag || leaving) return false;
    sleep_us(10000);
  }
  return true;
}
