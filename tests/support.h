// Shared helpers of the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/memalloc.h"

// Polls `condition` every millisecond; false when `limit_ms` passed first.
// Every test that waits on the program uses it, so a hang fails the test.
bool eventually(const std::function<bool()>& condition, int limit_ms = 5000);

// While a TmverrRecorder lives, tmverr records its codes instead of stopping.
std::vector<int32_t> recorded_errors();
struct TmverrRecorder {
  TmverrRecorder();
  ~TmverrRecorder();
};

// The clock's base set before any thread reads the clock, as start-up sets
// it, but once a process: a base set again runs the time back under the
// stamps an earlier test left, and a stamp "in the future" holds off what
// waits for it (the waterfall's next request, for one).
void start_clock();

// The replayed recording closed and the replay's settings back at their
// start values, so that a loop or a pause does not reach the next test.
void end_replay();

// Frees a block that memalloc laid out from `table` and puts the pointers
// of its arrays back to null, so that no later code takes them for arrays.
void free_memalloc_block(void*& block, MemallocEntry* table, int32_t slots);
template <int32_t N>
void free_memalloc_block(void*& block, MemallocEntry (&table)[N]) {
  free_memalloc_block(block, table, N);
}

// The input of a receive mode: its format bits (IQ_DATA, TWO_CHANNELS,
// ...), RF channels and rate; I/Q takes two A/D channels a RF channel.
void set_mode_input(int32_t input_mode, int32_t rf_channels, int32_t rate);
// ui back at its start with what the receive-mode tests share: that input,
// transfers of 30 to 300 blocks a second, output of one or two channels and
// the operator skill that shows every parameter.
void reset_mode_ui(int32_t input_mode, int32_t rf_channels, int32_t rate);
// genparm at the defaults of `mode`, with the input's rate and the check
// word of a sound record.
void use_mode_defaults(int32_t mode);

// A fresh empty directory under the test's working directory.
std::string make_scratch_dir(const std::string& name);
