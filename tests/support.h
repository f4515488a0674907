// Shared helpers of the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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
// Tags of threads in the order the threads were made, from their Linux
// thread ids: ids are handed out in increasing order, but wrap at the
// system's pid_max, which a long test run reaches.
std::vector<std::string> tags_in_creation_order(std::vector<std::pair<long, std::string>> made);

// The same, named after the running test, so that fixtures whose tests run
// side by side keep apart.
std::string make_test_scratch_dir();
// The running test's name without its suite, '/' made '_': a short tag for
// the scratch of a fixture whose tests run side by side.
std::string running_test_name();

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::string& path);
std::vector<uint8_t> read_file_bytes(const std::string& path);
// The file made anew with `bytes`; a file that cannot be written fails the
// test.
void write_file(const std::string& path, const std::string& bytes);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// A raw recording of one RF channel of 16-bit I/Q samples (I before Q) at
// `rate`, centred on `centre_mhz`; a file that cannot be written fails the
// test.
void write_iq_recording(const std::string& path, const std::vector<int16_t>& iq, int32_t rate, double centre_mhz);

// The folder of the golden pictures of the graph tests.
std::string golden_dir();
// The golden picture at `path` for the picture `now`: its bytes to compare
// with, or none after a failure. With TAMREL_UPDATE_GOLDEN set the file is
// written with `now` instead and the test fails with "written, not
// compared", so that a run that writes the pictures never passes; a missing
// file fails as well.
std::optional<std::string> golden_picture(const std::string& path, const std::string& now);
