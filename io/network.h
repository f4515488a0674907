// Network data streams and the socket table.
#pragma once

#include <cstdint>

// Each stream's port offset from the base port.
enum NetFormat : int32_t {
  RAW16 = 0,
  RAW18 = 1,
  RAW24 = 2,
  FFT1 = 3,
  TIMF2 = 4,
  FFT2 = 5,
  BASEBAND16 = 6,
  BASEBAND24 = 7,
};


// Closes every open socket when any network stream is enabled.
void close_network();

// 0 reads and checks par_network, keeping in `ui.network_flag` only the
// streams it enables; 1 runs the network set-up screen first.
void setup_network(int interactive);

// The network start of a receive mode with any stream enabled: opens the
// sockets and, for a receive format, sizes and allocates the receive chain.
void init_network();

// The socket table: 0..7 the send sockets of the streams, 8 the data
// receive socket, 9 the control client, 10 the control listener, then the
// accepted control connections; {-1, 0} is a free entry.
struct NetSocket {
  int32_t socket;
  int32_t in_use;
};
constexpr int32_t NET_SOCKET_COUNT = 27;
constexpr int32_t NET_RECEIVE_SOCKET = 8;
extern NetSocket net_sockets[NET_SOCKET_COUNT];
