// Thread Rxrn against a test peer on the loopback: good packets land in
// place, bad datagrams are counted and dropped, gaps become zeros.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "frame/events.h"
#include "frame/par_files.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/net_control.h"
#include "io/net_receive.h"
#include "io/network.h"
#include "io/raw18.h"
#include "io/sound_streams.h"
#include "narrowband/mix1.h"
#include "network_loopback.h"
#include "support.h"
#include "wideband/block_completion.h"
#include "wideband/fft1_transform.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

namespace {

constexpr int32_t BLOCK = 4096;
constexpr int32_t BLOCKS = 4;

// Packet `k` of a stream of values that count from 1 (`width` payload
// bytes each; 3 for the 24-bit formats, whose samples take 4 bytes in the
// block), its header changed by `edit`.
using Bytes = std::vector<uint8_t>;
using HeaderEdit = void (*)(NetPacketHeader&);
Bytes packet(int32_t k, HeaderEdit edit = nullptr, int32_t width = 2) {
  NetPacket p{};
  const int32_t per_packet = NET_PAYLOAD_BYTES / width;
  p.header.centre_mhz = 7.05;
  p.header.direction = 1;
  p.header.packet_no = static_cast<uint16_t>(65530 + k);
  p.header.block_offset = (k * per_packet * (width == 3 ? 4 : 2)) % BLOCK;
  for (int32_t i = 0; i < per_packet; i++) {
    const int32_t v = k * per_packet + i + 1;
    memcpy(p.payload + width * i, &v, width);
  }
  if (edit) edit(p.header);
  Bytes bytes(NET_PACKET_BYTES);
  memcpy(bytes.data(), &p, NET_PACKET_BYTES);
  return bytes;
}

class NetReceive : public ::testing::Test {
 protected:
  void SetUp() override {
    start_clock();
    create_mode_events();
    ring_.assign(64 * BLOCK, 0xAA);
    timf1_buf = ring_.data();
    timf1_bytes = static_cast<int32_t>(ring_.size());
    timf1_mask = timf1_bytes - 1;
    timf1_wake_bytes = BLOCK;
    timf1_wr = 0;
    timf1_ready = 0;
    timf1_block_count = 0;
    fft1_bytes = 4 * BLOCK;
    pack_.assign(BLOCK, 0);
    net_pack_buf = pack_.data();
    snd[RXAD].block_bytes = BLOCK;
    snd[RXAD].framesize = 4;
    snd[RXAD].block_frames = BLOCK / 4;
    snd[RXAD].interrupt_rate = 100;
    fg_par.center_freq = 7.05;
    fg_par.direction = 1;
    fft1_direction = 1;
    net_error_count = 0;
    receiver_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t length = sizeof to_;
    getsockname(receiver_, reinterpret_cast<sockaddr*>(&to_), &length);
    net_sockets[NET_RECEIVE_SOCKET] = NetSocket{receiver_, 1};
    peer_ = socket(AF_INET, SOCK_DGRAM, 0);
  }
  void TearDown() override {
    if (thread_command[THREAD_RXRN] != THRCMD_NONE) stop_thread(THREAD_RXRN);
    close(peer_);
    timf1_buf = nullptr;
    net_pack_buf = nullptr;
    ui.network_flag = 0;
    close_mode_events();
  }
  void start(int32_t format) {
    ui.network_flag = format;
    start_thread(THREAD_RXRN);
  }
  void send(const std::vector<uint8_t>& bytes) {
    sendto(peer_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_);
  }
  // Blocks complete: the 16-bit values of the first BLOCKS blocks.
  std::vector<int16_t> values() {
    EXPECT_TRUE(eventually([] { return timf1_block_count >= BLOCKS; }));
    std::vector<int16_t> v(BLOCKS * BLOCK / 2);
    memcpy(v.data(), ring_.data(), v.size() * 2);
    return v;
  }
  // The values of the stream with the packets `lost` as zeros.
  static std::vector<int16_t> expected(const std::vector<int32_t>& lost) {
    std::vector<int16_t> v(BLOCKS * BLOCK / 2);
    for (size_t i = 0; i < v.size(); i++) {
      const auto k = static_cast<int32_t>(i / 696);
      v[i] = std::find(lost.begin(), lost.end(), k) != lost.end() ? 0 : static_cast<int16_t>(i + 1);
    }
    return v;
  }

