// The network start of a mode, and threads Rxrn and Rxfn, which take one
// stream of another instance as the RX input.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/freq_control.h"
#include "graphs/wg_mouse.h"
#include "io/net_control.h"
#include "io/net_receive.h"
#include "io/net_send.h"
#include "io/network.h"
#include "io/rate_measure.h"
#include "io/raw18.h"
#include "io/sound_streams.h"
#include "narrowband/baseband_buffers.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/calibration.h"
#include "wideband/calibration_files.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft1_transform.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

// Opens the sockets of the enabled send streams and, when a receive format is set, waits for a
// first datagram, connects back to its sender over TCP and takes the sampling parameters before
// the buffers are sized. After that, one shared loop pulls datagrams, checks header and packet
// number and moves values one at a time into the current block, with zeros for lost ones. Each
// thread describes its stream in a NetReceiver, whose two callbacks give the block's address and
// hand on a full block. init_network has to succeed before either thread runs, because they rely
// on its socket, block sizes and first packet.
int32_t freq_from_input;
int32_t net_error_count;
NetPacket net_first_packet;
void (*net_read_mode_parameters)();

namespace {

// Owns the memory behind net_baseb16_ring, so the ring pointer is valid only until the next
// assign.
std::vector<uint8_t> baseb16_store;

// Matches one single receive bit. No bit, or two bits together, gives nullptr, which init_network
// turns into error 1253.
const char* format_name(int32_t receive) {
  switch (receive) {
    case NET_RECEIVE_RAW16: return "RAW16";
    case NET_RECEIVE_RAW18: return "RAW18";
    case NET_RECEIVE_RAW24: return "RAW24";
    case NET_RECEIVE_FFT1: return "FFT1";
    case NET_RECEIVE_TIMF2: return "TIMF2";
    case NET_RECEIVE_BASEB16: return "BASEBAND16";
    case NET_RECEIVE_BASEB24: return "BASEBAND24";
    default: return nullptr;
  }
}

// The default covers everything unknown as well as BASEBAND24, so format_name has to accept the
// value first.
int32_t format_of(int32_t receive) {
  switch (receive) {
    case NET_RECEIVE_RAW16: return RAW16;
    case NET_RECEIVE_RAW18: return RAW18;
    case NET_RECEIVE_RAW24: return RAW24;
    case NET_RECEIVE_FFT1: return FFT1;
    case NET_RECEIVE_TIMF2: return TIMF2;
    case NET_RECEIVE_BASEB16: return BASEBAND16;
    default: return BASEBAND24;
  }
}

int32_t receive_format() { return ui.network_flag & NET_RECEIVE_MASK; }

// A thread of -1 tests only the global stop; the comparison with 0 also keeps -1 from indexing
// thread_command.
bool stopping(int32_t thread) {
  return kill_all_flag || (thread >= 0 && thread_command[thread] != THRCMD_RUN);
}

// A UDP socket into `slot`; 0, or the error number.
int32_t open_udp_socket(int32_t slot) {
  const int32_t s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return 1249;
  // The socket enters the table before fcntl can fail, so its descriptor is still on record when
  // an error is returned.
  net_sockets[slot] = NetSocket{s, 1};
  if (fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) != 0) return 889666;
  return 0;
}

int32_t open_send_sockets() {
  const uint32_t address = inet_addr(netsend_ip);
  // The format number serves as flag bit, stream index and port offset: with base port 50000, FFT1
  // (3) is bit 8 and goes to port 50003.
  for (int32_t f = RAW16; f <= BASEBAND24; f++) {
    if (!(ui.network_flag & (1 << f))) continue;
    if (int32_t e = open_udp_socket(net_send_slot(f))) return e;
    net_streams[f].address = address;
    net_streams[f].port = static_cast<uint16_t>(network_parms.port + f);
  }
  return 0;
}

// The BASEBAND16 ring: sixteen chunks of about a twentieth of a second,
// at an I/Q pair of int16 per RF channel and output sample. The chunk is a
// receiver's input block: one of twice that length (a sixth of a second
// after the rounding up) kept the receiver's output from ever starting.
void size_baseband16_ring() {
  const int32_t bytes_per_second = std::max(1, genparm[GENPARM_OUTPUT_SPEED]) * 4 * std::max(1, ui.rx_rf_channels);
  // Both clamp limits are powers of two, so the chunk and the sixteen-chunk ring are as well. At
  // 48000 samples/s and one channel there are 192000 bytes/s; a twentieth is 9600, rounded up to
  // 16384, and the ring takes 262144 bytes.
  net_baseb16_chunk = std::clamp(round_to_power_of_two(bytes_per_second / 20), 1024, 65536);
  baseb16_store.assign(static_cast<size_t>(16 * net_baseb16_chunk), 0);
  net_baseb16_ring = baseb16_store.data();
  net_baseb16_size = 16 * net_baseb16_chunk;
  net_baseb16_wr = 0;
  net_baseb16_rd = 0;
}

