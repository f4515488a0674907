// The control channel: thread Serv, the TCP server of a sending instance,
// and the client side that a receiving instance uses to talk to it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/screen_thread.h"
#include "graphs/wg_mouse.h"
#include "graphs/wide_graph.h"
#include "io/net_control.h"
#include "io/net_send.h"
#include "io/network.h"
#include "io/replay.h"
#include "io/sound_streams.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "wideband/block_completion.h"
#include "wideband/calibration_files.h"
#include "wideband/fft1_corrections.h"
#include "wideband/rx_buffers.h"
#include "frame/run_state.h"
#include "wideband/rx_sizing.h"

// Runs the TCP control channel beside the datagram streams. As a server, one thread polls the
// listener and its clients, gathers a client's bytes until a request is whole, answers with
// parameters or calibration data, and keeps a list of the frequencies users listen to, which
// update_net_markers turns into marks on the wide graph. As a client, it sends requests to another
// server and reads the replies. Both roles can run together, and a chained instance then passes
// its own users' frequencies on. Frequencies travel in thousandths of a hertz, except in
// NETMSG_SET_SERVER_FREQ, and lapse when not renewed for five seconds.
int32_t net_control_port = NET_CONTROL_PORT;
std::atomic<int32_t> net_freq_report_ms;
// Pixel columns of the users' marks on the wide graph; -1 is a free slot.
int32_t net_marker_x[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int32_t net_marker_drawn_x[32];
// Clients fill places 0 to net_client_count - 1 without gaps, and client i has its socket repeated
// in net_sockets at NET_LISTEN_SOCKET + 1 + i.
NetClient net_clients[NET_MAX_CLIENTS];
int32_t net_client_count;
// In thousandths of a hertz. The first negative entry ends the list, and net_freq_time holds the
// time of each entry at the same index.
int32_t net_freq_list[NET_FREQ_LIST_SIZE];
double net_freq_time[NET_FREQ_LIST_SIZE];
// Both server_start and the later times come from this clock, so replacing it while the server
// runs would upset the ages.
double (*net_server_clock)() = current_time;

namespace {

double server_start;
// One request at a time on the control client socket: the input,
// narrowband and mouse threads all report.
std::mutex client_write;
// Serv changes its clients under this lock; a chained instance's reports
// read their frequencies from other threads.
std::mutex clients_lock;

double server_seconds() { return net_server_clock() - server_start; }

void show_server_message(const char* text) {
  log_line(text);
  show_wg_message(text, 5);
}

int32_t list_length() {
  int32_t n = 0;
  while (n < NET_FREQ_LIST_SIZE && net_freq_list[n] >= 0) n++;
  return n;
}

int32_t list_entry_near(int32_t value) {
  const int32_t n = list_length();
  for (int32_t i = 0; i < n; i++)
    if (std::abs(int64_t{net_freq_list[i]} - value) <= 9999) return i;
  return -1;
}

// A listening frequency into the list: an entry within 9.999 Hz takes it,
// else it goes in at the end; a full list keeps what it holds.
void merge_frequency(int32_t value, double time) {
  if (value < 0) return;
  int32_t i = list_entry_near(value);
  if (i < 0) {
    i = list_length();
    if (i >= NET_FREQ_LIST_SIZE) return;
    // The new end mark goes in before the old one is overwritten, so the list has an end at each
    // moment.
    if (i + 1 < NET_FREQ_LIST_SIZE) net_freq_list[i + 1] = -1;
  }
  // The entry moves to the new value: 1000000 followed by 1005000 leaves one entry, 1005000.
  net_freq_list[i] = value;
  net_freq_time[i] = time;
}

// 0 when all bytes went out, else the error number.
int32_t send_all(int32_t socket, const void* data, int32_t count) { return net_send(socket, 0, data, count); }

void draw_client_box(int32_t index, uint8_t colour) {
  if (screen_buffer == nullptr) return;
  fill_box(5 * index, 0, 3, 3, colour);
  mark_screen_dirty();
}

void bump_screen(int32_t request) { screen_request[request].fetch_add(1); }

NetModeInfo mode_info(int32_t code) {
  NetModeInfo m{};
  const int32_t rf = ui.rx_rf_channels;
  switch (code) {
    case NETMSG_GET_RAW_INFO:
      m = {ui.rx_ad_speed, ui.rx_ad_channels, rf, ui.rx_input_mode, snd[RXAD].block_bytes, fft1_size, fft1_n,
           genparm[GENPARM_FIRST_FFT_WINDOW]};
      break;
    case NETMSG_GET_BASEB16_INFO: {
      const bool fm_am = rx_mode == MODE_FM || rx_mode == MODE_AM;
      const int32_t c = baseb_out_channels;
      m.rate = genparm[GENPARM_OUTPUT_SPEED];
      m.ad_channels = fm_am ? c : 2 * c;
      m.rf_channels = c;
      m.input_mode = (fm_am ? 0 : IQ_DATA) + (c == 2 ? TWO_CHANNELS : 0);
      m.block_bytes = net_baseb16_chunk;
      break;
    }
    case NETMSG_GET_BASEB24_INFO:
      m.rate = static_cast<int32_t>(std::lround(baseband_sampling_speed));
      m.ad_channels = 2 * rf;
      m.rf_channels = rf;
      m.input_mode = 0x25 + (rf == 2 ? TWO_CHANNELS : 0);
      m.block_bytes = net_baseb24_block_bytes;
      break;
    case NETMSG_GET_TIMF2_INFO:
      m.rate = ui.rx_ad_speed;
      m.ad_channels = 2 * rf;
      m.rf_channels = rf;
      m.input_mode = (timf2_is_float ? 5 : 4) + (rf == 2 ? TWO_CHANNELS : 0);
      m.block_bytes = snd[RXAD].block_bytes;
      break;
    default: break;
  }
  return m;
}

// The calibration transfers: byte 0 when none is in use, else byte 1 and
// the file's contents. 0, or the error that ends the server.
int32_t send_file_part(int32_t socket, FILE* file, int32_t bytes, int32_t memory_error) {
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(bytes));
  } catch (...) {
    return memory_error;
  }
  if (bytes > 0 && fread(data.data(), 1, data.size(), file) != data.size()) return 1062;
  yield_thread();
  return send_all(socket, data.data(), bytes);
}

