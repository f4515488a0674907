// Sending the data streams.
#pragma once

#include <atomic>

void run_net_send_thread();
// The user fields of the RAW packets back to "none"; once per input block.
void reset_raw_aux_fields();

// Seconds: the longest send of one block, and the longest wait for one of
// its datagram sends.
extern std::atomic<double> net_send_time_max;
extern std::atomic<double> net_wait_time_max;
