// Sending the data streams.
#pragma once

void run_net_send_thread();

// The longest send of one block and the longest datagram completion, s.
extern double net_send_time_max;
extern double net_sendto_time_max;