void size_and_allocate() {
  compute_rx_buffer_sizes();
  // The sizing can itself end the mode, and then nothing is allocated.
  if (!kill_all_flag && mode_exit_code == 0) allocate_rx_buffers(1);
}

int32_t open_receive_socket(int32_t port) {
  // A failed switch to non-blocking mode is reported as 1249 here, the same number as a failed
  // socket call.
  if (int32_t e = open_udp_socket(NET_RECEIVE_SOCKET)) return e == 889666 ? 1249 : e;
  const int32_t s = net_sockets[NET_RECEIVE_SOCKET].socket;
  // Room for about 92 packets of 1416 bytes while the thread is busy. The results of the two
  // buffer-size calls are ignored, so the system may grant less.
  int rbuf = 131072, sbuf = 8192, on = 1;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rbuf, sizeof rbuf);
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sbuf, sizeof sbuf);
  // This has to precede bind to have an effect; it lets several sockets share the port.
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return 1266;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  at.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return 1267;
  const uint32_t group = ntohl(inet_addr(netrec_ip));
  if (group >= 0xE0000001u && group <= 0xEFFFFFFFu) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(group);
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) return 1268;
  }
  return 0;
}

bool key_pressed() {
  poll_key();
  return take_key();
}

// The first datagram of the right size, with its sender; false after a
// fatal error. It goes into a buffer longer than a packet, so that a longer
// datagram shows its true length.
bool wait_first_packet(uint32_t& sender) {
  const int32_t s = net_sockets[NET_RECEIVE_SOCKET].socket;
  int32_t shown = 0, errors = 0;
  for (;;) {
    if (kill_all_flag) return false;
    pollfd r{s, POLLIN, 0};
    // The short poll and the sleep below make a round of about 130 ms, in which the counter on the
    // screen moves on and a key press can end the wait with error 1269.
    if (poll(&r, 1, 30) <= 0) {
      shown = shown >= 999 ? 0 : shown + 1;
      write_textf(5, 0, "%d   ", shown);
      refresh_screen();
      sleep_us(100000);
      if (key_pressed()) {
        tmverr(1269);
        return false;
      }
      continue;
    }
    uint8_t buffer[NET_PACKET_BYTES + 1];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t got = recvfrom(s, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0) continue;
    if (got != NET_PACKET_BYTES) {
      write_textf(0, 4, "NET RX ERROR %d    received %d expected %d", ++errors, static_cast<int32_t>(got),
                  NET_PACKET_BYTES);
      continue;
    }
    // The packet is kept for its header: init_network takes centre frequency and direction from
    // it, and the TIMF2 set-up its sample type. The receiving loop starts with a later datagram.
    memcpy(&net_first_packet, buffer, NET_PACKET_BYTES);
    sender = from.sin_addr.s_addr;
    return true;
  }
}

bool connect_to_sender(uint32_t sender) {
  const int32_t s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    tmverr(1249);
    return false;
  }
  // Recorded before connecting, so the table holds the descriptor even if the attempt is broken
  // off.
  net_sockets[NET_CLIENT_SOCKET] = NetSocket{s, 1};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = sender;
  to.sin_port = htons(static_cast<uint16_t>(net_control_port));
  // Repeats until the sender accepts, a key is pressed or everything stops; there is no limit on
  // the number of attempts.
  for (int32_t attempt = 1; connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0; attempt++) {
    if (kill_all_flag) return false;
    sleep_us(100000);
    write_textf(0, 5, "Trying to connect %d,  errno=%d", attempt, errno);
    refresh_screen();
    if (key_pressed()) {
      tmverr(1269);
      return false;
    }
  }
  return true;
}

