// The keyboard ring, key codes and line entry.
#pragma once

#include <atomic>
#include <cstdint>

// The entry field of a running mode: 0 none, 3 integer, 4 text, 5 float,
// 6 double; bit 7 set when finished. Written by the command thread,
// completed by the thread that serves the window's mouse commands.
extern std::atomic<int32_t> entry_field_kind;
using EntryFieldCallback = void (*)();
extern EntryFieldCallback entry_field_callback;
