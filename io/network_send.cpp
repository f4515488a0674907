// Thread Send: every enabled data stream of each input block, as datagrams
// of one fixed size.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/hires_graph.h"
#include "graphs/wg_mouse.h"
#include "io/net_send.h"
#include "io/network.h"
#include "io/raw18.h"
#include "io/sound_streams.h"
#include "graphs/freq_control.h"
#include "narrowband/mix1.h"
#include "wideband/block_completion.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

// Cuts receiver data streams into fixed-size UDP datagrams on a thread that wakes on an event and
// works through the waiting input blocks. Raw streams are taken straight from the block; transform
// and baseband streams come from rings, where the backlog decides how much goes out. All of them
// pass value by value through put_value into the stream's own packet, and a full packet gets its
// number and offset and leaves through net_sendto. The datagrams of one send_network_data call
// share the time budget that starts at call_start.
NetStream net_streams[8];
// Every slot free until the network start.
NetSocket net_sockets[NET_SOCKET_COUNT] = {
    {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0},
    {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0},
    {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}
};
std::atomic<double> net_send_time_max;
std::atomic<double> net_wait_time_max;
std::atomic<int32_t> net_write_errors;
// The three read positions count in different units: bytes for the first transform ring, ring
// values for the other two.
int32_t net_fft1_rd;
int32_t net_timf2_rd;
int32_t net_fft2_rd;

uint8_t* net_baseb16_ring;
// The sizes of both baseband rings must be powers of two, because the read position wraps with
// size - 1.
int32_t net_baseb16_size;
int32_t net_baseb16_chunk;
std::atomic<int32_t> net_baseb16_wr;
std::atomic<int32_t> net_baseb16_rd;
int32_t net_baseb24_header[5];
int32_t net_baseb24_block_bytes;
int32_t net_baseb24_ring_bytes;
int32_t net_baseb24_mask;
uint8_t* net_baseb24_ring;
std::atomic<int32_t> net_baseb24_wr;
std::atomic<int32_t> net_baseb24_rd;

namespace {

// The start of the current send_network_data call, for the retry bound.
double call_start;
int32_t restart_seen;

}  // namespace

// The socket slots of TIMF2 and FFT2 lie crosswise, so net_sockets is indexed through this
// function and not by format; the function is its own inverse.
int32_t net_send_slot(int32_t format) {
  if (format == TIMF2) return FFT2;
  if (format == FFT2) return TIMF2;
  return format;
}

// Port and address stay as they were. Packets, counts and read positions start again, so the first
// packet afterwards has number 1.
void reset_net_streams() {
  for (NetStream& s : net_streams) {
    s.packet = NetPacket{};
    s.fill = 0;
    s.count = 0;
    s.next_offset = 0;
  }
  net_write_errors = 0;
  net_fft1_rd = 0;
  net_timf2_rd = 0;
  net_fft2_rd = 0;
  reset_raw_aux_fields();
}

void reset_raw_aux_fields() {
  for (int32_t f : {RAW16, RAW18, RAW24}) {
    net_streams[f].packet.header.aux_value = -1.0f;
    net_streams[f].packet.header.aux_byte = 255;
  }
}

static void count_write_error() {
  char text[40];
  snprintf(text, sizeof text, "NET_WRITE ERROR %d", ++net_write_errors);
  show_wg_message(text, 7);
}

// The time allowed runs from the start of the send_network_data call, so the datagrams of that
// call share it: at 20 blocks a second it is 0.4 / 20 = 0.02 s. Rates below 1 count as 1, which
// also keeps a rate of zero out of the division.
void net_sendto(int32_t socket, const void* data, int32_t length, const sockaddr* address, unsigned address_length) {
  // A datagram goes whole or not at all: retried whole while the socket is
  // full, for at most four tenths of a block period after the call began.
  const double give_up = 0.4 / std::max(1.0f, snd[RXAD].interrupt_rate);
  bool retried = false;
  for (;;) {
    ssize_t sent = sendto(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT, address, address_length);
    if (sent == length) break;
    if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)) {
      count_write_error();
      return;
    }
    if (kill_all_flag) return;
    if (current_time() - call_start > give_up) {
      count_write_error();
      return;
    }
    retried = true;
    yield_thread();
  }
  if (retried) {
    double waited = current_time() - call_start;
    if (waited > net_wait_time_max) net_wait_time_max = waited;
  }
}