bool take_mode_info(int32_t receive) {
  // The RAW formats and FFT1 share one request; the other three formats have their own.
  const int32_t code = receive == NET_RECEIVE_BASEB16   ? NETMSG_GET_BASEB16_INFO
                       : receive == NET_RECEIVE_BASEB24 ? NETMSG_GET_BASEB24_INFO
                       : receive == NET_RECEIVE_TIMF2   ? NETMSG_GET_TIMF2_INFO
                                                        : NETMSG_GET_RAW_INFO;
  NetModeInfo m{};
  if (!net_request(code, -1) || !net_recv(&m, sizeof m)) return false;
  ui.rx_ad_speed = m.rate;
  ui.rx_ad_channels = m.ad_channels;
  ui.rx_rf_channels = m.rf_channels;
  ui.rx_input_mode = m.input_mode;
  snd[RXAD].block_bytes = m.block_bytes;
  // Runs after the sender's rate, channels and input mode are in `ui`, so the parameters can be
  // read for that input. The FFT1 values are set after it, so that the sender's transform size and
  // window replace those just read.
  if (net_read_mode_parameters) net_read_mode_parameters();
  if (receive == NET_RECEIVE_FFT1) {
    fft1_size = m.fft1_size;
    fft1_n = m.fft1_n;
    genparm[GENPARM_FIRST_FFT_WINDOW] = m.fft1_window;
  }
  fg_par.direction = calibration_active ? (receive == NET_RECEIVE_FFT1 ? 0 : 1) : fg_par.direction;
  // A sender with 32-bit input delivers only 16 bits per sample as RAW16. The DWORD flag is
  // cleared and the block halved, for example from 8192 to 4096 bytes, to keep the same number of
  // frames.
  if ((m.input_mode & DWORD_INPUT) && receive == NET_RECEIVE_RAW16) {
    ui.rx_input_mode &= ~DWORD_INPUT;
    snd[RXAD].block_bytes /= 2;
  }
  return true;
}

// The sender's filter correction, or the own file's.
bool take_filter_corr() {
  write_text(0, 6, "Waiting for filter calibration info");
  uint8_t answer = 0;
  if (!net_request(NETMSG_GET_FILTER_CORR, -1) || !net_recv(&answer, 1)) return false;
  // A first byte of 1 announces data. With another value nothing more is read from the connection
  // and the local file is used.
  if (answer != 1) {
    load_filter_corr();
    return true;
  }
  int32_t words[3];
  if (!net_recv(words, sizeof words)) return false;
  // A non-zero third word is the point count of a response that is installed as it comes. With
  // zero there, the second word is the count and the response is converted first.
  const int32_t points = words[2] != 0 ? words[2] : words[1];
  // The count comes from the network and sets the size of both vectors, so it is bounded before
  // they are made.
  if (points <= 0 || points > FILTER_CORR_MAX_POINTS) {
    tmverr(1055);
    return false;
  }
  std::vector<float> response(static_cast<size_t>(points) * 2 * ui.rx_rf_channels);
  std::vector<float> amplitude(static_cast<size_t>(points));
  // The reads follow the order of sending: two floats per point and channel, then one amplitude
  // per point. For 1024 points and 2 channels that is 16384 bytes, then 4096.
  if (!net_recv(response.data(), static_cast<int32_t>(response.size() * 4)) ||
      !net_recv(amplitude.data(), points * 4))
    return false;
  if (words[2] != 0)
    install_filter_corr(words[2], response.data(), amplitude.data());
  else
    convert_and_install_filter_corr(words[0], words[1], response.data(), amplitude.data());
  return true;
}

bool take_iq_corr() {
  write_text(0, 6, "Waiting for I/Q balance calibration info");
  uint8_t answer = 0;
  if (!net_request(NETMSG_GET_IQ_CORR, -1) || !net_recv(&answer, 1)) return false;
  if (answer != 1) {
    load_iq_corr();
    return true;
  }
  int32_t segments = 0;
  if (!net_recv(&segments, 4)) return false;
  if (segments < 0 || segments > 65536) {
    tmverr(1049);
    return false;
  }
  // Static because iq_corr_segment_data points into it after this function has returned.
  static std::vector<float> data;
  // Eight floats per segment and RF channel: 256 segments with 2 channels make 4096 floats, or
  // 16384 bytes.
  data.assign(static_cast<size_t>(segments) * 2 * ui.rx_rf_channels * 4, 0.0f);
  if (!net_recv(data.data(), static_cast<int32_t>(data.size() * 4))) return false;
  iq_corr_segments = segments;
  iq_corr_segment_data = data.data();
  build_iq_corr_table();
  return true;
}