int32_t send_filter_corr(int32_t socket) {
  const uint8_t none = 0, one = 1;
  if (filter_corr_file_points <= 0 || replay_state != 0) return send_all(socket, &none, 1);
  char name[80];
  make_filtercorr_filename(name);
  FILE* file = fopen(name, "rb");
  if (!file) return 1062;
  int32_t header[10];
  int32_t error = send_all(socket, &one, 1);
  if (error == 0 && fread(header, 4, 10, file) != 10) error = 1062;
  if (error == 0) {
    int32_t words[3] = {header[0], header[1], header[7]};
    const int32_t points = header[7] != 0 ? header[7] : header[1];
    // The limit keeps the byte counts within 32 bits: 2^24 points of two channels make 2^24 * 2 *
    // 2 * 4 = 2^28 bytes.
    if (points < 0 || points > (1 << 24)) error = 1062;
    if (error == 0) error = send_all(socket, words, sizeof words);
    if (error == 0) error = send_file_part(socket, file, points * 2 * ui.rx_rf_channels * 4, 1290);
    if (error == 0) error = send_file_part(socket, file, points * 4, 1290);
  }
  fclose(file);
  return error;
}

int32_t send_iq_corr(int32_t socket) {
  const uint8_t none = 0, one = 1;
  if (iq_corr_ram_state == 1 || replay_state != 0) return send_all(socket, &none, 1);
  char name[80];
  make_iqcorr_filename(name);
  FILE* file = fopen(name, "rb");
  if (!file) return 1062;
  int32_t header[10];
  int32_t error = send_all(socket, &one, 1);
  if (error == 0 && fread(header, 4, 10, file) != 10) error = 1062;
  const int32_t segments = header[0];
  if (error == 0 && (segments < 0 || segments > (1 << 20))) error = 1062;
  if (error == 0) error = send_all(socket, &segments, 4);
  if (error == 0) error = send_file_part(socket, file, segments * 2 * ui.rx_rf_channels * 16, 1291);
  fclose(file);
  return error;
}

// Takes whole hertz, unlike the list requests, and holds them within the mixer's range. The screen
// requests are raised before the wake, so the screen thread finds them.
void set_server_frequency(int32_t hz) {
  const float f = std::clamp(static_cast<float>(hz), mix1_lowest_freq, mix1_highest_freq);
  set_mix1_frequency(0, f);
  bump_screen(SCREQ_FREQ_READOUT);
  bump_screen(SCREQ_BG_FREQ_SCALE);
  if (genparm[GENPARM_ENABLE_SECOND_FFT] != 0) bump_screen(SCREQ_HG_BOXES);
  wake_screen_thread();
  narrowband_setup_count.fetch_add(1);
}

