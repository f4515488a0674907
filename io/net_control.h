// The network control channel.
#pragma once

#include <atomic>
#include <cstdint>

void run_net_server_thread();
// A receiving instance reports its listening frequencies to the sender.
void send_net_frequencies();
// Time stamp (ms of the day) of the last frequency report.
extern std::atomic<int32_t> net_freq_report_ms;

// Wide-graph columns of the users' listening frequencies (-1 free), and the
// columns as the wide graph drew them.
extern int32_t net_marker_x[32];
extern int32_t net_marker_drawn_x[32];

// The server's users: socket, the bytes of a request not yet whole, the
// reported listening frequency (x 1000, -1 none) and when it came.
constexpr int32_t NET_FREQ_LIST_MAX = 15;
struct NetClient {
  int32_t socket;
  uint8_t buffer[8 + 4 * NET_FREQ_LIST_MAX];
  int32_t fill;
  int32_t freq;
  double time;
};
extern NetClient net_clients[16];
extern int32_t net_client_count;
// The users' listening frequencies (x 1000), ended by the first negative
// entry, and the time of each one's last report.
constexpr int32_t NET_FREQ_LIST_SIZE = 32;
extern int32_t net_freq_list[NET_FREQ_LIST_SIZE];
extern double net_freq_time[NET_FREQ_LIST_SIZE];
// The clock of the users' reports (tests put their own).
extern double (*net_server_clock)();

// The control listener of a sending instance; 0, or the error number.
int32_t open_net_listener();
// The port it listens on.
extern int32_t net_listen_port;
// No users, no frequencies, no markers.
void reset_net_server();
void remove_net_user_freq(int32_t value);
void update_net_markers();
// All bytes out on a TCP socket; 0, or the error number (1101, 1264).
int32_t net_send(int32_t socket, int32_t unused, const void* data, int32_t count);
// Exactly `count` bytes from the control client socket; false after a
// fatal error.
bool net_recv(void* buffer, int32_t count);
// One request to the sender; false after a fatal error.
bool net_request(int32_t code, int32_t value);