void fail(int32_t code) { tmverr(code); }

}  // namespace

void init_network() {
  // The entries are overwritten without a close, so sockets of an earlier start must be closed
  // before this call.
  for (NetSocket& s : net_sockets) s = NetSocket{-1, 0};
  reset_net_streams();
  reset_net_server();
  net_error_count = 0;
  // Stays 0 unless the ring is sized further down, which happens only when no stream is received.
  net_baseb16_size = 0;
  net_baseb16_chunk = 0;
  clear_screen();
  if (!read_par_network()) return fail(1265);
  // Fills both address buffers, which the send and receive sockets below parse; the ports come
  // from the par_network values read just before.
  read_ip_files(0);
  if (int32_t e = open_send_sockets()) return fail(e);
  if (ui.network_flag & NET_SEND_MASK) {
    // RAW18 and RAW24 carry more than 16 bits per sample, so they are refused unless the input is
    // 32-bit.
    if (!(ui.rx_input_mode & DWORD_INPUT) && (ui.network_flag & (1 << RAW18))) return fail(1250);
    if (!(ui.rx_input_mode & DWORD_INPUT) && (ui.network_flag & (1 << RAW24))) return fail(1251);
    if (int32_t e = open_net_listener()) return fail(e);
  }
  const int32_t receive = receive_format();
  if (receive == 0) {
    size_and_allocate();
    if (ui.network_flag & (1 << BASEBAND16)) size_baseband16_ring();
    return;
  }
  const char* name = format_name(receive);
  if (!name) return fail(1253);
  const int32_t port = network_parms.port + format_of(receive);
  if (int32_t e = open_receive_socket(port)) return fail(e);
  write_textf(0, 1, "Listening to network for %s RX input", name);
  write_textf(0, 2, "Group %s,  port %d", netrec_ip, port);
  refresh_screen();
  uint32_t sender = 0;
  if (!wait_first_packet(sender)) return;
  // The address is in network byte order, so its bytes in memory already stand in dotted order.
  const auto* a = reinterpret_cast<const uint8_t*>(&sender);
  write_textf(0, 4, "received %s data from   %d.%d.%d.%d", name, a[0], a[1], a[2], a[3]);
  if (!connect_to_sender(sender)) return;
  write_text(0, 5, "                                                  ");
  write_text(0, 5, "Connect sucessful !!");
  write_text(0, 6, "Waiting for mode info");
  refresh_screen();
  if (!take_mode_info(receive)) return;
  // Calibration stops here with the mode info alone: no buffers are allocated, and corrections and
  // centre frequency stay as they are.
  if (calibration_active) return;
  // Has to follow take_mode_info, which supplies the rate, channels and block size that the sizes
  // depend on.
  size_and_allocate();
  if (kill_all_flag || mode_exit_code != 0) return;
  clear_screen();
  // For TIMF2 the corrections come from the local files; for the other formats the sender is asked
  // first, filter before I/Q.
  if (receive == NET_RECEIVE_TIMF2) {
    load_filter_corr();
    load_iq_corr();
  } else if (!take_filter_corr() || !take_iq_corr()) {
    return;
  }
  // The baseband streams leave the centre frequency as set locally; the other formats take it from
  // the first packet.
  if (receive != NET_RECEIVE_BASEB16 && receive != NET_RECEIVE_BASEB24) {
    freq_from_input = 1;
    fg_par.center_freq = net_first_packet.header.centre_mhz;
    fg_par.direction = receive == NET_RECEIVE_TIMF2 ? -1 : net_first_packet.header.direction;
  }
  clear_screen();
  refresh_screen();
}

void count_net_error() {
  // The first two errors are only counted. The third shows as "Network error 1".
  if (++net_error_count <= 2) return;
  char text[40];
  snprintf(text, sizeof text, "Network error %d", net_error_count - 2);
  show_wg_message(text, 3);
}

