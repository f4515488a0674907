// The network control channel.
#pragma once

#include <cstdint>

void run_net_server_thread();
// A receiving instance reports its listening frequencies to the sender.
void send_net_frequencies();
// Time stamp (ms of the day) of the last frequency report.
extern int32_t net_freq_report_ms;

// Wide-graph columns of the users' listening frequencies (-1 free), and the
// columns as the wide graph drew them.
extern int32_t net_marker_x[32];
extern int32_t net_marker_drawn_x[32];
