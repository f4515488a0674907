// The terminal the program was started from: standard input, output and error.
#pragma once

#include <string>

namespace platform {

void console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line without its line end; false at end of input.
bool console_read_line(std::string& line);
// One character, or -1 at end of input (no terminal, a closed pipe).
int console_read_char();
void console_flush();

}  // namespace platform
