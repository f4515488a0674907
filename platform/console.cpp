/*
 * Thin wrappers over C stdio for the terminal, with printf-style output and input read a character
 * at a time.
 */
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>

namespace platform {

void console_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stdout, format, args);
  va_end(args);
  // Shows a prompt without a newline at once.
  fflush(stdout);
}

void console_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

bool console_read_line(std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = fgetc(stdin)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (c != '\r') line.push_back(static_cast<char>(c));
  }
  // True for an empty line or an unterminated last one, false only when nothing was read.
  return any;
}

int console_read_char() {
  int c = fgetc(stdin);
  return c == EOF ? -1 : c;
}

void console_flush() {
  fflush(stdout);
  fflush(stderr);
}

}  // namespace platform
