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

// The receive format in the high half of `ui.network_flag`.
constexpr int32_t NET_RECEIVE_MASK = static_cast<int32_t>(0xFFFF0000u);
constexpr int32_t NET_RECEIVE_FFT1 = 0x80000;
constexpr int32_t NET_RECEIVE_TIMF2 = 0x400000;
// The send bits in the low half, and the FFT1 stream among them.
constexpr int32_t NET_SEND_MASK = 0xFFFF;
constexpr int32_t NET_SEND_FFT1 = 0x08;

// Closes every open socket when any network stream is enabled.
void close_network();

// 0 reads and checks par_network, keeping in `ui.network_flag` only the
// streams it enables; 1 runs the network set-up screen first.
void setup_network(int interactive);