  TmverrRecorder recorder_;
  std::vector<uint8_t> ring_, pack_;
  int receiver_ = -1, peer_ = -1;
  sockaddr_in to_{};
};

Bytes bytes_of(size_t n) { return Bytes(n, 0x55); }

struct BadInput {
  const char* name;
  std::vector<Bytes> datagrams;
  std::vector<int32_t> lost;
  int32_t errors;
};

// Packets 0 to 13 with `changed` in place of packet 3.
std::vector<Bytes> stream_with(std::vector<Bytes> changed, std::vector<int32_t> order = {}) {
  std::vector<Bytes> d;
  if (order.empty())
    for (int32_t k = 0; k < 14; k++) order.push_back(k);
  for (int32_t k : order) {
    if (k != 3) {
      d.push_back(packet(k));
      continue;
    }
    for (Bytes& c : changed) d.push_back(c);
  }
  return d;
}

void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

class BadDatagrams : public NetReceive, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadDatagrams, AreCountedAndDroppedWhileGoodPacketsLandInPlace) {
  start(NET_RECEIVE_RAW16);
  for (const Bytes& d : GetParam().datagrams) send(d);
  std::vector<int16_t> lost_expected = expected(GetParam().lost);
  EXPECT_EQ(values(), lost_expected);
  EXPECT_EQ(net_error_count, GetParam().errors);
  EXPECT_EQ(thread_status[THREAD_RXRN], THRSTAT_RUNNING);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{});
}

std::vector<BadInput> bad_inputs() {
  const auto nan_centre = [](NetPacketHeader& h) { h.centre_mhz = std::nan(""); };
  const auto no_direction = [](NetPacketHeader& h) { h.direction = 0; };
  const auto past_block = [](NetPacketHeader& h) { h.block_offset = BLOCK; };
  const auto off_sample = [](NetPacketHeader& h) { h.block_offset += 2; };
  const auto far_jump = [](NetPacketHeader& h) { h.packet_no += 20000; };
  return {
      {"good", stream_with({packet(3)}), {}, 0},
      {"sizes", stream_with({bytes_of(0), bytes_of(1000), bytes_of(1415), bytes_of(1417), bytes_of(1500), packet(3)}),
       {}, 5},
      {"lost", stream_with({}), {3}, 1},
      {"repeated", stream_with({packet(3), packet(3), packet(2)}), {}, 2},
      {"swapped", stream_with({packet(3)}, {0, 1, 2, 4, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13}), {3}, 2},
      {"nan_centre", stream_with({packet(3, nan_centre)}), {3}, 2},
      {"direction_0", stream_with({packet(3, no_direction)}), {3}, 2},
      {"offset_past_block", stream_with({packet(3, past_block)}), {3}, 2},
      {"offset_off_sample", stream_with({packet(3, off_sample)}), {3}, 2},
      // The receiver follows a far jump, and jumps back with the next packet.
      {"far_jump", stream_with({packet(3, far_jump)}), {}, 2},
  };
}

