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
#include "io/rx_setup.h"
#include "io/sound_tests.h"
#include "io/tx_setup.h"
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

// The sound test threads.
std::atomic<int32_t> sound_test_command[3];
std::atomic<int32_t> sound_test_status[3] = {-1, -1, -1};
int start_sound_test_thread(int32_t* line, int32_t index) { return 1; }
void stop_sound_test_thread(int32_t index) {}
int32_t ask_mic_speed(int32_t* line, int32_t lowest, int32_t highest) { return lowest; }

// The RX and TX set-up screens.
void setup_rx_io() {}
int32_t rx_input_is_asio;
FILE* setup_log;
int32_t setup_log_open;
void setup_tx_io() {}

// Network settings.
void setup_network(int interactive) {}
NetworkParms network_parms;
char netsend_ip[NET_IP_BYTES];
char netrec_ip[NET_IP_BYTES];
int32_t read_par_network() { return 0; }
void read_ip_file(char* buffer, int32_t group, int32_t show_errors, const char* file_name) {}
void read_ip_files(int32_t show_errors) {}
void update_network_flag(int32_t entry_flags) {}
int32_t ask_ip_address(int32_t* line, int32_t send) { return 0; }

// The RX input description.
void show_device_line(const char* name, int32_t* line) {}
int32_t show_rx_input_setup(int32_t* line) { return 0; }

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
