// The keyboard ring, key codes and line entry.
#pragma once

#include <cstdint>

constexpr int32_t KEY_F1 = 267;

// The current key; 0 means none.
extern int32_t tmv_inkey;

void wait_key();
void poll_key();
void drain_keys();
void drain_wait_key();
int32_t normalise_key();
int32_t get_command_key();
int32_t wait_key_upper();
int32_t input_integer(int32_t column, int32_t line, int32_t width, int32_t min, int32_t max);
#include <atomic>
#include <cstdint>

// The entry field of a running mode: 0 none, 3 integer, 4 text, 5 float,
// 6 double; bit 7 set when finished. Written by the command thread,
// completed by the thread that serves the window's mouse commands.
extern std::atomic<int32_t> entry_field_kind;
using EntryFieldCallback = void (*)();
extern EntryFieldCallback entry_field_callback;
