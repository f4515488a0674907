// The data streams as they leave: each stream's payload, header fields,
// offsets and packet numbers, caught on the loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "io/net_send.h"
#include "io/network.h"
#include "io/raw18.h"
#include "io/sound_streams.h"
#include "support.h"
#include "wideband/block_completion.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

constexpr int32_t BLOCK = 8192;

// Sends blocks straight through send_network_data and reads the packets back from one loopback
// socket. Each format has its own sending socket but the same destination, so a test keeps its
// packets apart by switching on a single format in send_blocks.
class NetSend : public ::testing::Test {
 protected:
  void SetUp() override {
    start_clock();
    receiver_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // The tests drain the socket only after all blocks are sent, so the whole run has to fit in
    // the queue. The longest one, 88 blocks, makes 517 packets, and UDP drops what finds no room.
    int size = 1 << 22;
    setsockopt(receiver_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    socklen_t length = sizeof at;
    // The bind left the port at 0, so the one the kernel chose has to be read back before the
    // streams can be aimed at it.
    getsockname(receiver_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
    reset_net_streams();
    for (int32_t f = RAW16; f <= BASEBAND24; f++) {
      net_sockets[net_send_slot(f)] = NetSocket{static_cast<int32_t>(socket(AF_INET, SOCK_DGRAM, 0)), 1};
      // The address is kept in network byte order, the port in host order.
      net_streams[f].address = htonl(INADDR_LOOPBACK);
      net_streams[f].port = port_;
    }
    ui.rx_input_mode = IQ_DATA | DWORD_INPUT;
    ui.rx_rf_channels = 1;
    snd[RXAD].block_bytes = BLOCK;
    snd[RXAD].interrupt_rate = 100;
    // The raw streams must repeat these values in their headers, while the baseband test expects
    // 0.0 and 1 in spite of them.
    fg_par.center_freq = 7.05;
    fg_par.direction = -1;
    block_time_ms = 12345678;
    // 32-bit samples whose bytes tell their position.
    timf1_.resize(4 * BLOCK);
    // i * 7 alone would repeat every 256 bytes; the second term moves each run of 256 on by one.
    // Byte 0 is 0 and byte 256 is 1793 mod 256 = 1, so data taken from the wrong run does not
    // match.
    for (size_t i = 0; i < timf1_.size(); i++) timf1_[i] = static_cast<uint8_t>(i * 7 + i / 256);
    timf1_buf = timf1_.data();
    pack_.assign(BLOCK, 0);
    net_pack_buf = pack_.data();
  }
  void TearDown() override {
    for (int32_t f = RAW16; f <= BASEBAND24; f++) {
      close(net_sockets[net_send_slot(f)].socket);
      net_sockets[net_send_slot(f)] = NetSocket{-1, 0};
    }
    close(receiver_);
    ui.network_flag = 0;
    timf1_buf = nullptr;
    net_pack_buf = nullptr;
    // The FFT2 test switches this on; it must not carry over into the next test.
    genparm[GENPARM_ENABLE_SECOND_FFT] = 0;
  }
  // What arrived so far, in order.
  std::vector<NetPacket> packets() {
    std::vector<NetPacket> got;
    NetPacket p;
    while (recv(receiver_, &p, sizeof p, MSG_DONTWAIT) == NET_PACKET_BYTES) got.push_back(p);
    return got;
  }
  // Sends blocks 0 to n-1 of the ring with the stream on.
  std::vector<NetPacket> send_blocks(int32_t format, int32_t n) {
    // The flag holds one bit per format, so this also turns the other streams off.
    ui.network_flag = 1 << format;
    // The ring has four blocks, so block 4 is block 0 again; stream() wraps the same way. Bytes
    // that do not fill a packet stay with the sender, and a later call for the same format goes on
    // with them.
    for (int32_t b = 0; b < n; b++) send_network_data((b % 4) * BLOCK);
    return packets();
  }
  // The stream the packets should carry: of every `step` bytes of the
  // blocks, the `n` at `skip`.
  std::vector<uint8_t> stream(int32_t blocks, int32_t step, int32_t skip, int32_t n) {
    std::vector<uint8_t> s;
    // With step 4, skip 2 and n 2, bytes 2 and 3 of each 32-bit sample are taken: its upper half
    // in little-endian order.
    for (int32_t b = 0; b < blocks; b++)
      for (int32_t p = 0; p < BLOCK; p += step)
        s.insert(s.end(), timf1_.begin() + (b % 4) * BLOCK + p + skip, timf1_.begin() + (b % 4) * BLOCK + p + skip + n);
    return s;
  }
  static std::vector<uint8_t> payloads(const std::vector<NetPacket>& ps) {
    std::vector<uint8_t> s;
    for (const NetPacket& p : ps) s.insert(s.end(), p.payload, p.payload + NET_PAYLOAD_BYTES);
    return s;
  }

  int receiver_ = -1;
  uint16_t port_ = 0;
  std::vector<uint8_t> timf1_, pack_;
};

// A raw stream: what its payload takes from the input, and where each
// packet's payload starts in the block its offsets count in.
struct RawStream {
  const char* name;
  int32_t format;
  int32_t step, skip, n;  // of every `step` input bytes the `n` at `skip`
  // Counted in the offsets' units, not in payload bytes: a RAW24 packet holds 1392 / 3 = 464
  // samples, which take 464 x 4 = 1856 bytes in the block.
  int32_t packet_bytes;   // block bytes a packet carries
  int32_t block_bytes;    // the block the offsets count in
};

class RawStreams : public NetSend, public ::testing::WithParamInterface<RawStream> {};

TEST_P(RawStreams, CarryTheBlockWithTheirHeaderAndOffsets) {
  const RawStream& r = GetParam();
  const int32_t blocks = 6;
  const std::vector<NetPacket> got = send_blocks(r.format, blocks);
  std::vector<uint8_t> want = stream(blocks, r.step, r.skip, r.n);
  // Packed samples are no plain selection of input bytes, so the expected stream comes from
  // raw18_pack instead. It counts groups of four samples, 16 bytes each: 512 groups per block,
  // packed into 4608 bytes.
  if (r.format == RAW18) {
    want.clear();
    for (int32_t b = 0; b < blocks; b++) {
      std::vector<uint8_t> packed(raw18_packed_bytes(BLOCK));
      raw18_pack(reinterpret_cast<const int32_t*>(timf1_.data() + (b % 4) * BLOCK), BLOCK / 16, packed.data());
      want.insert(want.end(), packed.begin(), packed.end());
    }
  }
  // The division drops the tail that fills no packet: six RAW16 blocks give 24576 bytes, which is
  // 17 packets and a rest. The expected bytes are cut to the same length before the comparison.
  ASSERT_EQ(got.size(), want.size() / NET_PAYLOAD_BYTES);
  want.resize(got.size() * NET_PAYLOAD_BYTES);
  EXPECT_EQ(payloads(got), want);
  for (size_t k = 0; k < got.size(); k++) {
    const NetPacketHeader& h = got[k].header;
    // Numbering starts at 1 after reset_net_streams, not at 0.
    EXPECT_EQ(h.packet_no, k + 1);
    EXPECT_EQ(h.block_offset, static_cast<int64_t>(k) * r.packet_bytes % r.block_bytes)
        << "packet " << k;
    EXPECT_EQ(h.centre_mhz, 7.05);
    EXPECT_EQ(h.time_ms, 12345678);
    EXPECT_EQ(h.aux_value, -1.0f);
    EXPECT_EQ(h.aux_byte, 255);
    EXPECT_EQ(h.direction, -1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ThirtyTwoBitInput, RawStreams,
    ::testing::Values(RawStream{"raw16", RAW16, 4, 2, 2, 1392, BLOCK / 2},
                      RawStream{"raw18", RAW18, 4, 0, 4, 1392, 4608}, RawStream{"raw24", RAW24, 4, 1, 3, 1856, BLOCK}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetSend, RawSixteenFromThirtyTwoBitsStartsAtTheTextbookOffsets) {
  const std::vector<NetPacket> got = send_blocks(RAW16, 2);
  ASSERT_GE(got.size(), 4u);
  // A block of 8192 input bytes gives 4096 payload bytes, so the fourth packet starts at 3 x 1392
  // - 4096 = 80 in the second block.
  const int32_t offsets[] = {0, 1392, 2784, 80};
  for (int32_t k = 0; k < 4; k++) EXPECT_EQ(got[k].header.block_offset, offsets[k]);
}

TEST_F(NetSend, SixteenBitInputIsSentAsItIsAndAPacketEndingAtABlockEndStartsTheNextAtZero) {
  ui.rx_input_mode = IQ_DATA;
  // 1392 = 16 x 87: after 87 blocks a packet ends on a block end.
  const std::vector<NetPacket> got = send_blocks(RAW16, 88);
  std::vector<uint8_t> want = stream(88, 2, 0, 2);
  want.resize(got.size() * NET_PAYLOAD_BYTES);
  EXPECT_EQ(payloads(got), want);
  // 87 blocks are exactly 512 packets (87 x 8192 = 512 x 1392). Packet index 511 therefore ends on
  // the block end, and index 512 must start at 0, not at 8192; the 88th block is there to fill it.
  ASSERT_GT(got.size(), 512u);
  EXPECT_EQ(got[511].header.block_offset, BLOCK - NET_PAYLOAD_BYTES);
  EXPECT_EQ(got[512].header.block_offset, 0);
}

TEST_F(NetSend, PacketNumbersWrapAfter65535) {
  // The count is that of the last packet sent, so the next one carries 65535. The 16-bit number
  // then goes on with 0, which is a valid packet number.
  net_streams[RAW24].count = 65534;
  const std::vector<NetPacket> got = send_blocks(RAW24, 1);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0].header.packet_no, 65535);
  EXPECT_EQ(got[1].header.packet_no, 0);
  EXPECT_EQ(got[2].header.packet_no, 1);
}

TEST_F(NetSend, BasebandSixteenSendsAChunkOnlyPastChunkAndThirtyTwoBytes) {
  constexpr int32_t CHUNK = 2048;
  std::vector<uint8_t> ring(16 * CHUNK);
  for (size_t i = 0; i < ring.size(); i++) ring[i] = static_cast<uint8_t>(i * 13);
  net_baseb16_ring = ring.data();
  net_baseb16_size = static_cast<int32_t>(ring.size());
  net_baseb16_chunk = CHUNK;
  net_baseb16_rd = 0;
  // Exactly the chunk plus 32 bytes must still wait; one byte more releases the chunk.
  net_baseb16_wr = CHUNK + 32;
  EXPECT_TRUE(send_blocks(BASEBAND16, 1).empty());
  net_baseb16_wr = CHUNK + 33;
  std::vector<NetPacket> got = send_blocks(BASEBAND16, 1);
  ASSERT_EQ(got.size(), 1u);
  // The read position moves by the whole chunk although only 1392 of its 2048 bytes have left. The
  // other 656 open the next packet.
  EXPECT_EQ(net_baseb16_rd, CHUNK);
  EXPECT_EQ(0, memcmp(got[0].payload, ring.data(), NET_PAYLOAD_BYTES));
  EXPECT_EQ(got[0].header.centre_mhz, 0.0);
  EXPECT_EQ(got[0].header.direction, 1);
  EXPECT_EQ(got[0].header.block_offset, 0);
  // Two more chunks go out and again 33 bytes stay. With the 656 held back, 4752 bytes make three
  // packets.
  net_baseb16_wr = 3 * CHUNK + 33;
  got = send_blocks(BASEBAND16, 1);
  ASSERT_EQ(got.size(), 3u);
  // The second packet went on in the first chunk; the third in the second.
  EXPECT_EQ(got[0].header.block_offset, NET_PAYLOAD_BYTES);
  EXPECT_EQ(got[1].header.block_offset, 2 * NET_PAYLOAD_BYTES - CHUNK);
  EXPECT_EQ(0, memcmp(got[2].payload, ring.data() + 3 * NET_PAYLOAD_BYTES, NET_PAYLOAD_BYTES));
  // The ring is local to this test, so the global pointer must not outlive it.
  net_baseb16_ring = nullptr;
  net_baseb16_size = 0;
}

TEST_F(NetSend, FftTwoPacketsAlternateTheirSideFields) {
  genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  genparm[GENPARM_SECOND_FFT_WINDOW] = 3;
  rx_chain_sizes.fft1_bandwidth = 96000;
  rx_chain_sizes.fft2_size = 1024;
  rx_chain_sizes.fft2_n = 10;
  rx_chain_sizes.fft2_stored_transforms = 16;
  rx_chain_sizes.fft2_interleave_points = 512;
  fft2_is_mmx = 0;
  std::vector<float> ring(2 * 1024 * 16, 0.5f);
  fft2_float = ring.data();
  net_fft2_rd = 0;
  // A transform of 1024 complex points takes 2048 floats, so eight of the ring's sixteen are ready
  // to send.
  fft2_wr = 8 * 2048;
  const std::vector<NetPacket> got = send_blocks(FFT2, 1);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].header.packet_no, 1);
  EXPECT_EQ(got[0].header.aux_value, 3.0f);
  EXPECT_EQ(got[0].header.aux_byte, 10);
  EXPECT_EQ(got[1].header.aux_value, 96000.0f);
  // The first packet carries the window and fft2_n, the second the bandwidth, with -1 in the byte
  // to tell the two kinds apart. The cast is needed because the header's byte reads as 255.
  EXPECT_EQ(static_cast<int8_t>(got[1].header.aux_byte), -1);
  // Offsets of this stream count floats, not bytes: 1392 / 4 = 348.
  EXPECT_EQ(got[1].header.block_offset, 348);
  fft2_float = nullptr;
}

}  // namespace
