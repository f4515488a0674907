// Raw recordings.
#pragma once

#include <atomic>
#include <cstdint>

void run_raw_recording_thread();
// 1 while a raw recording runs.
extern std::atomic<int32_t> raw_recording_active;
