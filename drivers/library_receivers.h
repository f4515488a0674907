// What the receivers run through a vendor library share: their settings
// files, serial numbers stored as words, the crystal correction of rate and
// frequency, the waiting line of a device that is not there, and the
// questions of their set-up screens.
#pragma once

#include <atomic>
#include <cstdint>

struct RunTimeLibrary;

// The serial text padded with blanks to 4 x `count` characters (longer text
// cut) as `count` little-endian words.
void serial_to_words(const char* serial, int32_t* words, int32_t count);
bool serial_matches(const char* serial, const int32_t* words, int32_t count);

// The rate the program sees from the library's rate and the crystal error in
// units of 10 ppb: rounded in single precision.
int32_t corrected_rate(double rate, int32_t freq_adjust);
// The frequency box's centre as the receiver must be tuned, in Hz.
uint32_t corrected_frequency(int32_t freq_adjust);

// An integer settings file of `count` keys ("key [value]" lines and the
// trailer); false when it cannot be written.
bool write_int_par_file(const char* name, const char* const keys[], const int32_t values[], int32_t count);
// 0 when read and its last key holds `check`.
bool read_checked_par_file(const char* name, const char* const keys[], int32_t values[], int32_t count,
                           int32_t check);

// "<format> seconds since `start`" at column 3, line 5, for a device that
// is looked for; `clear` overwrites it with blanks.
void show_waiting_line(const char* format, double start);
void clear_waiting_line();

// Set-up questions: "Y" or "N" (0 at the stop of everything), a letter
// from 'A' within `count`, and the crystal error in ppb as stored (x 0.1).
int32_t ask_yes_no(int32_t line, const char* question);
int32_t ask_letter(int32_t line, const char* question, int32_t count);
int32_t ask_freq_adjust(int32_t line);
// "Press any key" under the line and a key.
void wait_any_key(int32_t line);

// The calls of a dongle library that list its devices.
struct DongleList {
  uint32_t (*count)();
  const char* (*name)(uint32_t index);
  int (*usb_strings)(uint32_t index, char* manufacturer, char* product, char* serial);
};
// Searches, lists the devices from line 4 (each line ending in
// `line_end`) and takes the only one or the one the user picks, with its
// serial; `line` is then the line of the choice. False after "<not_found>"
// and a key, or at the stop of everything.
bool choose_dongle(const DongleList& list, const char* not_found, const char* line_end, uint32_t& chosen,
                   char serial[256], int32_t& line);

// A line of a settings listing at column 24, also logged.
void show_parm_line(int32_t* line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// On a driver's streaming thread: waits in 10 ms steps until the input
// thread runs; false at the stop of everything or once the input thread
// has begun to leave (`leaving`), which it may do before it ever ran.
bool wait_for_input_or_leaving(int32_t input_thread, const std::atomic<bool>& leaving);
