// Network input.
#pragma once

#include <cstdint>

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