bool receive_net_packet(NetPacket& packet, int32_t thread) {
  const int32_t s = net_sockets[NET_RECEIVE_SOCKET].socket;
  for (;;) {
    pollfd r{s, POLLIN, 0};
    if (stopping(thread)) return false;
    // The timeout bounds how long a stop request can go unnoticed on a silent network: about 300
    // ms.
    if (poll(&r, 1, 300) <= 0) continue;
    uint8_t buffer[NET_PACKET_BYTES];
    // MSG_TRUNC returns the datagram's full length even when it exceeds the buffer, so an overlong
    // one fails the length test too.
    const ssize_t got = recv(s, buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT);
    if (got < 0) continue;
    if (got != NET_PACKET_BYTES) {
      // Another length is no packet of ours: its bytes are not used.
      count_net_error();
      write_textf(0, 10, "NET RX ERROR. Received %d  Expected %d", static_cast<int32_t>(got), NET_PACKET_BYTES);
      write_text(0, 11, "Incompatible Tamrel version?");
      continue;
    }
    NetPacketHeader h;
    memcpy(&h, buffer, sizeof h);
    // These values go straight into the frequency control, so a non-finite centre or a direction
    // other than 1 or -1 drops the packet before `packet` is touched.
    if (!std::isfinite(h.centre_mhz) || (h.direction != 1 && h.direction != -1)) {
      count_net_error();
      write_textf(0, 10, "NET RX ERROR. Bad header in packet %d", h.packet_no);
      continue;
    }
    memcpy(&packet, buffer, NET_PACKET_BYTES);
    // The receiver follows the sender's tuning; the hardware frequency is recomputed only after a
    // change, not for each packet.
    if (!calibration_active &&
        (h.centre_mhz != fg_par.center_freq || h.direction != fg_par.direction || h.direction != fft1_direction)) {
      fg_par.center_freq = h.centre_mhz;
      fg_par.direction = h.direction;
      fft1_direction = h.direction;
      compute_fg_hardware_frequency();
    }
    return true;
  }
}

