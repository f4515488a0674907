// Shared helpers of the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Polls `condition` every millisecond; false when `limit_ms` passed first.
// Every test that waits on the program uses it, so a hang fails the test.
bool eventually(const std::function<bool()>& condition, int limit_ms = 5000);

// While a TmverrRecorder lives, tmverr records its codes instead of stopping.
std::vector<int32_t> recorded_errors();
struct TmverrRecorder {
  TmverrRecorder();
  ~TmverrRecorder();
};

// A fresh empty directory under the test's working directory.
std::string make_scratch_dir(const std::string& name);