// Frequency and socket are dealt with first, while c still names this client: after the shift
// below, it names the next one. A caller must not go on using its own reference to this place.
void drop_client(int32_t index, const char* why) {
  if (why) {
    char text[80];
    snprintf(text, sizeof text, "NET CLIENT %d DROPPED: %s", index + 1, why);
    show_server_message(text);
  }
  NetClient& c = net_clients[index];
  if (c.freq >= 0) remove_net_user_freq(c.freq);
  close(c.socket);
  {
    std::lock_guard<std::mutex> hold(clients_lock);
    // Closes the gap: with three clients, dropping 0 moves 1 to 0 and 2 to 1. The last slot is
    // then cleared without a close, because its socket is either closed already or now one place
    // lower.
    for (int32_t i = index; i + 1 < net_client_count; i++) {
      net_clients[i] = net_clients[i + 1];
      net_sockets[NET_LISTEN_SOCKET + 1 + i] = net_sockets[NET_LISTEN_SOCKET + 2 + i];
    }
    net_client_count--;
  }
  net_sockets[NET_LISTEN_SOCKET + 1 + net_client_count] = NetSocket{-1, 0};
  draw_client_box(net_client_count, 0);
  // Called after the lock is released, since it takes clients_lock itself and one thread can't
  // lock a std::mutex twice.
  update_net_markers();
}

void accept_client() {
  const int32_t listener = net_sockets[NET_LISTEN_SOCKET].socket;
  const int32_t s = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
  if (s < 0) return;
  // A surplus connection is accepted and closed at once; left waiting, it would make poll report
  // the listener again and again.
  if (net_client_count >= NET_MAX_CLIENTS) {
    close(s);
    char text[80];
    snprintf(text, sizeof text, "NET CLIENT REFUSED: %d users already", NET_MAX_CLIENTS);
    show_server_message(text);
    return;
  }
  draw_client_box(net_client_count, 10);
  std::lock_guard<std::mutex> hold(clients_lock);
  NetClient& c = net_clients[net_client_count];
  c = NetClient{};
  c.socket = s;
  c.freq = -1;
  net_sockets[NET_LISTEN_SOCKET + 1 + net_client_count] = NetSocket{s, 1};
  net_client_count++;
}

