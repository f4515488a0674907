// Network input.
#pragma once

#include <cstdint>
#include <cstring>

void run_net_receive_thread();
void run_net_fft1_thread();

// 1 when the input supplied the centre frequency.
extern int32_t freq_from_input;

struct NetPacket;
// Lost-packet events since the network start.
extern int32_t net_error_count;
void count_net_error();
// The next datagram of the right length and a sound header into `packet`;
// false when the stop of everything, or of `thread` (-1 none), came first.
bool receive_net_packet(NetPacket& packet, int32_t thread);
// The first packet of the network start.
extern NetPacket net_first_packet;

// A 24-bit payload value into the upper three bytes of a 32-bit sample.
inline void net24_to_sample(const uint8_t* from, uint8_t* to) {
  to[0] = 0;
  std::memcpy(to + 1, from, 3);
}

// Reads the mode's parameters once the sender's input is known; app/
// installs it.
extern void (*net_read_mode_parameters)();
