// Popups over a running mode, help texts and error texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// The text files, read from the working directory, and the versions their
// first six bytes must hold.
constexpr const char* HELP_FILE = "help.tmv";
constexpr const char* ERROR_FILE = "errors.tmv";
constexpr int32_t HELP_FILE_VERSION = 58;
constexpr int32_t ERROR_FILE_VERSION = 76;

// Where a help entry goes.
constexpr int32_t HELP_TO_CONSOLE = 0;
constexpr int32_t HELP_TO_SCREEN = 1;
constexpr int32_t HELP_TO_SCREEN_WITH_EXIT = 2;

// The lines of entry `entry` of a help file, the first starting with its tag
// "[n]"; or, when the file, its version or the entry is missing, the two
// lines that say so. Lines longer than 256 characters come in pieces.
std::vector<std::string> help_entry_lines(const char* file, int32_t entry, int32_t version);
// Prints entry `entry` of `file` from text line `line` on, advancing `line`
// by one for each line written.
void read_help_entry(const char* file, int32_t& line, int32_t entry, int32_t output,
                     int32_t version);

// A full-screen help page from help.tmv; entry 1 lists the keyboard
// commands. Leaves tmv_inkey 0.
void show_help(int32_t entry);
// The error screen at the end of a run: output 0 console, 1 screen,
// 2 screen with the exit hint.
void show_internal_error(int32_t output);

// One copy of the whole picture at a time, held from save_screen to
// restore_screen while the screen thread is paused; the exit question on
// the window's thread looks at it too. No memory for it is fatal error 1035.
extern std::atomic<int32_t> screen_saved;
void save_screen();
void restore_screen();

// The exit question of a newcomer's ESC (0), and its cancel (1).
void confirm_exit(int32_t cancel);
// The help key while a mode runs: the help of the window under the mouse,
// or blinking outlines of every window until a key.
void show_window_help();
// Which edge of the outlines is drawn in colour 12 (0 top, 1 left,
// 2 bottom, 3 right; the others in colour 10).
extern int32_t highlight_phase;
void draw_highlight_rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Help entry n of help.tmv on a cleared screen; F1 or "!" lead on to the
// keyboard commands (entry 1).
void show_help(int32_t n);
// The newcomer's exit question: 0 asks, 1 takes it off the screen again.
void confirm_exit(int32_t cancel);

// Frees a pointer that is set; returns null for the caller to store.
template <class T>
T* free_if_set(T* pointer) {
  if (pointer) std::free(pointer);
  return nullptr;
}