int32_t read_int(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

// `wait` keeps the bytes for the next recv, `done` takes `consumed` bytes off the buffer, and the
// two others close the connection.
enum class Served { done, wait, drop_bad, drop_reply };

// One whole request at the head of the client's buffer; `wait` while it
// is not all there.
Served serve_request(int32_t index, int32_t& consumed, int32_t& passes) {
  NetClient& c = net_clients[index];
  if (c.fill < 8) return Served::wait;
  const int32_t code = read_int(c.buffer);
  const int32_t value = read_int(c.buffer + 4);
  consumed = 8;
  int32_t error = 0;
  switch (code) {
    case NETMSG_REMOVE_FREQ: remove_net_user_freq(value); break;
    case NETMSG_SET_FREQ:
      // Only a changed frequency is taken off the list; the same one sent again renews c.time and
      // so stays.
      if (c.freq >= 0 && c.freq != value) remove_net_user_freq(c.freq);
      {
        std::lock_guard<std::mutex> hold(clients_lock);
        c.freq = value;
        c.time = server_seconds();
      }
      update_net_markers();
      passes = 0;
      break;
    case NETMSG_FREQ_LIST: {
      // Checked before it is used as a size. The client's buffer must hold 8 + 4 *
      // NET_FREQ_LIST_MAX bytes, or a full list could never be complete.
      if (value < 1 || value > NET_FREQ_LIST_MAX) return Served::drop_bad;
      if (c.fill < 8 + 4 * value) return Served::wait;
      consumed = 8 + 4 * value;
      const double now = server_seconds();
      // Goes from the last entry down, so when two lie near each other the earlier one's value is
      // kept.
      for (int32_t i = value - 1; i >= 0; i--) merge_frequency(read_int(c.buffer + 8 + 4 * i), now);
      update_net_markers();
      passes = 0;
      break;
    }
    case NETMSG_GET_FILTER_CORR: error = send_filter_corr(c.socket); break;
    case NETMSG_GET_IQ_CORR: error = send_iq_corr(c.socket); break;
    case NETMSG_GET_PROC_INFO: {
      int32_t info[3] = {genparm[GENPARM_FIRST_FFT_WINDOW], genparm[GENPARM_FIRST_FFT_BANDWIDTH],
                         genparm[GENPARM_FIRST_FFT_VERSION]};
      error = send_all(c.socket, info, sizeof info);
      break;
    }
    case NETMSG_GET_RAW_INFO:
    case NETMSG_GET_BASEB16_INFO:
    case NETMSG_GET_BASEB24_INFO:
    case NETMSG_GET_TIMF2_INFO: {
      const NetModeInfo m = mode_info(code);
      error = send_all(c.socket, &m, sizeof m);
      break;
    }
    case NETMSG_SET_SERVER_FREQ: set_server_frequency(value); break;
    default: log_line("ILLEGAL NET MESSAGE"); break;
  }
  // Errors with this side's file or memory go to tmverr and are not held against the client; a
  // failed send costs it the connection.
  if (error == 1290 || error == 1291 || error == 1062) {
    tmverr(error);
    return Served::done;
  }
  return error != 0 ? Served::drop_reply : Served::done;
}

// What has arrived from a client, and every whole request in it; false
// when the client is gone or was dropped.
bool serve_client(int32_t index, int32_t& passes) {
  NetClient& c = net_clients[index];
  // There is room here, because what the loop below leaves in the buffer is less than one request.
  // With a full buffer recv would be asked for 0 bytes, and its 0 would look like a closed
  // connection.
  const ssize_t got = recv(c.socket, c.buffer + c.fill, sizeof c.buffer - c.fill, MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    drop_client(index, nullptr);
    return false;
  }
  if (got > 0) c.fill += static_cast<int32_t>(got);
  for (;;) {
    int32_t consumed = 0;
    const Served s = serve_request(index, consumed, passes);
    if (s == Served::wait) return true;
    if (s == Served::drop_bad) {
      drop_client(index, "bad frequency list");
      return false;
    }
    if (s == Served::drop_reply) {
      drop_client(index, "reply failed");
      return false;
    }
    if (kill_all_flag) return false;
    // Requests can arrive several at once or in pieces; the rest moves to the front, where the
    // next one is looked for. The ranges can overlap, hence memmove.
    memmove(c.buffer, c.buffer + consumed, c.fill - consumed);
    c.fill -= consumed;
  }
}

}  // namespace

int32_t open_net_listener() {
  const NetworkParms& p = network_parms;
  const int32_t sum = p.send_raw + p.send_fft1 + p.send_fft2 + p.send_timf2 + p.send_baseb16 + p.send_baseb24;
  const int32_t s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 1249;
  // Recorded before the later steps that can fail, so after their error returns close_network
  // still finds it.
  net_sockets[NET_LISTEN_SOCKET] = NetSocket{s, 1};
  int size = 8192, on = 1;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // A listener of the mode before may still be closing.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if ((ui.network_flag & NET_SEND_MASK) != sum) return 1252;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  int32_t port = net_control_port;
  // A failed bind moves on to the next port, so the server may end up above net_control_port;
  // net_listen_port says where.
  for (;; port++) {
    if (port >= net_control_port + NET_CONTROL_PORTS) return 1275;
    at.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) break;
  }
  if (listen(s, 5) != 0) return 1276;
  net_listen_port = port;
  return 0;
}
int32_t net_listen_port;

// Forgets the clients without closing their sockets, so it is for a time when none is connected.
void reset_net_server() {
  net_client_count = 0;
  net_freq_report_ms = 0;
  std::fill(net_freq_list, net_freq_list + NET_FREQ_LIST_SIZE, -1);
  std::fill(net_marker_x, net_marker_x + 32, -1);
  std::fill(net_marker_drawn_x, net_marker_drawn_x + 32, -1);
}

