// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include <cstdio>
#include <cstring>

#include "io/net_control.h"
#include "io/network.h"
#include "io/net_receive.h"
#include "io/net_send.h"
#include "io/portaudio.h"
#include "io/raw_recording.h"
#include "io/replay.h"
#include "io/rx_input.h"
#include "io/rx_input_name.h"
#include "io/rx_output.h"
#include "io/rx_setup.h"
#include "io/sound_streams.h"
#include "io/wav_files.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "wideband/block_completion.h"

void run_net_server_thread() { thread_body_idle(current_thread_number()); }
void run_net_receive_thread() { thread_body_idle(current_thread_number()); }
void run_net_fft1_thread() { thread_body_idle(current_thread_number()); }
void run_net_send_thread() { thread_body_idle(current_thread_number()); }
void run_raw_recording_thread() { thread_body_idle(current_thread_number()); }
void run_raw_replay_thread() { thread_body_idle(current_thread_number()); }
void run_rxad_thread() { thread_body_idle(current_thread_number()); }
// Follows the RX output's commands, paused on 4 and idle on 11 until the
// narrowband thread starts it again, until it is stopped.
void run_rxda_thread() {
  const int32_t me = THREAD_RXDA;
  thread_body_begin(me);
  while (!kill_all_flag) {
    const int32_t command = thread_command[me];
    if (command == THRCMD_RUN)
      thread_status[me] = THRSTAT_RUNNING;
    else if (command == THRCMD_PAUSE)
      thread_status[me] = THRSTAT_PAUSED;
    else if (command == THRCMD_IDLE)
      thread_status[me] = THRSTAT_IDLE;
    else
      break;
    sleep_us(3000);
  }
  thread_body_end(me);
}
void run_rxdb_thread() { thread_body_idle(current_thread_number()); }

void close_network() {}
void select_pa_speed(int32_t device, int32_t direction, int32_t* line, int32_t* rate) {}

void reset_raw_aux_fields() {}
void send_net_frequencies() { net_freq_report_ms = block_time_ms; }

// State of parts not written yet, defined here until their code is.
SndStream snd[4];
int32_t rxda_device_state = -1;
uint8_t wavein_close_pending[3];
int32_t portaudio_started;

int init_portaudio() { return 1; }
void terminate_portaudio() { portaudio_started = 0; }
int open_rxad(int probe) { return 0; }
void close_rxad() {}
void open_rxda() {}
void close_rxda() {}
void open_txad() {}
void close_txad() {}
void open_txda() {}
void close_txda() {}
int32_t rxda_buffers_not_queued() { return snd[RXDA].no_of_blocks; }
void setup_rx_io() {}

int32_t open_replay_file(int32_t selection) { return 1; }
void close_replay_file() {
  if (replay_file) std::fclose(replay_file);
  replay_file = nullptr;
}

void get_rx_input_name(char* text) {
  const char* name = ui.rx_ad_device_no == -1   ? "Not defined"
                     : ui.rx_ad_device_no == -2 ? "Hardware disabled"
                     : ui.rx_ad_device_no == -3 ? "NETWORK"
                                                : "Soundcard";
  std::snprintf(text, 80, "%s ", name);
}

void convert_raw_to_wav() {}
void setup_network(int interactive) {}

double replay_blocks_read;
std::atomic<double> net_send_time_max;
std::atomic<double> net_wait_time_max;
int32_t net_freq_report_ms;
std::atomic<int32_t> raw_recording_active;
int32_t rxda_write_pos;
int32_t rxda_read_pos;
int32_t rxda_buffer_size;
int32_t rxda_mask;
int32_t rxda_min_fill;
std::atomic<float> measured_da_speed{-1};
std::string alt_parfile_name;
int32_t replay_calibration_flags;
int32_t replay_repeat;
int32_t replay_wav_iq;
int32_t replay_wav_invert;
int32_t replay_freq_ppb;
int32_t replay_rate_ppb;
double replay_center_freq;

std::atomic<int32_t> replay_state{0};
FILE* replay_file;
std::string replay_file_name;
double replay_start_time;
int64_t replay_data_start;
int64_t replay_start_position;
double replay_start_block = -1;
double replay_end_block = -1;


std::string complete_file_name(const std::string& name, const char* extension,
                               const std::string& default_directory) {
  std::string path = name;
  size_t n = strlen(extension);
  if (path.size() <= 4 || path.compare(path.size() - n, n, extension) != 0) path += extension;
  if (path[0] != '/' && path.find(':') == std::string::npos) path = default_directory + path;
  return path;
}

void show_create_file_error(const std::string& path, int32_t line) {
  write_text(0, line, "Could not create file!!");
  write_text(0, line + 1, path.c_str());
  write_text(0, line + 4, "Press any key");
  drain_wait_key();
}

void start_raw_recording() {}
void stop_raw_recording() { raw_recording_active = 0; }
std::atomic<int32_t> audio_recording_active{0};
std::atomic<int32_t> audio_squelch_only{0};
void toggle_audio_recording(int32_t line) {}
std::atomic<int32_t> replay_paused{0};
int32_t audio_replay;
void init_network() {}
NetSocket net_sockets[NET_SOCKET_COUNT];