namespace {

// One receiving thread's state: where payload values go (a block of its
// own width), the packet being read and what the next packet must carry.
struct NetReceiver {
  int32_t thread;
  NetPacket* packet;
  int32_t in_width;    // payload bytes per value
  int32_t out_width;   // block bytes per value
  int32_t convert;     // how a value changes on the way
  int32_t block_bytes;
  int32_t align;       // a packet starts on a multiple of this
  bool offsets_checked;
  int32_t gap_limit;   // longest gap that is filled, in block bytes
  // Asked again for each value, because completing a block moves the place where the next one
  // goes.
  uint8_t* (*block)();
  void (*complete)();
  // Bytes already written to the block; `rd` counts the payload bytes already used. The two differ
  // when the widths do.
  int32_t wr;
  int32_t rd;
  uint16_t expected;
};

// THREE_TO_FOUR widens 24-bit values to 32 bits; FLOAT_TO_INT scales a float to a 32-bit integer.
enum Convert { COPY, THREE_TO_FOUR, FLOAT_TO_INT };
constexpr int32_t LATE_PACKETS = 64;

// start_screen_wakeups has to initialise this before the first block completes and calls
// rate_step.
RateMeasure rate;

void rate_step() {
  float measured;
  if (measure_rate(rate, snd[RXAD].block_frames, rx_restart_count, current_time(), measured))
    measured_ad_rate = measured;
}

uint8_t* timf1_block() { return timf1_buf + timf1_wr; }
void complete_timf1_block() {
  finish_timf1_block();
  rate_step();
}
uint8_t* packed_block() { return net_pack_buf; }
void complete_packed_block() {
  // Packed blocks collect in net_pack_buf and are expanded into the timf1 position that the other
  // formats fill directly. The expansion comes first, because the next call finishes that block.
  raw18_unpack(net_pack_buf, snd[RXAD].block_bytes / 16, reinterpret_cast<int32_t*>(timf1_buf + timf1_wr));
  complete_timf1_block();
}

int32_t fft1_write_offset;
uint8_t* fft1_slot() { return reinterpret_cast<uint8_t*>(fft1_buf + fft1_write_offset); }
void complete_fft1_transform() {
  // Counted in floats, and the mask needs a ring of power-of-two length. With 4096 floats per
  // transform and a mask of 16383, 12288 + 4096 wraps to 0.
  fft1_write_offset = (fft1_write_offset + fft1_transform_floats) & fft1_mask;
  // Release order makes the transform's data visible to a thread that reads the new position with
  // acquire.
  fft1_wr_pos.store(fft1_write_offset, std::memory_order_release);
  fft1_wr_index.store(fft1_write_offset / fft1_transform_floats, std::memory_order_release);
  fft1_filled_slots = std::min(fft1_filled_slots + 1, fft1_slot_mask);
  set_event(EVENT_TIMF1_DATA);
  rate_step();
  // A transform is this input's block: its time stamp is the one a report
  // keeps, so that the next report comes 1.5 s later.
  block_time_ms = get_ms_of_day();
  // The absolute value matters at midnight: the millisecond count falls back to 0, and a plain
  // difference would stay negative and hold back the reports.
  if (std::abs(block_time_ms - net_freq_report_ms) > 1500) send_net_frequencies();
}

void advance(NetReceiver& r) {
  r.wr += r.out_width;
  // Assumes that block_bytes is a multiple of out_width; otherwise the last value would run past
  // the block's end.
  if (r.wr < r.block_bytes) return;
  r.complete();
  r.wr = 0;
}

void put_value(NetReceiver& r) {
  uint8_t* to = r.block() + r.wr;
  const uint8_t* from = r.packet->payload + r.rd;
  switch (r.convert) {
    case COPY: memcpy(to, from, r.out_width); break;
    case THREE_TO_FOUR: net24_to_sample(from, to); break;
    default: {
      float v;
      memcpy(&v, from, 4);
      // The limits are the largest floats that fit an int32; 2147483647 would round up to 2^31 and
      // overflow the conversion. A value of 1.5 becomes 384.
      const auto sample = static_cast<int32_t>(std::clamp(v * 256.0f, -2147483520.0f, 2147483520.0f));
      memcpy(to, &sample, 4);
    }
  }
  r.rd += r.in_width;
  advance(r);
}

// `bytes` counts block bytes, not payload bytes. Going through advance hands on each block that
// fills up, so a long gap keeps its length in time.
void put_zeros(NetReceiver& r, int32_t bytes) {
  for (int32_t done = 0; done < bytes && !stopping(r.thread); done += r.out_width) {
    memset(r.block() + r.wr, 0, r.out_width);
    advance(r);
  }
}

// For 3-byte values widened to 4, a packet of 1392 bytes holds 464 values and fills 1856 block
// bytes.
int32_t values_per_packet(const NetReceiver& r) { return NET_PAYLOAD_BYTES / r.in_width * r.out_width; }

// The next packet that fits the stream; false when the thread is to end.
// Repeated and late packets are dropped; a gap becomes zeros.
bool next_packet(NetReceiver& r) {
  for (;;) {
    if (!receive_net_packet(*r.packet, r.thread)) return false;
    const NetPacketHeader& h = r.packet->header;
    // Without checked offsets the current position stands in for the packet's own, so only the
    // packet number decides.
    const int32_t offset = r.offsets_checked ? h.block_offset : r.wr;
    if (offset < 0 || offset >= r.block_bytes || offset % r.align != 0) {
      count_net_error();
      write_textf(0, 10, "NET RX ERROR. Packet %d at offset %d", h.packet_no, h.block_offset);
      continue;
    }
    r.rd = 0;
    // The 16-bit difference survives the counter's wrap: with 65535 expected, packet 1 gives 2,
    // meaning two packets were lost.
    const auto ahead = static_cast<int16_t>(h.packet_no - r.expected);
    if (ahead == 0 && offset == r.wr) {
      r.expected = h.packet_no + 1;
      return true;
    }
    count_net_error();
    // A packet a little behind was repeated or overtaken; one far away in
    // either direction starts the count again.
    if (ahead < 0 && ahead > -LATE_PACKETS) continue;
    const int64_t gap = ahead > 0 ? int64_t{ahead} * values_per_packet(r) : -1;
    // The shortest way forward to the packet's position, always less than a block. From 3000 to
    // 1000 in a block of 4096 it is 2096 bytes, through the block's end.
    const int32_t to_offset = (offset - r.wr + r.block_bytes) % r.block_bytes;
    const bool consistent = gap > 0 && (r.wr + gap) % r.block_bytes == offset;
    // The gap is filled in full only if packet count and offset agree and it is below the limit.
    // Otherwise the position is just brought in line with the packet, so that samples keep their
    // place in the frame.
    put_zeros(r, consistent && gap < r.gap_limit ? static_cast<int32_t>(gap) : to_offset);
    r.expected = h.packet_no + 1;
    return true;
  }
}

void run_receiver(NetReceiver& r) {
  r.block_bytes = r.block_bytes;
  if (receive_net_packet(*r.packet, r.thread)) {
    const NetPacketHeader& h = r.packet->header;
    // The stream may be joined at any packet number; counting starts from the first one that
    // arrives.
    r.expected = h.packet_no + 1;
    r.wr = 0;
    r.rd = 0;
    const int32_t offset = r.offsets_checked ? h.block_offset : 0;
    if (offset >= 0 && offset < r.block_bytes && offset % r.align == 0) {
      // The part of the block before the joining point is zeroed, since its packets were not
      // received. An unusable offset leaves the start at 0.
      memset(r.block(), 0, offset);
      r.wr = offset;
    }
    while (!stopping(r.thread)) {
      // 1392 divides by 2, 3 and 4, so `rd` lands exactly on the payload's end and no value is
      // split between packets.
      if (r.rd >= NET_PAYLOAD_BYTES && !next_packet(r)) break;
      put_value(r);
    }
  }
  const int32_t s = net_sockets[NET_RECEIVE_SOCKET].socket;
  if (s >= 0) close(s);
  net_sockets[NET_RECEIVE_SOCKET] = NetSocket{-1, 0};
}

void start_screen_wakeups() {
  const float wake = snd[RXAD].interrupt_rate * 0.1f;
  // Wakes the screen about ten times a second: 93.75 blocks/s gives 9. Slow rates, NaN and values
  // too large for the conversion give 1.
  const int32_t blocks = wake >= 1 && wake < 1e9f ? static_cast<int32_t>(wake) : 1;
  screen_wake_blocks = blocks;
  screen_wake_countdown = blocks;
  start_rate_measure(rate, snd[RXAD].interrupt_rate, rx_restart_count, current_time());
}

}  // namespace