void run_net_server_thread() {
  server_start = net_server_clock();
  thread_body_begin(THREAD_SERV);
  int32_t passes = 0;
  while (thread_body_running(THREAD_SERV)) {
    // With no traffic six passes take 6 * 300 ms = 1.8 s, which is how often lapsed users are then
    // looked for. Requests that update the marks themselves start the count again.
    if (++passes >= 6) {
      passes = 0;
      update_net_markers();
    }
    pollfd set[1 + NET_MAX_CLIENTS];
    set[0] = {net_sockets[NET_LISTEN_SOCKET].socket, POLLIN, 0};
    for (int32_t i = 0; i < net_client_count; i++) set[1 + i] = {net_clients[i].socket, POLLIN, 0};
    const int32_t clients = net_client_count;
    if (poll(set, 1 + clients, 300) <= 0) continue;
    // Clients from the last one down, so that a dropped one moves no
    // client still to be served.
    for (int32_t i = clients - 1; i >= 0 && !kill_all_flag; i--)
      if (set[1 + i].revents != 0) serve_client(i, passes);
    // Comes last, so that a place freed by a drop in this pass can be taken at once.
    if (set[0].revents & POLLIN) accept_client();
  }
  for (int32_t i = 0; i < net_client_count; i++) {
    close(net_clients[i].socket);
    net_sockets[NET_LISTEN_SOCKET + 1 + i] = NetSocket{-1, 0};
  }
  net_client_count = 0;
  thread_body_end(THREAD_SERV);
}

void remove_net_user_freq(int32_t value) {
  const int32_t i = list_entry_near(value);
  if (i >= 0) {
    const int32_t n = list_length();
    // The end mark moves down too: {a, b, -1} without a becomes {b, -1}. A full list has no mark
    // to move, so -1 is put in.
    for (int32_t k = i; k < n; k++) {
      net_freq_list[k] = k + 1 < NET_FREQ_LIST_SIZE ? net_freq_list[k + 1] : -1;
      net_freq_time[k] = k + 1 < NET_FREQ_LIST_SIZE ? net_freq_time[k + 1] : 0;
    }
  }
  if ((ui.network_flag & NET_RECEIVE_MASK) != 0 && net_sockets[NET_CLIENT_SOCKET].socket >= 0) {
    const NetRequest r{NETMSG_REMOVE_FREQ, value};
    std::lock_guard<std::mutex> hold(client_write);
    if (int32_t e = send_all(net_sockets[NET_CLIENT_SOCKET].socket, &r, sizeof r)) tmverr(e);
  }
}

void update_net_markers() {
  const double now = server_seconds();
  {
    std::lock_guard<std::mutex> hold(clients_lock);
    // A silent client stays connected; only its frequency lapses, until it sends one again.
    for (int32_t i = 0; i < net_client_count; i++)
      if (net_clients[i].freq >= 0 && now - net_clients[i].time > 5) net_clients[i].freq = -1;
  }
  int32_t kept = 0;
  const int32_t n = list_length();
  for (int32_t i = 0; i < n; i++) {
    if (now - net_freq_time[i] > 5) continue;
    net_freq_list[kept] = net_freq_list[i];
    net_freq_time[kept] = net_freq_time[i];
    kept++;
  }
  if (kept < NET_FREQ_LIST_SIZE) net_freq_list[kept] = -1;
  // Merged with the time of the client's last report and not with `now`, so that merging doesn't
  // keep an entry alive.
  for (int32_t i = 0; i < net_client_count; i++) merge_frequency(net_clients[i].freq, net_clients[i].time);
  int32_t xs[NET_FREQ_LIST_SIZE];
  int32_t count = 0;
  for (int32_t i = 0; i < list_length(); i++) {
    // Adding 0.5 rounds: with the graph starting at pixel 10 and 1000 Hz, and 5 Hz a pixel,
    // 1012000 gives 10 + 2.4 + 0.5 = 12.9, so column 12.
    const double x = wg_first_px + (net_freq_list[i] * 0.001 - wg_first_hz) / wg_hz_per_px + 0.5;
    if (!(x > wg_first_px && x < wg_last_px)) continue;
    const auto column = static_cast<int32_t>(x);
    bool own = false;
    for (int32_t c = 0; c < genparm[GENPARM_MIX1_CHANNELS] && c < MIX1_CHANNELS_MAX; c++)
      if (mix1_channel_marker[c] == column) own = true;
    if (!own) xs[count++] = column;
  }
  // The slots change only when no spectrum request is pending. If the thread is told to stop
  // meanwhile, it leaves with the old marks in place.
  while (screen_request[SCREQ_WG_SPECTRUM] != screen_done[SCREQ_WG_SPECTRUM]) {
    if (kill_all_flag || thread_command[THREAD_SERV] != THRCMD_RUN) return;
    sleep_us(10000);
  }
  // Columns still wanted keep their slot, the others are freed, and then new ones fill what is
  // free. Two users on one column share a slot, and with all 32 in use a new column gets none.
  for (int32_t& m : net_marker_x)
    if (m >= 0 && std::find(xs, xs + count, m) == xs + count) m = -1;
  for (int32_t k = 0; k < count; k++) {
    if (std::find(net_marker_x, net_marker_x + 32, xs[k]) != net_marker_x + 32) continue;
    int32_t* free = std::find(net_marker_x, net_marker_x + 32, -1);
    if (free != net_marker_x + 32) *free = xs[k];
  }
  bump_screen(SCREQ_WG_SPECTRUM);
  wake_screen_thread();
}

