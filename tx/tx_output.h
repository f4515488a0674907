// The TX output thread and CW keying.
#pragma once

#include <atomic>
#include <cstdint>

void run_txda_thread();
// 1 while the key is down and the TX output is on.
extern std::atomic<int32_t> tx_keyed;