INSTANTIATE_TEST_SUITE_P(Receiver, BadDatagrams, ::testing::ValuesIn(bad_inputs()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The 24-bit formats arrive in the upper bytes of 32-bit samples, the
// 18-bit one as the packing's samples, sample for sample.
TEST_F(NetReceive, TwentyFourAndEighteenBitPacketsBecomeThirtyTwoBitSamples) {
  // The thread closes its socket at its end; the second run takes a copy.
  const int second = dup(receiver_);
  start(NET_RECEIVE_RAW24);
  // Nine packets fill the four blocks, and none is left for the second run.
  for (int32_t k = 0; k < 9; k++) send(packet(k, nullptr, 3));
  ASSERT_TRUE(eventually([] { return timf1_block_count >= BLOCKS; }));
  std::vector<int32_t> samples(BLOCKS * BLOCK / 4);
  memcpy(samples.data(), ring_.data(), samples.size() * 4);
  for (size_t i = 0; i < samples.size(); i++)
    ASSERT_EQ(samples[i], static_cast<int32_t>(((i + 1) & 0xffffff) << 8)) << "sample " << i;
  stop_thread(THREAD_RXRN);

  timf1_block_count = 0;
  timf1_wr = 0;
  net_sockets[NET_RECEIVE_SOCKET] = NetSocket{second, 1};
  std::vector<int32_t> input(BLOCKS * BLOCK / 4);
  for (size_t i = 0; i < input.size(); i++) input[i] = static_cast<int32_t>(i * 0x9e3779b1u);
  std::vector<uint8_t> packed(raw18_packed_bytes(BLOCKS * BLOCK));
  raw18_pack(input.data(), static_cast<int32_t>(input.size() / 4), packed.data());
  start(NET_RECEIVE_RAW18);
  const int32_t packed_block = raw18_packed_bytes(BLOCK);
  for (size_t at = 0, k = 0; at + NET_PAYLOAD_BYTES <= packed.size(); at += NET_PAYLOAD_BYTES, k++) {
    NetPacket p{};
    p.header.direction = 1;
    p.header.centre_mhz = 7.05;
    p.header.packet_no = static_cast<uint16_t>(k + 1);
    p.header.block_offset = static_cast<int32_t>(at % packed_block);
    memcpy(p.payload, packed.data() + at, NET_PAYLOAD_BYTES);
    Bytes bytes(NET_PACKET_BYTES);
    memcpy(bytes.data(), &p, NET_PACKET_BYTES);
    send(bytes);
  }
  ASSERT_TRUE(eventually([] { return timf1_block_count >= BLOCKS - 1; }));
  std::vector<int32_t> unpacked(input.size());
  raw18_unpack(packed.data(), static_cast<int32_t>(input.size() / 4), unpacked.data());
  EXPECT_EQ(0, memcmp(ring_.data(), unpacked.data(), (BLOCKS - 1) * BLOCK));
  EXPECT_EQ(net_error_count, 0);
}

}  // namespace

namespace {

// Thread Rxfn: FFT1 packets fill the fft1 ring transform by transform.
class NetReceiveFft1 : public NetReceive {
 protected:
  static constexpr int32_t TRANSFORM_FLOATS = 1024;
  static constexpr int32_t SLOTS = 8;
  void SetUp() override {
    NetReceive::SetUp();
    fft1_ring_.assign(SLOTS * TRANSFORM_FLOATS, -1.0f);
    fft1_buf = fft1_ring_.data();
    rx_chain_sizes.fft1_transform_floats = TRANSFORM_FLOATS;
    rx_chain_sizes.fft1_mask = SLOTS * TRANSFORM_FLOATS - 1;
    rx_chain_sizes.fft1_slot_mask = SLOTS - 1;
    rx_chain_sizes.fft1_rate = 100;
    fft1_wr_pos = 0;
    fft1_wr_index = 0;
    fft1_filled_slots = 0;
  }
  void TearDown() override {
    if (thread_command[THREAD_RXFN] != THRCMD_NONE) stop_thread(THREAD_RXFN);
    fft1_buf = nullptr;
    NetReceive::TearDown();
  }
  // FFT1 packet `k` of floats that count from 1.
  static Bytes fft1_packet(int32_t k) {
    NetPacket p{};
    constexpr int32_t per_packet = NET_PAYLOAD_BYTES / 4;
    p.header.centre_mhz = 7.05;
    p.header.direction = 1;
    p.header.packet_no = static_cast<uint16_t>(k + 1);
    p.header.block_offset = (k * per_packet * 4) % (4 * TRANSFORM_FLOATS);
    for (int32_t i = 0; i < per_packet; i++) {
      const float v = static_cast<float>(k * per_packet + i + 1);
      memcpy(p.payload + 4 * i, &v, 4);
    }
    Bytes bytes(NET_PACKET_BYTES);
    memcpy(bytes.data(), &p, NET_PACKET_BYTES);
    return bytes;
  }
  std::vector<float> fft1_ring_;
};

// Nine packets hold three transforms; packet 4 is lost and its values
// become zeros. The chain's transform count follows the ring, for the
// mixer's start and the AFC.
TEST_F(NetReceiveFft1, PacketsFillTransformsThatTheChainCounts) {
  ui.network_flag = NET_RECEIVE_FFT1;
  start_thread(THREAD_RXFN);
  for (int32_t k = 0; k < 9; k++)
    if (k != 4) send(fft1_packet(k));
  ASSERT_TRUE(eventually([] { return fft1_wr_index == 3; }));
  for (int32_t i = 0; i < 3 * TRANSFORM_FLOATS; i++) {
    const bool lost = i / 348 == 4;
    ASSERT_EQ(fft1_ring_[i], lost ? 0.0f : static_cast<float>(i + 1)) << "float " << i;
  }
  EXPECT_EQ(fft1_filled_slots, 3);
  EXPECT_EQ(net_error_count, 1);
}

// The sender hears of the receiver's frequency once in 1.5 s, not with
// every transform.
TEST_F(NetReceiveFft1, TheFrequencyIsReportedOnceInASecondAndAHalf) {
  int client, sender;
  ASSERT_TRUE(connected_loopback_pair(client, sender));
  net_sockets[NET_CLIENT_SOCKET] = NetSocket{client, 1};
  mix1_channel_freq[0] = 1500;
  net_freq_report_ms = 0;
  ui.network_flag = NET_RECEIVE_FFT1;
  start_thread(THREAD_RXFN);
  // Thirty transforms within far less than a second and a half.
  for (int32_t k = 0; k < 90; k++) send(fft1_packet(k));
  ASSERT_TRUE(eventually([] { return fft1_filled_slots == SLOTS - 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop_thread(THREAD_RXFN);
  std::vector<int32_t> words(1024);
  const ssize_t got = recv(sender, words.data(), words.size() * 4, MSG_DONTWAIT);
  EXPECT_EQ(got, 8) << "the sender heard " << got / 8 << " reports";
  EXPECT_EQ(words[0], NETMSG_SET_FREQ);
  net_sockets[NET_CLIENT_SOCKET] = NetSocket{-1, 0};
  close(client);
  close(sender);
}

}  // namespace
