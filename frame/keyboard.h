// The keyboard ring, key codes and line entry. The window's thread stores
// keys; the thread that owns the current screen takes them one at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/window.h"

enum KeyCode : int32_t {
  KEY_UP = 256,
  KEY_DOWN = 257,
  KEY_RIGHT = 258,
  KEY_LEFT = 259,
  KEY_HOME = 260,
  KEY_INSERT = 261,
  KEY_DELETE = 262,
  KEY_END = 263,
  KEY_PAGE_UP = 264,
  KEY_PAGE_DOWN = 265,
  KEY_F1 = 267,
  KEY_F2 = 268,
  KEY_F3 = 269,
  KEY_F4 = 270,
  KEY_F5 = 271,
  KEY_F6 = 272,
  KEY_F7 = 273,
  KEY_F8 = 274,
  KEY_F9 = 275,
  KEY_F11 = 278,
  KEY_F12 = 279,
  KEY_SHIFT_F1 = 280,
  KEY_SHIFT_F2 = 281,
  KEY_SHIFT_F3 = 283,
  KEY_SHIFT_F4 = 284,
  KEY_SHIFT_F5 = 285,
  KEY_SHIFT_F6 = 286,
  KEY_SHIFT_F7 = 287,
  KEY_SHIFT_F8 = 288,
  KEY_ALT_BASE = 1000,  // + the upper-cased character
};

constexpr int32_t KEY_RING_SIZE = 64;
// The ring is empty when the two positions are equal, so 63 keys can wait.
extern int32_t key_ring[KEY_RING_SIZE];
extern std::atomic<int32_t> key_ring_wr;
extern std::atomic<int32_t> key_ring_rd;
// The current key; 0 means none.
extern std::atomic<int32_t> tmv_inkey;
// Set while Shift is held, for the shifted function keys.
extern int32_t shift_held;

// Window thread: puts a key into the ring (13 becomes 10) and wakes the
// reader. A key that finds the ring full is dropped.
void store_key(int32_t code);
// Window thread: turns a key-down or key-up message into its KeyCode.
void translate_key_message(const platform::WindowMessage& message);
// Empties the ring.
void reset_keyboard();

// Takes the next key into tmv_inkey, waiting for one; returns without a key
// when the stop of everything begins or the calling thread is told to stop.
void wait_key();
// The same, but it also gives up when `give_up` turns true (tested whenever
// the keyboard event wakes the caller); false when it returned without a key.
bool wait_key_unless(bool (*give_up)());
void refresh_wait_key();
// Takes a waiting key, or sets tmv_inkey to 0; never waits.
void poll_key();
// Copies the key at the read position into tmv_inkey; false when the ring
// is empty. Never waits and also works after the stop of everything began.
bool take_key();
void drain_keys();
void drain_wait_key();
// 13 becomes 10 and letters are upper-cased; "G" makes a screen dump.
int32_t normalise_key();
// True while a mode's receive buffers exist: a "G" then makes the screen
// dump unless a text entry takes it, and is used up. app/ installs it.
extern bool (*mode_buffers_allocated)();
int32_t get_command_key();
int32_t wait_key_upper();
int32_t to_upper(int32_t character);

// Line entry at a character cell. The text entries need a buffer of at
// least 80 bytes and return the length; the numbers return the value.
int32_t input_filename(int32_t column, int32_t line, char* buffer);
int32_t input_text(int32_t column, int32_t line, char* buffer);
// "!" and F1 end the entry with min and leave the key in tmv_inkey.
int32_t input_integer(int32_t column, int32_t line, int32_t width, int32_t min, int32_t max);
double input_float(int32_t column, int32_t line, int32_t width, double min, double max);

// The entry field that a graph window opens while a mode runs.
enum EntryFieldKind : int32_t {
  ENTRY_NONE = 0,
  ENTRY_INTEGER = 3,
  ENTRY_TEXT = 4,
  ENTRY_FLOAT = 5,
  ENTRY_DOUBLE = 6,
  ENTRY_FINISHED = 0x80,  // set with the kind when Enter ends the entry
};
constexpr int32_t ENTRY_FIELD_MAX_WIDTH = 80;
// Written by the keyboard thread, completed by the thread that serves the
// window's mouse: bit 7 hands it over.
extern std::atomic<int32_t> entry_field_kind;
// The characters; character 1 is the cursor block.
extern char entry_field_text[ENTRY_FIELD_MAX_WIDTH + 1];
extern int32_t entry_field_width;
extern int32_t entry_field_x;
extern int32_t entry_field_y;
extern int32_t entry_field_count;
extern int32_t entry_field_int;
extern float entry_field_float;
extern double entry_field_double;
extern void (*entry_field_callback)();
extern double entry_key_time;

// Draws the empty field that the caller has placed and sized.
void draw_entry_field();
// Feeds tmv_inkey to the open field.
void process_entry_key();
