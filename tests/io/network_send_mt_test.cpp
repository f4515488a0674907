// Thread Send while the input completes blocks and the RX output fills the
// BASEBAND16 ring on threads of their own: both streams leave whole and in
// order.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "frame/events.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/net_send.h"
#include "io/network.h"
#include "io/sound_streams.h"
#include "support.h"
#include "wideband/block_completion.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

constexpr int32_t BLOCK = 1024;
constexpr int32_t BLOCKS = 400;
constexpr int32_t CHUNK = 2048;

// A UDP socket on the loopback with room for every packet of the run.
int bound_receiver(sockaddr_in& at) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  at = sockaddr_in{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = 1 << 22;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  socklen_t length = sizeof at;
  if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// The payload bytes of the stream's packets in arrival order, once no packet
// came for a while; false when one was out of order.
bool payloads(int s, std::vector<uint8_t>& bytes) {
  NetPacket p;
  uint16_t previous = 0;
  for (;;) {
    pollfd r{s, POLLIN, 0};
    if (poll(&r, 1, 1000) <= 0) return true;
    if (recv(s, &p, sizeof p, 0) != NET_PACKET_BYTES) return false;
    if (p.header.packet_no != static_cast<uint16_t>(previous + 1)) return false;
    previous = p.header.packet_no;
    bytes.insert(bytes.end(), p.payload, p.payload + NET_PAYLOAD_BYTES);
  }
}

TEST(NetSendThreads, RawAndBasebandStreamsLeaveWholeWhileTheirWritersRun) {
  start_clock();
  create_mode_events();
  sockaddr_in raw_at, baseband_at;
  const int raw = bound_receiver(raw_at), baseband = bound_receiver(baseband_at);
  ASSERT_GE(raw, 0);
  ASSERT_GE(baseband, 0);
  reset_net_streams();
  for (auto [format, at] : {std::pair{RAW16, raw_at}, std::pair{BASEBAND16, baseband_at}}) {
    net_sockets[net_send_slot(format)] = NetSocket{static_cast<int32_t>(socket(AF_INET, SOCK_DGRAM, 0)), 1};
    net_streams[format].address = at.sin_addr.s_addr;
    net_streams[format].port = ntohs(at.sin_port);
  }
  ui.network_flag = (1 << RAW16) | (1 << BASEBAND16);
  ui.rx_input_mode = IQ_DATA;
  snd[RXAD].block_bytes = BLOCK;
  snd[RXAD].interrupt_rate = 100;
  // Room for the whole run: the input never laps the sender.
  std::vector<uint8_t> timf1(512 * BLOCK);
  timf1_buf = timf1.data();
  timf1_mask = static_cast<int32_t>(timf1.size()) - 1;
  timf1_wr = 0;
  std::vector<uint8_t> ring(16 * CHUNK);
  net_baseb16_ring = ring.data();
  net_baseb16_size = static_cast<int32_t>(ring.size());
  net_baseb16_chunk = CHUNK;
  net_baseb16_wr = 0;
  net_baseb16_rd = 0;
  start_thread(THREAD_SEND);

  // The RX output: counting bytes into the ring while it has room, as the
  // output stage writes its frames.
  std::atomic<bool> playing{true};
  std::thread output([&] {
    uint8_t next = 0;
    while (playing) {
      const int32_t wr = net_baseb16_wr.load(std::memory_order_relaxed);
      const int32_t free = (net_baseb16_rd.load(std::memory_order_acquire) - wr - 1 + net_baseb16_size) &
                           (net_baseb16_size - 1);
      if (free < 4) {
        std::this_thread::yield();
        continue;
      }
      for (int32_t i = 0; i < 4; i++) net_baseb16_ring[(wr + i) & (net_baseb16_size - 1)] = next++;
      net_baseb16_wr.store((wr + 4) & (net_baseb16_size - 1), std::memory_order_release);
    }
  });
  // The input: blocks of counting 16-bit values, completed one by one.
  uint16_t value = 0;
  for (int32_t b = 0; b < BLOCKS; b++) {
    const int32_t wr = timf1_wr;
    for (int32_t i = 0; i < BLOCK; i += 2, value++) memcpy(timf1.data() + wr + i, &value, 2);
    timf1_wr = (wr + BLOCK) & timf1_mask;
    set_event(EVENT_NET_SEND);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::vector<uint8_t> raw_bytes, baseband_bytes;
  EXPECT_TRUE(payloads(raw, raw_bytes)) << "a RAW16 packet out of order";
  playing = false;
  output.join();
  stop_thread(THREAD_SEND);
  EXPECT_TRUE(payloads(baseband, baseband_bytes)) << "a BASEBAND16 packet out of order";

  // The sender starts with the block after those completed before it ran.
  ASSERT_FALSE(raw_bytes.empty());
  uint16_t first;
  memcpy(&first, raw_bytes.data(), 2);
  ASSERT_EQ(first % (BLOCK / 2), 0) << "the first packet starts inside a block";
  for (size_t i = 0; i + 1 < raw_bytes.size(); i += 2) {
    uint16_t v;
    memcpy(&v, raw_bytes.data() + i, 2);
    ASSERT_EQ(v, static_cast<uint16_t>(first + i / 2)) << "RAW16 byte " << i;
  }
  const size_t sent = static_cast<size_t>(BLOCKS - first / (BLOCK / 2)) * BLOCK;
  EXPECT_GE(raw_bytes.size(), sent - NET_PAYLOAD_BYTES) << net_write_errors << " write errors";
  ASSERT_GT(baseband_bytes.size(), 0u);
  for (size_t i = 0; i < baseband_bytes.size(); i++)
    ASSERT_EQ(baseband_bytes[i], static_cast<uint8_t>(i)) << "BASEBAND16 byte " << i;
  EXPECT_EQ(net_write_errors, 0);

  for (int32_t format : {RAW16, BASEBAND16}) {
    close(net_sockets[net_send_slot(format)].socket);
    net_sockets[net_send_slot(format)] = NetSocket{-1, 0};
  }
  close(raw);
  close(baseband);
  net_baseb16_ring = nullptr;
  net_baseb16_size = 0;
  timf1_buf = nullptr;
  ui.network_flag = 0;
  close_mode_events();
}

}  // namespace