// The stream's full packet goes out with its number and offset; the fill
// starts again.
static void send_stream_packet(int32_t format, int32_t end_offset) {
  NetStream& s = net_streams[format];
  NetPacketHeader& h = s.packet.header;
  // The number rises before the send is tried, so a lost datagram leaves a gap in the numbers.
  h.packet_no = ++s.count;
  // Other streams give the offset of the packet's first value; TIMF2 gives the offset just after
  // its last.
  h.block_offset = format == TIMF2 ? end_offset : s.next_offset;
  // Two header fields carry four facts by turns: odd packets have the window and fft2_n, even ones
  // the bandwidth and the channel count, which is negative when the values are floats.
  if (format == FFT2) {
    const bool odd = (h.packet_no & 1) != 0;
    const int32_t rf = ui.rx_rf_channels;
    h.aux_value = odd ? static_cast<float>(genparm[GENPARM_SECOND_FFT_WINDOW]) : fft1_bandwidth;
    h.aux_byte = static_cast<uint8_t>(odd ? fft2_n : fft2_is_mmx ? rf : -rf);
  }
  // Emptied before the socket test, so that a stream with no socket still runs on without
  // overfilling its payload.
  s.fill = 0;
  const int32_t socket = net_sockets[net_send_slot(format)].socket;
  if (socket < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(s.port);
  to.sin_addr.s_addr = s.address;
  net_sendto(socket, &s.packet, NET_PACKET_BYTES, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// One value of `n` bytes into the stream's packet; a full payload is sent,
// and the next packet starts at `offset_after` of its block or transform.
// Every value size divides the payload, so a value never straddles two.
static void put_value(int32_t format, const uint8_t* value, int32_t n, int32_t offset_after) {
  NetStream& s = net_streams[format];
  memcpy(s.packet.payload + s.fill, value, n);
  s.fill += n;
  if (s.fill < NET_PAYLOAD_BYTES) return;
  send_stream_packet(format, offset_after);
  // Set after the send, because the packet just sent still needs the old value as its own start.
  s.next_offset = offset_after;
}

static void set_raw_header(int32_t format) {
  NetPacketHeader& h = net_streams[format].packet.header;
  h.centre_mhz = fg_par.center_freq;
  h.time_ms = block_time_ms;
  h.direction = static_cast<int8_t>(fg_par.direction);
}

// The block's bytes `from` to `from + n` at `step`, of each the `n` bytes at
// `skip`; the offset after each value is `scale` x its end in the block.
static void send_block_values(int32_t format, const uint8_t* block, int32_t bytes, int32_t step, int32_t skip,
                              int32_t n, int32_t numerator, int32_t denominator) {
  set_raw_header(format);
  for (int32_t p = 0; p < bytes; p += step) {
    int32_t end = p + step;
    // With 32-bit input cut to 16 bits, the value ending at byte 4 gives 4 * 1 / 2 = 2; the
    // block's last value gives 0, the start of the next block.
    int32_t after = end == bytes ? 0 : end * numerator / denominator;
    put_value(format, block + p + skip, n, after);
  }
}

static void send_raw16(const uint8_t* block, int32_t bytes) {
  // From 32-bit samples the two bytes at offset 2 are taken, the upper half on a little-endian
  // machine.
  if (ui.rx_input_mode & DWORD_INPUT)
    send_block_values(RAW16, block, bytes, 4, 2, 2, 1, 2);
  else
    send_block_values(RAW16, block, bytes, 2, 0, 2, 1, 1);
}

static void send_raw18(const uint8_t* block, int32_t bytes) {
  const int32_t packed = raw18_packed_bytes(bytes);
  raw18_pack(reinterpret_cast<const int32_t*>(block), bytes / 16, net_pack_buf);
  send_block_values(RAW18, net_pack_buf, packed, 2, 0, 2, 1, 1);
}

static void send_raw24(const uint8_t* block, int32_t bytes) { send_block_values(RAW24, block, bytes, 4, 1, 3, 1, 1); }

// The backlog of a ring in its own units.
static int32_t backlog(int32_t wr, int32_t rd, int32_t size) { return (wr - rd + size) & (size - 1); }

static void send_fft1(int32_t bytes) {
  if (!net_fft1_ring || net_fft1_ring_bytes <= 0) return;
  const int32_t transform = fft1_blockbytes;
  const int32_t b = backlog(net_fft1_wr.load(std::memory_order_acquire), net_fft1_rd, net_fft1_ring_bytes);
  int32_t c = static_cast<int32_t>(bytes / (1 - interleave_ratio));
  if (!(ui.rx_input_mode & DWORD_INPUT)) c *= 2;
  // Steers the backlog. With 4096-byte blocks of 32-bit input, a ratio of 0.5 and a transform of
  // 16384 bytes, c starts at 8192: a backlog of 30000 raises it to 10240, one of 10000 lowers it
  // to 6144, and one of 6000 sends nothing.
  if (c + transform < b) c += bytes / 2;
  if (1.5 * c > b) c -= bytes / 2;
  c &= ~3;
  if (b <= c) return;
  NetPacketHeader& h = net_streams[FFT1].packet.header;
  h.centre_mhz = fg_par.center_freq;
  h.time_ms = block_time_ms;
  h.direction = static_cast<int8_t>(fg_par.direction);
  const auto* ring = reinterpret_cast<const uint8_t*>(net_fft1_ring);
  for (int32_t i = 0; i < c; i += 4) {
    const uint8_t* value = ring + net_fft1_rd;
    net_fft1_rd = (net_fft1_rd + 4) & net_fft1_mask;
    put_value(FFT1, value, 4, net_fft1_rd & (transform - 1));
  }
}

// Whole chunks of a baseband ring while more than a chunk and 32 bytes
// wait; of each 4-byte value the `n` bytes at `skip`.
static void send_baseband(int32_t format, const uint8_t* ring, int32_t size, int32_t chunk, std::atomic<int32_t>& wr,
                          std::atomic<int32_t>& rd, int32_t skip, int32_t n) {
  if (!ring || size <= 0 || chunk <= 0) return;
  for (;;) {
    int32_t r = rd.load(std::memory_order_relaxed);
    if (backlog(wr.load(std::memory_order_acquire), r, size) <= chunk + 32) return;
    for (int32_t p = 0; p < chunk; p += 4) {
      put_value(format, ring + r + skip, n, (p + 4) % chunk);
      r = (r + 4) & (size - 1);
    }
    // Stored once per chunk, after its bytes were copied, so the space is not given back early.
    rd.store(r, std::memory_order_release);
  }
}

// Each point lies in the ring as two groups of n values, which are added with weight k on the
// second, so half as many values are sent as are read.
static void send_timf2(int32_t bytes) {
  const int32_t n = 2 * ui.rx_rf_channels;
  const int32_t size = timf2_mask + 1;
  if (timf2_mask <= 0 || (!timf2_float && !timf2_int16)) return;
  int32_t b = backlog(timf2_wr.load(std::memory_order_acquire), net_timf2_rd, size);
  // A backlog beyond half the ring means the reader was overrun.
  if (b > size / 2) b = 0;
  const int32_t x = (ui.rx_input_mode & DWORD_INPUT) ? bytes / 2 : bytes;
  // Also the way out after an overrun: the 0 set above ends the call here with the read position
  // unmoved.
  if (b <= x / 2) return;
  // With 4096-byte blocks of 32-bit input x is 2048: up to 1024 waiting values nothing goes out,
  // and one call takes at most 2560.
  const int32_t d = std::min(b, static_cast<int32_t>(1.25 * x));
  NetPacketHeader& h = net_streams[TIMF2].packet.header;
  h.centre_mhz = fg_par.center_freq;
  h.time_ms = block_time_ms;
  h.aux_value = fft1_bandwidth;
  h.aux_byte = static_cast<uint8_t>(timf2_is_float ? -ui.rx_rf_channels : ui.rx_rf_channels);
  h.direction = -1;
  const float gain = timf2_net_scale;
  const float k = static_cast<float>(hg_par.map65_strong);
  for (int32_t done = 0; done + 2 * n <= d; done += 2 * n) {
    const int32_t r = net_timf2_rd;
    net_timf2_rd = (r + 2 * n) & timf2_mask;
    // The sent offset that matches the ring position: two ring values make one sent value, of 4
    // bytes as float and 2 as integer, hence the factor of 2 or 1. The mask needs `bytes` to be a
    // power of two.
    const int32_t end = (timf2_is_float ? 2 * net_timf2_rd : net_timf2_rd) & (bytes - 1);
    // Room for four floats, so for two channels at most.
    uint8_t point[16];
    for (int32_t i = 0; i < n; i++) {
      if (timf2_is_float) {
        float v = gain * (timf2_float[r + i] + k * timf2_float[r + n + i]);
        memcpy(point + 4 * i, &v, 4);
      } else {
        auto v = static_cast<int16_t>(gain * (timf2_int16[r + i] + k * timf2_int16[r + n + i]));
        memcpy(point + 2 * i, &v, 2);
      }
    }
    put_value(TIMF2, point, timf2_is_float ? 4 * n : 2 * n, end);
  }
}

static void send_fft2(int32_t bytes) {
  const int32_t transform = 2 * ui.rx_rf_channels * fft2_size;
  const int32_t size = transform * fft2_stored_transforms;
  if (size <= 0 || (fft2_is_mmx ? !fft2_int16 : !fft2_float)) return;
  const int32_t b = backlog(fft2_wr.load(std::memory_order_acquire), net_fft2_rd, size);
  const float ratio = fft2_size > 0 ? static_cast<float>(fft2_interleave_points) / fft2_size : 0;
  const auto x = static_cast<int32_t>(1.1 * bytes / (1 - ratio));
  // Steered like the first transform's stream, but b counts values and c / 2 of them are sent, so
  // less than half of the backlog goes out in one call.
  int32_t c = (ui.rx_input_mode & DWORD_INPUT) ? x / 2 : x;
  if (c + transform < b) c += x / 2;
  if (1.5 * c > b) c -= x / 2;
  c &= ~3;
  if (b <= c) return;
  NetPacketHeader& h = net_streams[FFT2].packet.header;
  h.centre_mhz = fg_par.center_freq;
  h.time_ms = block_time_ms;
  h.direction = static_cast<int8_t>(fg_par.direction);
  const int32_t width = fft2_is_mmx ? 2 : 4;
  const auto* ring = fft2_is_mmx ? reinterpret_cast<const uint8_t*>(fft2_int16) : reinterpret_cast<const uint8_t*>(fft2_float);
  for (int32_t i = 0; i < c / 2; i++) {
    const uint8_t* value = ring + static_cast<int64_t>(net_fft2_rd) * width;
    net_fft2_rd = (net_fft2_rd + 1) % size;
    put_value(FFT2, value, width, net_fft2_rd & (transform - 1));
  }
}

void send_network_data(int32_t offset) {
  call_start = current_time();
  const int32_t flag = ui.network_flag;
  const int32_t bytes = snd[RXAD].block_bytes;
  const uint8_t* block = timf1_buf + offset;
  if (flag & (1 << RAW16)) send_raw16(block, bytes);
  if (flag & (1 << RAW18)) send_raw18(block, bytes);
  if (flag & (1 << RAW24)) send_raw24(block, bytes);
  if (flag & (1 << FFT1)) send_fft1(bytes);
  if (flag & (1 << BASEBAND16)) {
    net_streams[BASEBAND16].packet.header.centre_mhz = 0.0;
    net_streams[BASEBAND16].packet.header.time_ms = block_time_ms;
    net_streams[BASEBAND16].packet.header.direction = 1;
    send_baseband(BASEBAND16, net_baseb16_ring, net_baseb16_size, net_baseb16_chunk, net_baseb16_wr, net_baseb16_rd,
                  0, 4);
  }
  if (flag & (1 << BASEBAND24)) {
    net_streams[BASEBAND24].packet.header.centre_mhz = (spectrum_base_hz + mix1_channel_freq[0]) * 1e-6;
    net_streams[BASEBAND24].packet.header.time_ms = block_time_ms;
    net_streams[BASEBAND24].packet.header.direction = -1;
    send_baseband(BASEBAND24, net_baseb24_ring, net_baseb24_ring_bytes, net_baseb24_block_bytes, net_baseb24_wr,
                  net_baseb24_rd, 1, 3);
  }
  if (genparm[GENPARM_ENABLE_SECOND_FFT] != 0) {
    if (flag & (1 << TIMF2)) send_timf2(bytes);
    if (flag & (1 << FFT2)) send_fft2(bytes);
  }
  if ((flag & NET_SEND_MASK) == 0) return;
  double took = current_time() - call_start;
  if (took > net_send_time_max) net_send_time_max = took;
  // Comes after the maxima are updated, so the call that notices a restart leaves nothing of its
  // own behind.
  if (restart_seen != rx_restart_count) {
    restart_seen = rx_restart_count;
    net_send_time_max = 0;
    net_wait_time_max = 0;
  }
}

void run_net_send_thread() {
  thread_body_begin(THREAD_SEND);
  // Starts at the write position: blocks from before the thread started are not sent.
  int32_t rd = timf1_wr;
  while (thread_body_running(THREAD_SEND)) {
    wait_event(EVENT_NET_SEND);
    // One wake may stand for several blocks, so the loop goes on until it has caught up. It tests
    // for inequality, so timf1_wr must move in whole blocks.
    while (rd != timf1_wr && thread_command[THREAD_SEND] == THRCMD_RUN && !kill_all_flag) {
      send_network_data(rd);
      rd = (rd + snd[RXAD].block_bytes) & timf1_mask;
    }
  }
  thread_body_end(THREAD_SEND);
}

// Does nothing once network_flag is 0, so it must be called before the flag is cleared.
void close_network() {
  if (ui.network_flag == 0) return;
  for (NetSocket& s : net_sockets) {
    if (s.socket >= 0 || s.in_use) {
      if (s.socket >= 0) close(s.socket);
      s = NetSocket{-1, 0};
    }
  }
}