// Returns 0 when all is out, but also when kill_all_flag is set, so 0 alone doesn't prove that the
// bytes went. The second parameter is not used.
int32_t net_send(int32_t socket, int32_t, const void* data, int32_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    if (kill_all_flag) return 0;
    yield_thread();
    pollfd w{socket, POLLOUT, 0};
    if (poll(&w, 1, 10) <= 0) continue;
    if (w.revents & (POLLERR | POLLHUP | POLLNVAL)) return 1101;
    // Avoids a small last piece: 5000 bytes go as 1500, 1500, 1000 and 1000, not with 500 at the
    // end.
    const int32_t part = count <= 1500 ? count : count < 3000 ? count / 2 : 1500;
    const ssize_t sent = send(socket, p, part, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent == 0) return 1264;
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      char text[40];
      snprintf(text, sizeof text, "\nerror code=%d", errno);
      log_line(text);
      return 1101;
    }
    p += sent;
    count -= static_cast<int32_t>(sent);
  }
  return 0;
}

// Fills all `count` bytes or fails. It holds up the calling thread, so it serves screen and
// keyboard itself while it waits; the number shown counts turns of about 10 ms.
bool net_recv(void* buffer, int32_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  const int32_t socket = net_sockets[NET_CLIENT_SOCKET].socket;
  int32_t idle = 0;
  while (count > 0) {
    if (kill_all_flag) return false;
    const ssize_t got = recv(socket, p, count, MSG_DONTWAIT);
    if (got > 0) {
      p += got;
      count -= static_cast<int32_t>(got);
      continue;
    }
    if (got == 0) {
      tmverr(1273);
      return false;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      tmverr(1274);
      return false;
    }
    if (idle % 5 == 0) write_textf(5, 8, "WAITING FOR NETWORK %d   ", idle);
    idle++;
    sleep_us(10000);
    refresh_screen();
    poll_key();
    normalise_key();
  }
  return true;
}

// Sends only; a reply is fetched with net_recv, which takes no lock. The client socket must
// already be open.
bool net_request(int32_t code, int32_t value) {
  const NetRequest r{code, value};
  std::lock_guard<std::mutex> hold(client_write);
  if (int32_t e = send_all(net_sockets[NET_CLIENT_SOCKET].socket, &r, sizeof r)) {
    tmverr(e);
    return false;
  }
  return true;
}

void send_net_frequencies() {
  const int32_t socket = net_sockets[NET_CLIENT_SOCKET].socket;
  net_freq_report_ms = block_time_ms.load();
  if (socket < 0) return;
  const float f = mix1_channel_freq[0];
  // 1234.5 Hz goes out as 1234500. A negative frequency goes as -1, which leaves this client with
  // no frequency at the server.
  const int32_t value = f < 0 ? -1 : static_cast<int32_t>(f * 1000.0);
  if (!net_request(NETMSG_SET_FREQ, value)) return;
  // A chained instance passes its own users on, at most the 15 that one
  // list holds.
  int32_t list[2 + NET_FREQ_LIST_MAX];
  int32_t n = 0;
  {
    std::lock_guard<std::mutex> hold(clients_lock);
    for (int32_t i = 0; i < net_client_count && n < NET_FREQ_LIST_MAX; i++)
      if (net_clients[i].freq >= 0) list[2 + n++] = net_clients[i].freq;
  }
  if (n == 0) return;
  list[0] = NETMSG_FREQ_LIST;
  list[1] = n;
  std::lock_guard<std::mutex> hold(client_write);
  // Code, count and n values: 3 users make 4 * (2 + 3) = 20 bytes, the 8 + 4 * value that
  // serve_request waits for.
  if (int32_t e = send_all(socket, list, 4 * (2 + n))) tmverr(e);
}
