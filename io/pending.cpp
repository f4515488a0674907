// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "io/net_control.h"
#include "io/network.h"
#include "io/net_receive.h"
#include "io/net_send.h"
#include "io/raw_recording.h"
#include "io/replay.h"
#include "io/rx_input.h"
#include "io/rx_output.h"
#include "frame/threads.h"

void run_net_server_thread() { thread_body_idle(current_thread_number()); }
void run_net_receive_thread() { thread_body_idle(current_thread_number()); }
void run_net_fft1_thread() { thread_body_idle(current_thread_number()); }
void run_net_send_thread() { thread_body_idle(current_thread_number()); }
void run_raw_recording_thread() { thread_body_idle(current_thread_number()); }
void run_raw_replay_thread() { thread_body_idle(current_thread_number()); }
void run_rxad_thread() { thread_body_idle(current_thread_number()); }
void run_rxda_thread() { thread_body_idle(current_thread_number()); }
void run_rxdb_thread() { thread_body_idle(current_thread_number()); }

void close_network() {}

std::string alt_parfile_name;
