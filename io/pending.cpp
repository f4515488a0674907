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
#include "io/rx_input_name.h"
#include "io/sound_streams.h"
#include "io/wav_files.h"
#include "frame/ui_params.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/threads.h"
#include "wideband/block_completion.h"

void run_net_server_thread() { thread_body_idle(current_thread_number()); }
void run_net_receive_thread() { thread_body_idle(current_thread_number()); }
void run_net_fft1_thread() { thread_body_idle(current_thread_number()); }
void run_net_send_thread() { thread_body_idle(current_thread_number()); }

void close_network() {}

void reset_raw_aux_fields() {}
void send_net_frequencies() { net_freq_report_ms = block_time_ms; }

// State of parts not written yet, defined here until their code is.
std::atomic<double> net_send_time_max;
std::atomic<double> net_wait_time_max;
int32_t net_freq_report_ms;
int32_t freq_from_input;
int32_t replay_wav_iq;
int32_t replay_wav_invert;
int32_t replay_freq_ppb;
int32_t replay_rate_ppb;

uint8_t* net_baseb16_ring;
int32_t net_baseb16_size;
std::atomic<int32_t> net_baseb16_wr;
std::atomic<int32_t> net_baseb16_rd;
int32_t net_baseb24_header[5];
int32_t net_baseb24_block_bytes;
int32_t net_baseb24_ring_bytes;
int32_t net_baseb24_mask;
uint8_t* net_baseb24_ring;
std::atomic<int32_t> net_baseb24_wr;
std::atomic<int32_t> net_baseb24_rd;
int32_t net_marker_x[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int32_t net_marker_drawn_x[32];
int32_t audio_replay;
void init_network() {}
NetSocket net_sockets[NET_SOCKET_COUNT];