void run_net_receive_thread() {
  thread_body_begin(THREAD_RXRN);
  start_screen_wakeups();
  const int32_t receive = receive_format();
  NetReceiver r{};
  r.thread = THREAD_RXRN;
  r.block_bytes = snd[RXAD].block_bytes;
  // Offsets must fall on whole frames, or channels and I/Q would change places.
  r.align = std::max(2, snd[RXAD].framesize);
  r.offsets_checked = true;
  // In block bytes; a gap of this size or more is not filled in full.
  r.gap_limit = 2 * fft1_bytes;
  r.block = timf1_block;
  r.complete = complete_timf1_block;
  r.in_width = r.out_width = 2;
  r.convert = COPY;
  switch (receive) {
    case NET_RECEIVE_RAW18:
      r.packet = &net_streams[RAW18].packet;
      r.block_bytes = raw18_packed_bytes(snd[RXAD].block_bytes);
      r.align = 2;
      // Twice fft1_bytes scaled by 18/32, because this block is counted in packed bytes: 16384
      // gives 18432.
      r.gap_limit = fft1_bytes * 36 / 32;
      r.block = packed_block;
      r.complete = complete_packed_block;
      break;
    case NET_RECEIVE_RAW24:
    case NET_RECEIVE_BASEB24:
      r.packet = &net_streams[RAW24].packet;
      r.in_width = 3;
      r.out_width = 4;
      r.convert = THREE_TO_FOUR;
      break;
    case NET_RECEIVE_TIMF2:
      r.packet = &net_streams[RAW16].packet;
      // The packets count their end in the sender's timf2 ring.
      r.offsets_checked = false;
      r.align = 1;
      // This bit of the first packet marks a float payload, which is turned into 32-bit integers.
      // Without it the values are copied as 16-bit. The choice holds for the whole run.
      if (net_first_packet.header.aux_byte & 0x80) {
        r.in_width = r.out_width = 4;
        r.convert = FLOAT_TO_INT;
      }
      break;
    default: r.packet = &net_streams[RAW16].packet;
  }
  run_receiver(r);
  thread_body_end(THREAD_RXRN);
}

void run_net_fft1_thread() {
  thread_body_begin(THREAD_RXFN);
  start_screen_wakeups();
  fft1_write_offset = 0;
  NetReceiver r{};
  r.thread = THREAD_RXFN;
  r.packet = &net_streams[FFT1].packet;
  r.in_width = r.out_width = 4;
  r.convert = COPY;
  // One block is one transform of 4-byte floats, written straight into its fft1 ring slot.
  r.block_bytes = 4 * fft1_transform_floats;
  r.align = 4;
  r.offsets_checked = true;
  r.gap_limit = 2 * r.block_bytes;
  r.block = fft1_slot;
  r.complete = complete_fft1_transform;
  run_receiver(r);
  thread_body_end(THREAD_RXFN);
}
