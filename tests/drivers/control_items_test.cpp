// The control-item messages byte for byte, the USB reply reader over an
// in-process FTDI stand-in, the sequence rules of the UDP stream and the
// stream itself from a peer on 127.0.0.1, and the bounded waits of the
// network transport.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "drivers/control_items.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/threads.h"
#include "io/sound_streams.h"
#include "loopback_ports.h"
#include "support.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs one builder on a buffer filled with 0xEE and keeps as many bytes as the builder returns. A
// byte that is counted but not written therefore shows up as 0xEE. The parameter is a plain
// function pointer, so the lambdas passed in must not capture anything. The 10 bytes of the buffer
// just hold the longest message here, the frequency.
Bytes built(int32_t (*build)(uint8_t*)) {
  uint8_t m[10];
  memset(m, 0xEE, sizeof m);
  return Bytes(m, m + build(m));
}

TEST(ControlItemMessages, EveryMessageHasItsGoldenBytes) {
  struct Case {
    const char* name;
    Bytes bytes;
    Bytes golden;
  };
  // In every golden message the first byte equals the message's length. Numbers go low byte first:
  // 14100000 is 0x00D72620 and is sent as 20 26 D7 00, and a rate of 80000 is 0x00013880, sent as
  // 80 38 01 00. A gain of -20 is the two's complement byte 0xEC.
  const Case cases[] = {
      {"target name", built([](uint8_t* m) { return build_request(m, CI_TARGET_NAME); }), {0x04, 0x20, 0x01, 0x00}},
      {"serial number", built([](uint8_t* m) { return build_request(m, CI_SERIAL_NUMBER); }), {0x04, 0x20, 0x02, 0x00}},
      {"interface version", built([](uint8_t* m) { return build_request(m, CI_INTERFACE_VERSION); }),
       {0x04, 0x20, 0x03, 0x00}},
      {"PIC firmware version", built([](uint8_t* m) { return build_request_with_parameter(m, CI_FIRMWARE_VERSION, 1); }),
       {0x05, 0x20, 0x04, 0x00, 0x01}},
      {"boot code version", built([](uint8_t* m) { return build_request(m, CI_FIRMWARE_VERSION); }),
       {0x04, 0x20, 0x04, 0x00}},
      {"firmware version", built([](uint8_t* m) { return build_request(m, CI_FIRMWARE_VERSION_1); }),
       {0x04, 0x20, 0x04, 0x01}},
      {"hardware version", built([](uint8_t* m) { return build_request(m, CI_HARDWARE_VERSION); }),
       {0x04, 0x20, 0x04, 0x02}},
      {"product id", built([](uint8_t* m) { return build_request(m, CI_PRODUCT_ID); }), {0x04, 0x20, 0x09, 0x00}},
      {"USB run, direct input", built([](uint8_t* m) { return build_usb_receiver_state(m, 0x80, CI_STATE_RUN); }),
       {0x08, 0x00, 0x18, 0x00, 0x80, 0x02, 0x00, 0x00}},
      {"USB stop", built([](uint8_t* m) { return build_usb_receiver_state(m, 0x81, CI_STATE_STOP); }),
       {0x08, 0x00, 0x18, 0x00, 0x81, 0x01, 0x00, 0x00}},
      {"network run, 24 bits, two units",
       built([](uint8_t* m) { return build_net_receiver_state(m, CI_STATE_RUN, 0x83); }),
       {0x08, 0x00, 0x18, 0x00, 0x80, 0x02, 0x83, 0x01}},
      {"frequency, USB", built([](uint8_t* m) { return build_frequency(m, 0, 0x01020304, 1); }),
       {0x0A, 0x00, 0x20, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x01}},
      {"frequency, network channel 1", built([](uint8_t* m) { return build_frequency(m, 1, 14100000, 0); }),
       {0x0A, 0x00, 0x20, 0x00, 0x01, 0x20, 0x26, 0xD7, 0x00, 0x00}},
      {"RF gain -20 dB", built([](uint8_t* m) { return build_rf_gain(m, 0, -20); }),
       {0x06, 0x00, 0x38, 0x00, 0x00, 0xEC}},
      {"RF filter bypass", built([](uint8_t* m) { return build_rf_filter(m, 0x0B); }),
       {0x06, 0x00, 0x44, 0x00, 0x00, 0x0B}},
      {"A/D modes", built([](uint8_t* m) { return build_ad_modes(m, 5); }), {0x06, 0x00, 0x8A, 0x00, 0x05, 0x01}},
      {"dual unit", built(build_dual_unit), {0x08, 0x00, 0xB4, 0x00, 0x00, 0x03, 0xE8, 0x03}},
      {"sample rate", built([](uint8_t* m) { return build_sample_rate(m, 80000); }),
       {0x09, 0x00, 0xB8, 0x00, 0x00, 0x80, 0x38, 0x01, 0x00}},
      {"UDP packet size small", built([](uint8_t* m) { return build_udp_packet_size(m, 1); }),
       {0x05, 0x00, 0xC4, 0x00, 0x01}},
      {"AD6620 four bytes", built([](uint8_t* m) { return build_ad6620_write(m, 0x30D, 0x11223344, 4); }),
       {0x09, 0xA0, 0x0D, 0x03, 0x44, 0x33, 0x22, 0x11, 0xEE}},
      {"data acknowledgement", built(build_data_ack), {0x03, 0x60, 0x00}},
      {"Afedri A/D clock high", built([](uint8_t* m) { return build_afedri_ext(m, AFX_ADC_CLOCK, 1); }),
       {0x09, 0xE0, 0x02, 0x55, 0x01, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, c.golden) << c.name;
}

TEST(ControlItemMessages, AOneByteRegisterWriteLeavesTheBufferRest) {
  uint8_t m[10];
  memset(m, 0xEE, sizeof m);
  // This first write leaves DD CC BB AA in the data bytes. The one-byte write after it replaces
  // just DD by 01, yet still returns 9, so the older CC BB AA go out with it. The ninth byte is
  // written by neither call and keeps its 0xEE.
  build_ad6620_write(m, 0x30D, 0xAABBCCDD, 4);
  EXPECT_EQ(build_ad6620_write(m, 0x300, 1, 1), 9);
  EXPECT_EQ(Bytes(m, m + 9), (Bytes{0x09, 0xA0, 0x00, 0x03, 0x01, 0xCC, 0xBB, 0xAA, 0xEE}));
}

// The FTDI calls answer from a byte queue and keep what is written.
std::deque<uint8_t> device_bytes;
Bytes written_bytes;
FtStatus queue_status(FtHandle, uint32_t* queued) {
  *queued = static_cast<uint32_t>(device_bytes.size());
  return 0;
}
// Hands out what is queued, up to the length asked for. A partial read still returns 0, so a
// caller has to compare the count in read with its request; an empty queue returns the failing
// status 4.
FtStatus read_queue(FtHandle, void* buffer, uint32_t length, uint32_t* read) {
  uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(device_bytes.size()));
  for (uint32_t i = 0; i < n; i++) {
    static_cast<uint8_t*>(buffer)[i] = device_bytes.front();
    device_bytes.pop_front();
  }
  *read = n;
  return n == 0 ? 4 : 0;
}
FtStatus write_queue(FtHandle, void* buffer, uint32_t length, uint32_t* written) {
  written_bytes.insert(written_bytes.end(), static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
  *written = length;
  return 0;
}

// Lends the receive ring's globals a buffer owned by the fixture, and puts the former values back
// afterwards. Derived fixtures must call both SetUp and TearDown of this class.
class Timf1Ring : public ::testing::Test {
 protected:
  void SetUp() override {
    // The values are assigned by position, so their order must match the members of saved_.
    saved_ = {timf1_buf, timf1_bytes, timf1_mask, snd[RXAD].block_bytes};
    // 0x55 marks bytes that nothing has written, which lets a test detect a write beyond the
    // expected end.
    ring_.assign(RING, 0x55);
    timf1_buf = ring_.data();
    timf1_bytes = RING;
    // The mask works as a wrap-around only because RING is a power of two: 65536 gives 0xFFFF.
    timf1_mask = RING - 1;
    timf1_wr = 0;
    // Large blocks: nothing in these tests reaches a whole hand-over.
    snd[RXAD].block_bytes = RING / 4;
  }
  void TearDown() override {
    // ring_ is freed with the fixture, so the global pointer must not be left aimed at it.
    timf1_buf = saved_.buf;
    timf1_bytes = saved_.bytes;
    timf1_mask = saved_.mask;
    snd[RXAD].block_bytes = saved_.block;
    sdr14_device = nullptr;
  }
  static constexpr int32_t RING = 65536;
  std::vector<uint8_t> ring_;
  struct {
    uint8_t* buf;
    int32_t bytes, mask, block;
  } saved_;
};

TEST(Sdr14Replies, DataBlocksAreSkippedShortRepliesCopiedAndLongOnesScratched) {
  ftd2xx = Ftd2xxEntries{};
  ftd2xx.FT_GetQueueStatus = queue_status;
  ftd2xx.FT_Read = read_queue;
  int32_t dummy;
  sdr14_device = &dummy;
  struct Case {
    const char* name;
    Bytes stream;
    int32_t item;
    // A sentinel byte follows the stream, so reading too much shows as well as reading too little:
    // the queue must end up with the stream's size plus one, less this number.
    int32_t consumed;  // of the stream and one byte after it
    Bytes out;
  };
  // The first two bytes, low byte first, are 0x8000. That header announces 8192 data bytes, so
  // 8194 bytes leave the queue, and the call reports -1 rather than an item number.
  Bytes data = {0x00, 0x80};
  data.resize(2 + 8192, 0x11);
  // The length counts the four bytes of length and item, so 5 leaves one parameter, 0x7F, for the
  // caller.
  Bytes one = {0x05, 0x00, 0x38, 0x00, 0x7F};
  // 74 less the four leading bytes leaves 70 parameters. They are taken off the queue, but the
  // caller's buffer keeps its 0xEE.
  Bytes long_reply = {74, 0x00, 0x02, 0x00};
  long_reply.resize(74, 'x');
  const Case cases[] = {
      {"0x8000 takes 8192 bytes", data, -1, 8194, {0}},
      {"length 5 is one parameter", one, CI_RF_GAIN, 5, {0x7F}},
      {"70 parameters go to scratch", long_reply, CI_SERIAL_NUMBER, 74, {0xEE}},
      {"a short read fails", Bytes{0x08, 0x00, 0x18}, 0, 4, {0xEE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_bytes.assign(c.stream.begin(), c.stream.end());
    // In the short case this byte completes the four leading bytes. The length of 8 then asks for
    // four more that do not come, so all four are consumed and the result is 0.
    device_bytes.push_back(0x99);
    uint8_t out[80];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(read_sdr14_reply(out), c.item);
    EXPECT_EQ(device_bytes.size(), c.stream.size() + 1 - c.consumed);
    EXPECT_EQ(Bytes(out, out + c.out.size()), c.out);
  }
  // The handle points to a local variable, so it must not outlive the test.
  sdr14_device = nullptr;
}

// The distance between the two numbers decides. Up to 24 behind, the datagram is dropped and the
// expected number stays; a few ahead, the gap is reported for filling; 30 behind or 25 ahead
// starts afresh without filling. Unless the datagram is dropped, the next expected number is the
// received one plus 1.
TEST(UdpSequence, LateNumbersAreDroppedFarOnesResyncAndGapsAreFilled) {
  struct Case {
    const char* name;
    uint16_t expected;
    uint16_t s;
    bool zero_skip;
    bool drop;
    int32_t fill;
    uint16_t next;
  };
  // Distances are taken modulo 65536: with 65534 expected and 1 received, the numbers 65534, 65535
  // and 0 are missing, so 3 are filled. With the zero skip, 1 directly follows 65535, so an
  // expected 0 met by 1 is no loss.
  const Case cases[] = {
      {"in order", 100, 100, false, false, 0, 101},
      {"3 behind", 100, 97, false, true, 0, 100},
      {"24 behind", 100, 76, false, true, 0, 100},
      {"30 behind resyncs", 100, 70, false, false, 0, 71},
      {"3 lost", 100, 103, false, false, 3, 104},
      {"25 ahead resyncs", 100, 125, false, false, 0, 126},
      {"3 lost across the signed wrap", 32766, 32769, false, false, 3, 32770},
      {"3 lost across the unsigned wrap", 65534, 1, false, false, 3, 2},
      {"2 behind across the wrap", 1, 65535, false, true, 0, 1},
      {"the skipped 0", 0, 1, true, false, 0, 2},
      {"0 kept without the skip", 0, 1, false, false, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because next_sequence_step advances the expected number in place.
    uint16_t e = c.expected;
    const SequenceStep step = next_sequence_step(e, c.s, c.zero_skip);
    EXPECT_EQ(step.drop, c.drop);
    EXPECT_EQ(step.zero_fill, c.fill);
    EXPECT_EQ(e, c.next);
  }
}

TEST(UdpSequence, TwentyFourBitSamplesBecomeTheValueTimes256) {
  // Two samples, low byte first: 0x7FFFFF, the largest positive value, and 0x800001, a negative
  // one. Each gets a zero byte below it, which puts its sign bit at the top of the 32-bit word:
  // 0x7FFFFF00 and 0x80000100.
  const uint8_t from[6] = {0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80};
  uint8_t to[8];
  widen_24_to_32(from, 2, to);
  int32_t v[2];
  // Copied rather than read through a cast pointer, since a byte array need not be aligned for
  // int32_t.
  memcpy(v, to, sizeof v);
  EXPECT_EQ(v[0], 0x7FFFFF00);
  EXPECT_EQ(v[1], static_cast<int32_t>(0x80000100u));
}

TEST(ControlItems, IpAddressTexts) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Exactly four groups of 0 to 255 are accepted. An empty group, a letter or even one trailing
  // blank makes the whole text invalid.
  const Case cases[] = {{"127.0.0.1", true}, {"127.10.0.93", true},   {"127.255.255.255", true}, {"1.2.3", false},
                        {"127.0.0.256", false}, {"1.2.3.4.5", false}, {"a.b.c.d", false},        {"1.2.3.4 ", false},
                        {"1234.1.1.1", false}, {"1..2.3", false}};
  for (const Case& c : cases) {
    int32_t a[4] = {-1, -1, -1, -1};
    EXPECT_EQ(parse_ip_address(c.text, a), c.ok) << c.text;
  }
}

// A peer that sends datagrams to a port on 127.0.0.1.
struct DatagramPeer {
  // The member has the same name as the system call, so the call needs the leading colons.
  int32_t socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  explicit DatagramPeer(int32_t port) {
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~DatagramPeer() { close(socket); }
  // Builds a datagram of the kind's full size: header and number in the first four bytes, low byte
  // first, and fill in the rest. A header argument of 0 selects the kind's own header, so a header
  // of 0 cannot itself be requested.
  void send(const UdpKind& kind, uint16_t number, uint8_t fill, uint16_t header = 0) {
    Bytes d(kind.datagram_bytes, fill);
    const uint16_t h = header ? header : kind.header;
    d[0] = static_cast<uint8_t>(h);
    d[1] = static_cast<uint8_t>(h >> 8);
    d[2] = static_cast<uint8_t>(number);
    d[3] = static_cast<uint8_t>(number >> 8);
    sendto(socket, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
};

int32_t free_udp_port() { return free_loopback_port(SOCK_DGRAM); }

class UdpStreamFromPeer : public Timf1Ring {
 protected:
  void SetUp() override {
    Timf1Ring::SetUp();
    clear_global_state();
    // Set after clear_global_state, so that the clearing cannot undo it. The receive loop runs for
    // as long as this command stands.
    thread_command[THREAD_AFED] = THRCMD_RUN;
  }
  void TearDown() override {
    // The stream is closed before the base takes the ring's buffer away from the globals.
    close_udp_stream(stream_);
    thread_command[THREAD_AFED] = THRCMD_NONE;
    Timf1Ring::TearDown();
  }
  UdpStream stream_;
};

TEST_F(UdpStreamFromPeer, ThreeLostLargeTwentyFourBitDatagramsBecome5760ZeroBytes) {
  const int32_t port = free_udp_port();
  // The stream is opened before anything is sent, since a datagram to a port that nobody has bound
  // is lost.
  ASSERT_TRUE(open_udp_stream(stream_, 2, &port, 1, 1391, false, THREAD_AFED));
  DatagramPeer peer(port);
  const UdpKind& kind = udp_kinds[2];
  peer.send(kind, 0, 0x01);
  peer.send(kind, 1, 0x02, 0x8404);  // another kind's header: ignored
  // 4 follows 0, so 1, 2 and 3 count as lost; the datagram numbered 1 above had the wrong header
  // and does not fill its place. Each missing one becomes 1920 zero bytes, 5760 together.
  peer.send(kind, 4, 0x03);
  ASSERT_TRUE(receive_udp_stream(stream_));
  // Two calls deal with three datagrams, because the ignored one does not end a call.
  ASSERT_TRUE(receive_udp_stream(stream_));
  EXPECT_EQ(stream_.w, 1920 + 5760 + 1920);
  // Widening puts a zero byte below each sample, so the fill value first appears at index 1. The
  // same holds for the datagram after the gap.
  EXPECT_EQ(ring_[0], 0);
  EXPECT_EQ(ring_[1], 0x01);
  for (int32_t i = 1920; i < 1920 + 5760; i++) ASSERT_EQ(ring_[i], 0) << i;
  EXPECT_EQ(ring_[1920 + 5760 + 1], 0x03);
  EXPECT_EQ(ring_[1920 + 5760 + 1920], 0x55) << "nothing beyond";
}

TEST_F(UdpStreamFromPeer, TwoUnitsInterleaveTheirPairs) {
  const int32_t ports[2] = {free_udp_port(), free_udp_port()};
  ASSERT_TRUE(open_udp_stream(stream_, 1, ports, 2, 1392, true, THREAD_AFED));
  DatagramPeer first(ports[0]), second(ports[1]);
  // Both units begin with number 1. The ring opens with 0xA1 and not with zeros, so this start is
  // not taken for a loss.
  first.send(udp_kinds[1], 1, 0xA1);
  second.send(udp_kinds[1], 1, 0xB2);
  // One call combines a datagram from each unit: four bytes of the first, four of the second, and
  // so on, 1024 bytes in total.
  ASSERT_TRUE(receive_udp_stream(stream_));
  EXPECT_EQ(stream_.w, 1024);
  EXPECT_EQ(Bytes(ring_.begin(), ring_.begin() + 12),
            (Bytes{0xA1, 0xA1, 0xA1, 0xA1, 0xB2, 0xB2, 0xB2, 0xB2, 0xA1, 0xA1, 0xA1, 0xA1}));
}

TEST_F(UdpStreamFromPeer, ASilentPeerLeavesTheStreamAtTheStop) {
  const int32_t port = free_udp_port();
  ASSERT_TRUE(open_udp_stream(stream_, 0, &port, 1, 1391, false, THREAD_AFED));
  // Nothing is ever sent, so the receive call can end only through the stop command, given here
  // after 0.2 seconds. The limit of 2 seconds shows that the wait inside it keeps looking at the
  // command.
  std::thread stopper([] {
    sleep_us(200000);
    thread_command[THREAD_AFED] = THRCMD_STOP;
  });
  const double start = current_time();
  EXPECT_FALSE(receive_udp_stream(stream_));
  EXPECT_LT(current_time() - start, 2.0);
  // A std::thread destroyed while still joinable would terminate the program.
  stopper.join();
}

TEST(NetworkTransport, ASilentUnitsAnswerIsGivenUpAfterASecond) {
  clear_global_state();
  const int32_t listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // No accept follows: the system completes connections for a listening socket by itself, so the
  // connect below succeeds while no answer ever comes.
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t n = sizeof at;
  // The bind asked for port 0, which lets the system choose; the chosen port is read back here.
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &n);
  const int32_t address[4] = {127, 0, 0, 1};
  // From here on this variable hides the socket function, so the listener has to be created before
  // it.
  int32_t socket = -1;
  ASSERT_TRUE(connect_control_unit(address, ntohs(at.sin_port), socket));
  uint8_t m[10];
  uint8_t answer[1][CONTROL_ANSWER_BYTES];
  const double start = current_time();
  // The request is built while the arguments are evaluated, so m is filled before the exchange
  // begins.
  exchange_control_item(&socket, 1, m, build_request(m, CI_TARGET_NAME), answer);
  const double took = current_time() - start;
  // The lower bound shows that the unit was given its full second; the upper one leaves room for a
  // slow machine.
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 3.0);
  // The array was not initialised, so this 0 comes from the exchange itself: a first byte of 0
  // tells the caller that there was no answer.
  EXPECT_EQ(answer[0][0], 0);
  close_control_socket(socket);
  close(listener);
}

}  // namespace
