/*
 * Builds the binary control messages of the receivers, carries them over USB or TCP, and moves the
 * network units' UDP samples into the timf1 ring. The builders fill a caller's buffer and return
 * the length, so a builder call can stand as the length argument of a send or an exchange. On the
 * USB side a lock and a count of running calls keep the library loaded until the last call has
 * returned. On the network side a unit is connected first, then given its settings by exchanges,
 * and then its stream is opened, received in a loop and closed. Accepted datagrams go in at the
 * stream's own write position, and full blocks are handed on from there.
 */
#include "drivers/control_items.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "drivers/sdr_input_common.h"
#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/par_files.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "io/net_control.h"
#include "io/sound_streams.h"
#include "platform/clock.h"
#include "wideband/block_completion.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// Low byte first, whatever the byte order of the host: 0x1234 is stored as 34 12.
void put_u16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
  put_u16(p, v);
  put_u16(p + 2, v >> 16);
}

// The length, header included, takes the low 13 bits and the type the top 3. Length 9 with type 5
// gives 0xA009, stored as 09 A0.
int32_t put_header(uint8_t* m, int32_t length, int32_t type) {
  put_u16(m, static_cast<uint32_t>(length | type << 13));
  return length;
}

// Header in bytes 0 and 1, item number in bytes 2 and 3; the builders put their parameters from
// byte 4 on.
int32_t put_item(uint8_t* m, int32_t length, int32_t type, int32_t item) {
  put_u16(m + 2, static_cast<uint32_t>(item));
  return put_header(m, length, type);
}

}  // namespace

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

int32_t build_request(uint8_t* m, int32_t item) { return put_item(m, 4, CIT_REQUEST, item); }

int32_t build_request_with_parameter(uint8_t* m, int32_t item, int32_t parameter) {
  m[4] = static_cast<uint8_t>(parameter);
  return put_item(m, 5, CIT_REQUEST, item);
}

int32_t build_usb_receiver_state(uint8_t* m, int32_t input, int32_t state) {
  m[4] = static_cast<uint8_t>(input);
  m[5] = static_cast<uint8_t>(state);
  m[6] = 0;
  m[7] = 0;
  return put_item(m, 8, CIT_SET, CI_RECEIVER_STATE);
}

int32_t build_net_receiver_state(uint8_t* m, int32_t state, int32_t format) {
  m[4] = 0x80;
  m[5] = static_cast<uint8_t>(state);
  m[6] = static_cast<uint8_t>(format);
  m[7] = 1;
  return put_item(m, 8, CIT_SET, CI_RECEIVER_STATE);
}

// Fills 10 bytes, the longest message built here, so a buffer of 10 serves every builder.
int32_t build_frequency(uint8_t* m, int32_t channel, uint32_t value, int32_t last) {
  m[4] = static_cast<uint8_t>(channel);
  put_u32(m + 5, value);
  m[9] = static_cast<uint8_t>(last);
  return put_item(m, 10, CIT_SET, CI_FREQUENCY);
}

int32_t build_rf_gain(uint8_t* m, int32_t first, int32_t second) {
  m[4] = static_cast<uint8_t>(first);
  m[5] = static_cast<uint8_t>(second);
  return put_item(m, 6, CIT_SET, CI_RF_GAIN);
}

int32_t build_rf_filter(uint8_t* m, int32_t filter) {
  m[4] = 0;
  m[5] = static_cast<uint8_t>(filter);
  return put_item(m, 6, CIT_SET, CI_RF_FILTER);
}

int32_t build_ad_modes(uint8_t* m, int32_t modes) {
  m[4] = static_cast<uint8_t>(modes);
  m[5] = 1;
  return put_item(m, 6, CIT_SET, CI_AD_MODES);
}

int32_t build_dual_unit(uint8_t* m) {
  m[4] = 0;
  m[5] = 0x03;
  m[6] = 0xE8;
  m[7] = 0x03;
  return put_item(m, 8, CIT_SET, CI_DUAL_UNIT);
}

int32_t build_sample_rate(uint8_t* m, uint32_t rate) {
  m[4] = 0;
  put_u32(m + 5, rate);
  return put_item(m, 9, CIT_SET, CI_SAMPLE_RATE);
}

int32_t build_udp_packet_size(uint8_t* m, int32_t small) {
  m[4] = static_cast<uint8_t>(small);
  return put_item(m, 5, CIT_SET, CI_UDP_PACKET_SIZE);
}

// The register number takes the place of the item number. The length is 9 whatever data_bytes is,
// so bytes after the data go out as the caller left them. data_bytes may be 4 at most, because a
// 32-bit value cannot be shifted by 32.
int32_t build_ad6620_write(uint8_t* m, int32_t reg, uint32_t value, int32_t data_bytes) {
  put_u16(m + 2, static_cast<uint32_t>(reg));
  for (int32_t i = 0; i < data_bytes; i++) m[4 + i] = static_cast<uint8_t>(value >> 8 * i);
  return put_header(m, 9, CIT_AD6620);
}

int32_t build_data_ack(uint8_t* m) {
  m[2] = 0;
  return put_header(m, 3, CIT_DATA_ACK);
}

int32_t build_afedri_ext(uint8_t* m, int32_t command, int32_t parameter) {
  m[2] = 2;
  m[3] = static_cast<uint8_t>(command);
  m[4] = static_cast<uint8_t>(parameter);
  memset(m + 5, 0, 4);
  return put_header(m, 9, CIT_EXTENDED);
}

// --- USB -------------------------------------------------------------------

Ftd2xxEntries ftd2xx;
// Null while no device is open; call_sdr14 then refuses the call.
std::atomic<FtHandle> sdr14_device{nullptr};
uint8_t sdr14_message[10];

namespace {
// Guards the two variables below. It is recursive, so a free routine that runs while it is held
// can take it again on the same thread.
std::recursive_mutex library_lock;
int32_t calls_in_flight;
// Set when a close found calls still running; the last of them then frees the library.
void (*pending_free)();
}  // namespace

// Pairs with end_sdr14_library_call. While the count is above zero the library stays loaded, even
// if the device is closed meanwhile.
void begin_sdr14_library_call() {
  std::lock_guard<std::recursive_mutex> hold(library_lock);
  calls_in_flight++;
}

void end_sdr14_library_call() {
  std::lock_guard<std::recursive_mutex> hold(library_lock);
  calls_in_flight--;
  if (calls_in_flight == 0 && pending_free) {
    void (*free_library)() = pending_free;
    // Cleared before the call, so that a nested begin and end inside the free routine cannot run
    // it a second time.
    pending_free = nullptr;
    free_library();
  }
}

// Closes the handle at once but frees the library only when no call is inside it. With one read
// running, the free routine is kept and runs as that read ends.
void close_sdr14_device(void (*free_library)()) {
  std::lock_guard<std::recursive_mutex> hold(library_lock);
  // The exchange leaves null behind, so a second close finds no handle to close again.
  FtHandle device = sdr14_device.exchange(nullptr);
  if (device && ftd2xx.FT_Close) ftd2xx.FT_Close(device);
  if (calls_in_flight == 0)
    free_library();
  else
    pending_free = free_library;
}

namespace {

// One library call on the open device; false when there is none (the
// close came first).
template <typename Call>
bool call_sdr14(Call call, FtStatus& status) {
  {
    // The test and the count share one hold of the lock, so a close comes either before both or
    // after both. The library call itself runs without the lock, and a slow read does not hold up
    // a close.
    std::lock_guard<std::recursive_mutex> hold(library_lock);
    if (!sdr14_device.load() || pending_free) return false;
    calls_in_flight++;
  }
  status = call(sdr14_device.load());
  end_sdr14_library_call();
  return true;
}

}  // namespace

// Gives up silently after 25 attempts, on an error status or when the device is closed; the caller
// gets no result.
void sdr14_write(const void* data, int32_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  int32_t done = 0;
  for (int32_t attempt = 0; attempt < 25 && done < length; attempt++) {
    uint32_t written = 0;
    FtStatus status;
    if (!call_sdr14(
            [&](FtHandle h) {
              return ftd2xx.FT_Write(h, const_cast<uint8_t*>(p + done), static_cast<uint32_t>(length - done), &written);
            },
            status) ||
        status != 0)
      return;
    // A short write continues where it stopped: 4 of 9 bytes written leaves 5 to send from offset
    // 4.
    done += static_cast<int32_t>(written);
    if (done < length) yield_thread();
  }
}

// Gives the full length or -1, never a partial count. It first waits up to 50 times 5 ms, about
// 250 ms, for all bytes to be queued, and then reads in at most 25 attempts.
int32_t sdr14_read(void* buffer, int32_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (int32_t poll = 0; poll < 50; poll++) {
    uint32_t queued = 0;
    FtStatus status;
    if (!call_sdr14([&](FtHandle h) { return ftd2xx.FT_GetQueueStatus(h, &queued); }, status)) return -1;
    // A wait that runs out or a bad status still leads on to the read, whose own result decides.
    if (status != 0 || queued >= static_cast<uint32_t>(length)) break;
    if (kill_all_flag) return -1;
    sleep_us(5000);
  }
  int32_t done = 0;
  for (int32_t attempt = 0; attempt < 25 && done < length; attempt++) {
    if (kill_all_flag) return -1;
    uint32_t got = 0;
    FtStatus status;
    if (!call_sdr14([&](FtHandle h) { return ftd2xx.FT_Read(h, p + done, static_cast<uint32_t>(length - done), &got); },
                    status) ||
        status != 0)
      return -1;
    done += static_cast<int32_t>(got);
    if (done < length) yield_thread();
  }
  return done == length ? length : -1;
}

// What a reply reader skips: a data block or an over-long reply. Its own,
// so that nothing lands in the timf1 ring while the chain reads it.
static uint8_t sdr14_scratch[8192];

// Returns the item number of a reply, 0 when a read fails and -1 after skipping 8192 bytes. out
// needs room for 69 bytes.
int32_t read_sdr14_reply(uint8_t* out) {
  uint8_t word_bytes[2];
  if (sdr14_read(word_bytes, 2) != 2) return 0;
  const int32_t word = get_u16(word_bytes);
  // The type bits are still in the word, so a nonzero type makes it at least 8192 and it is
  // skipped. A word of 10 is a reply with 6 bytes after the item number.
  if (word >= 80 || word <= 4) {
    out[0] = 0;
    return sdr14_read(sdr14_scratch, 8192) == 8192 ? -1 : 0;
  }
  const int32_t count = word - 4;
  uint8_t item_bytes[2];
  if (sdr14_read(item_bytes, 2) != 2) return 0;
  // Replies with 70 to 75 bytes of data are read to keep the stream in step, but land in the
  // scratch buffer; out is left untouched while the item number is still returned.
  uint8_t* to = count > 69 ? sdr14_scratch : out;
  if (sdr14_read(to, count) != count) return 0;
  return get_u16(item_bytes);
}

// The length comes from the message's own header, so a builder must have filled sdr14_message
// before.
void write_ad6620_register() { sdr14_write(sdr14_message, get_u16(sdr14_message) & 0x1FF); }

// --- Network ---------------------------------------------------------------

namespace {

// One answer, waited for at most a second.
void read_control_answer(int32_t socket, uint8_t* answer) {
  // Cleared first, so a closed socket or a timeout leaves zeros, which identify_control_unit shows
  // as empty texts and version 0.
  memset(answer, 0, CONTROL_ANSWER_BYTES);
  if (socket < 0) return;
  pollfd r{socket, POLLIN, 0};
  if (poll(&r, 1, CONTROL_ANSWER_WAIT_MS) <= 0) return;
  if (recv(socket, answer, CONTROL_ANSWER_BYTES, MSG_DONTWAIT) < 0) answer[0] = 0;
}

}  // namespace

// Units without a connection are skipped, and an error on one unit is reported without keeping the
// message from the next.
void send_control_item(const int32_t* sockets, int32_t units, const uint8_t* message, int32_t length) {
  for (int32_t u = 0; u < units; u++) {
    if (sockets[u] < 0) continue;
    const int32_t error = net_send(sockets[u], 0, message, length);
    if (error != 0) tmverr(error);
  }
}

// Sends to all units before the common pause of 100 ms, then takes the answers one by one. Answers
// are read even when the caller passes null, as they would otherwise be waiting in the socket at
// the next exchange and be taken for its answer.
void exchange_control_item(const int32_t* sockets, int32_t units, const uint8_t* message, int32_t length,
                           uint8_t (*answers)[CONTROL_ANSWER_BYTES]) {
  send_control_item(sockets, units, message, length);
  sleep_us(100000);
  uint8_t scratch[CONTROL_ANSWER_BYTES];
  for (int32_t u = 0; u < units; u++) read_control_answer(sockets[u], answers ? answers[u] : scratch);
}

// Setting -1 makes a repeated close harmless and lets the senders skip the unit.
void close_control_socket(int32_t& socket) {
  if (socket >= 0) close(socket);
  socket = -1;
}

bool connect_control_unit(const int32_t address[4], int32_t port, int32_t& socket_out, int32_t thread) {
  // An input thread leaves the keys to the mode's command thread.
  auto given_up = [thread] {
    // An input thread gives up when its command is no longer THRCMD_RUN; with a negative thread
    // number any key ends the attempts.
    if (thread >= 0) return thread_command[thread] != THRCMD_RUN;
    poll_key();
    return tmv_inkey != 0;
  };
  // Stays -1 on every false return, so the caller never holds a socket closed here.
  socket_out = -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(static_cast<uint32_t>(address[0] << 24 | address[1] << 16 | address[2] << 8 | address[3]));
  for (int32_t attempt = 1;; attempt++) {
    // Each attempt gets a new socket, since the state of one whose connect failed is unspecified.
    const int32_t s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
      tmverr(1249);
      return false;
    }
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      sleep_us(30000);
      // Asked after a success too, so a stop or a key that came during the connect still cancels
      // it.
      if (given_up()) {
        close(s);
        return false;
      }
      socket_out = s;
      return true;
    }
    // Saved before close, which may change errno.
    const int32_t error = errno;
    close(s);
    if (attempt > 2) write_textf(1, 5, "Trying to connect %d,  errno=%d", attempt, error);
    refresh_screen();
    if (given_up() || kill_all_flag) return false;
    sleep_us(30000);
  }
}

// Each question overwrites the same answer buffer, so its value is shown before the next is asked.
// line moves down with each line shown. With product_answer given, the raw product answer is
// copied there and not shown.
void identify_control_unit(int32_t socket, int32_t* line, uint8_t* product_answer) {
  uint8_t m[10];
  uint8_t answer[1][CONTROL_ANSWER_BYTES];
  auto ask = [&](int32_t item) { exchange_control_item(&socket, 1, m, build_request(m, item), answer); };
  auto show = [&](const char* format, auto... values) {
    write_textf(1, (*line)++, format, values...);
    refresh_screen();
  };
  auto text = [&] {
    // Ends the text inside the buffer even if the unit sent no closing zero.
    answer[0][CONTROL_ANSWER_BYTES - 1] = 0;
    return reinterpret_cast<const char*>(answer[0] + 4);
  };
  // Versions come in hundredths: 123 is shown as 1.23.
  auto version = [&] { return get_u16(answer[0] + 4) * 0.01; };
  ask(CI_TARGET_NAME);
  show("Target Name = %s", text());
  ask(CI_SERIAL_NUMBER);
  show("Serial number = %s", text());
  ask(CI_INTERFACE_VERSION);
  show("Interface version = %f", version());
  ask(CI_FIRMWARE_VERSION);
  show("Boot code version = %f", version());
  ask(CI_FIRMWARE_VERSION_1);
  show("Firmware version = %f", version());
  ask(CI_HARDWARE_VERSION);
  show("Hardware version = %f", version());
  ask(CI_PRODUCT_ID);
  if (product_answer)
    memcpy(product_answer, answer[0], CONTROL_ANSWER_BYTES);
  else
    show("Product ID [%x][%x][%x][%x]", answer[0][4], answer[0][5], answer[0][6], answer[0][7]);
}

// The address counts only after true: a part above 255 is found after the parts before it have
// been stored.
bool parse_ip_address(const char* text, int32_t address[4]) {
  const size_t n = strlen(text);
  // Four single digits and three dots make 7 characters, four groups of three digits make 15.
  if (n < 7 || n > 15) return false;
  // Keeps out signs and blanks, which the %u conversions would accept.
  if (strspn(text, "0123456789.") != n) return false;
  unsigned a[4];
  char rest;
  // The final %c finds anything after the fourth number and raises the result to 5, so trailing
  // text is refused.
  if (sscanf(text, "%3u.%3u.%3u.%3u%c", &a[0], &a[1], &a[2], &a[3], &rest) != 4) return false;
  for (int32_t i = 0; i < 4; i++) {
    if (a[i] > 255) return false;
    address[i] = static_cast<int32_t>(a[i]);
  }
  return true;
}

// --- The UDP sample stream --------------------------------------------------

const UdpKind udp_kinds[4] = {
    {0x8404, 1028, 1024, false},
    {0x8204, 516, 512, false},
    {0x85A4, 1444, 1440, true},
    {0x8184, 388, 384, true},
};

// Decides by the 16-bit number whether a datagram is dropped and how many lost ones to replace
// with zeros. With 100 expected, 76 to 99 are dropped as late or repeated, and 103 gives a fill of
// 3. A jump of 25 or more either way, such as 125 or 75, is taken as a new start without fill.
SequenceStep next_sequence_step(uint16_t& expected, uint16_t s, bool zero_skip) {
  // For units whose numbers go from 65535 to 1: the missing 0 must not count as a lost datagram.
  if (zero_skip && expected == 0 && s != 0) expected = 1;
  // The cast makes the difference wrap, so the test also holds across 65535: with 2 expected,
  // 65534 gives 3 and is dropped.
  if (static_cast<uint16_t>(expected - s - 1) <= 23) return {true, 0};
  const uint16_t ahead = static_cast<uint16_t>(s - expected);
  const int32_t distance = ahead < 32768 ? ahead : 65536 - ahead;
  const int32_t fill = distance >= 25 ? 0 : ahead;
  expected = static_cast<uint16_t>(s + 1);
  return {false, fill};
}

// The zero goes in the low byte, which scales the sample by 256: 0x123456 becomes 0x12345600 and
// keeps its sign.
void widen_24_to_32(const uint8_t* from, int32_t samples, uint8_t* to) {
  for (int32_t k = 0; k < samples; k++) {
    to[4 * k] = 0;
    memcpy(to + 4 * k + 1, from + 3 * k, 3);
  }
}

namespace {

// Writes at w and moves it on, or writes zeros when data is null. A piece that meets the end of
// the ring is split: with 65536 bytes and w at 65000, 1024 bytes become 536 there and 488 at the
// start.
void write_ring(int32_t& w, const uint8_t* data, int32_t bytes) {
  while (bytes > 0) {
    const int32_t part = std::min(bytes, timf1_bytes - w);
    if (data) {
      memcpy(timf1_buf + w, data, part);
      data += part;
    } else {
      memset(timf1_buf + w, 0, part);
    }
    w = (w + part) & timf1_mask;
    bytes -= part;
  }
}

// The bytes a datagram's samples take in timf1.
int32_t ring_bytes_of(const UdpKind& kind) { return kind.bits24 ? kind.sample_bytes / 3 * 4 : kind.sample_bytes; }

// The samples of a datagram as timf1 holds them.
const uint8_t* ring_samples(const UdpKind& kind, const uint8_t* datagram, uint8_t* wide) {
  // 16-bit samples are used in place, so the result is valid only until the next receive into that
  // datagram buffer.
  if (!kind.bits24) return datagram + 4;
  widen_24_to_32(datagram + 4, kind.sample_bytes / 3, wide);
  return wide;
}

bool still_running(int32_t thread) { return !kill_all_flag && thread_command[thread] == THRCMD_RUN; }

// A datagram of the kind and an accepted number; false at a stop.
bool receive_accepted(UdpStream& stream, UdpUnit& unit, int32_t& fill) {
  const UdpKind& kind = *stream.kind;
  for (;;) {
    if (!still_running(stream.thread)) return false;
    // A datagram that is there is taken without a wait.
    ssize_t got = recv(unit.socket, unit.buffer, kind.datagram_bytes, MSG_DONTWAIT);
    if (got < 0) {
      pollfd r{unit.socket, POLLIN, 0};
      // Waiting in short slices brings the loop back to the stop test even when no datagrams
      // arrive.
      if (poll(&r, 1, UDP_WAIT_SLICE_MS) <= 0) continue;
      got = recv(unit.socket, unit.buffer, kind.datagram_bytes, MSG_DONTWAIT);
    }
    // A short or foreign datagram never reaches the ring.
    if (got != kind.datagram_bytes || get_u16(unit.buffer) != kind.header) continue;
    // Called only for datagrams of the right size and header, so foreign ones cannot disturb the
    // expected number.
    const SequenceStep step = next_sequence_step(unit.expected, get_u16(unit.buffer + 2), stream.zero_skip);
    if (step.drop) continue;
    fill = step.zero_fill;
    return true;
  }
}

void hand_over_blocks(UdpStream& stream) {
  // Adding timf1_bytes keeps the difference positive when w has wrapped and timf1_wr has not.
  // Blocks are finished only while more than two are pending, and the loop relies on
  // finish_timf1_block to move timf1_wr.
  while (((stream.w - timf1_wr + timf1_bytes) & timf1_mask) > 2 * snd[RXAD].block_bytes) {
    sdr_rate_step(stream.rate);
    finish_timf1_block();
  }
}

// Returns -1 after reporting the error. The option error code comes from the caller, while the
// other codes are fixed.
int32_t open_udp_socket(int32_t port, int32_t option_error) {
  const int32_t s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    tmverr(1284);
    return -1;
  }
  // Linux takes socket options as ints, never a single byte.
  const int32_t yes = 1;
  // The receive buffer has to hold the datagrams that arrive while the input thread is busy with
  // blocks.
  const int32_t receive = 131072, send = 8192;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_SNDBUF, &send, sizeof send) != 0) {
    close(s);
    tmverr(option_error);
    return -1;
  }
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(s);
    tmverr(1302);
    return -1;
  }
  return s;
}

}  // namespace

bool open_udp_stream(UdpStream& stream, int32_t kind_index, const int32_t* ports, int32_t units,
                     int32_t option_error, bool zero_skip, int32_t thread) {
  if (kind_index < 0 || kind_index > 3) {
    tmverr(46295);
    return false;
  }
  stream.kind = &udp_kinds[kind_index];
  stream.units = units;
  stream.zero_skip = zero_skip;
  stream.thread = thread;
  // Starts level with timf1_wr, so no bytes are pending at first.
  stream.w = timf1_wr;
  for (int32_t u = 0; u < units; u++) {
    stream.unit[u].expected = 0;
    stream.unit[u].socket = open_udp_socket(ports[u], option_error);
    if (stream.unit[u].socket < 0) {
      // Closes the first unit's socket when the second one fails.
      close_udp_stream(stream);
      return false;
    }
  }
  start_sdr_rate_measure(stream.rate);
  return true;
}

// Takes one datagram from each unit, stores the samples and hands on the full blocks. It returns
// false only at a stop, with nothing stored by that call.
bool receive_udp_stream(UdpStream& stream) {
  const UdpKind& kind = *stream.kind;
  const int32_t bytes = ring_bytes_of(kind);
  uint8_t wide[2][UDP_DATAGRAM_MAX / 3 * 4];
  int32_t fill;
  if (!receive_accepted(stream, stream.unit[0], fill)) return false;
  if (stream.units == 1) {
    // Each lost datagram is replaced by zeros of the same size, so later samples keep their place
    // in time. Three lost 1444-byte datagrams give 3 times 1920 bytes.
    for (; fill > 0; fill--) write_ring(stream.w, nullptr, bytes);
    write_ring(stream.w, ring_samples(kind, stream.unit[0].buffer, wide[0]), bytes);
  } else {
    // The zero count is not used with two units.
    int32_t ignored;
    if (!receive_accepted(stream, stream.unit[1], ignored)) return false;
    // The first unit's I/Q pair, then the second's.
    const int32_t pair = kind.bits24 ? 8 : 4;
    const uint8_t* a = ring_samples(kind, stream.unit[0].buffer, wide[0]);
    const uint8_t* b = ring_samples(kind, stream.unit[1].buffer, wide[1]);
    for (int32_t k = 0; k < bytes; k += pair) {
      write_ring(stream.w, a + k, pair);
      write_ring(stream.w, b + k, pair);
    }
  }
  hand_over_blocks(stream);
  return true;
}

void close_udp_stream(UdpStream& stream) {
  // Covers both units whatever stream.units says, so the socket of an unused unit must be
  // negative.
  for (int32_t u = 0; u < 2; u++) close_control_socket(stream.unit[u].socket);
}

// --- The network units' set-up and input threads -----------------------------

int32_t show_address_header(const AddressMenuTexts& t, const int32_t address[4], int32_t port) {
  clear_screen();
  int32_t line = 1;
  if (t.title) {
    set_text_colour(13);
    write_text(1, line++, t.title);
    set_text_colour(7);
  }
  write_textf(1, line++, t.address_line, address[0], address[1], address[2], address[3]);
  write_textf(1, line++, t.port_line, port);
  // Leaves one empty line below the header.
  return line + 1;
}

namespace {

// Asks until the text is a valid address; at program end it returns whatever was typed.
void ask_address(const AddressMenuTexts& t, int32_t address[4], int32_t line) {
  for (;;) {
    write_text(1, line, t.ask_address);
    char text[80] = {0};
    // The prompt starts in column 1, so its length plus 2 leaves one blank before the input.
    input_text(static_cast<int32_t>(strlen(t.ask_address)) + 2, line, text);
    if (kill_all_flag || parse_ip_address(text, address)) return;
    write_text(1, line + 1, "IP address format-error: Try again ");
  }
}

}  // namespace

// True means that socket is connected; X or the end of the program gives false. Changes to address
// and port go straight into the caller's variables and are kept in both cases.
bool run_address_menu(const AddressMenuTexts& t, int32_t address[4], int32_t& port, int32_t& socket) {
  for (;;) {
    int32_t line = show_address_header(t, address, port);
    for (int32_t i = 0; i < 3 && t.notes[i]; i++) write_text(1, line++, t.notes[i]);
    line++;
    for (const char* choice : t.choices) write_text(1, line++, choice);
    line++;
    const int32_t key = get_command_key();
    if (kill_all_flag) return false;
    switch (key) {
      case 'A':
        ask_address(t, address, line);
        break;
      case 'B':
        write_text(1, line, "New port number:");
        port = input_integer(18, line, 5, 0, 65535);
        break;
      case 'C':
        // A failed or cancelled connection brings the menu up again.
        if (connect_control_unit(address, port, socket)) return true;
        break;
      case 'X':
        return false;
      default:
        break;
    }
    if (kill_all_flag) return false;
  }
}

// connect_control_unit already repeats refused connections itself, so this loop mainly serves the
// case where no socket could be made. It gives false only when the thread or the program is to
// stop.
bool connect_for_input(const int32_t address[4], int32_t port, int32_t& socket, double start, int32_t thread) {
  while (!connect_control_unit(address, port, socket, thread)) {
    if (kill_all_flag || thread_command[thread] != THRCMD_RUN) return false;
    sleep_us(30000);
    write_textf(1, screen_last_line, "Waiting %.2f", static_cast<double>(current_time() - start));
    refresh_screen();
  }
  return true;
}

// The changes go through thread Sys because an exchange takes at least 100 ms, during which the
// input thread could not empty its UDP socket.
void start_following_through_sys(SysFollowing& follow, int32_t gain_code, int32_t freq_code) {
  start_sys_following(follow.gain, gain_code, hw_gain_change_count);
  start_sys_following(follow.freq, freq_code, hw_freq_change_count);
}

void stream_following_through_sys(UdpStream& stream, SysFollowing& follow) {
  while (thread_body_running(stream.thread)) {
    // The counters are looked at once per datagram, before the receive that may wait.
    follow_counter_through_sys(follow.gain, hw_gain_change_count);
    follow_counter_through_sys(follow.freq, hw_freq_change_count);
    if (!receive_udp_stream(stream)) break;
  }
  // Reached from both ways out of the loop, so following is ended for gain and frequency alike.
  end_sys_following(follow.gain);
  end_sys_following(follow.freq);
}

// Writes one line per key, such as "Rate dividend [100]", so keys and values must be in the same
// order. Opening with "w" empties the old file at once; the result is that of the trailer.
bool write_int_par_file(const char* path, int32_t count, const char* const keys[], const int32_t values[]) {
  FILE* file = fopen(path, "w");
  if (!file) return false;
  for (int32_t i = 0; i < count; i++) fprintf(file, "%s [%d]\n", keys[i], values[i]);
  return write_par_trailer(file);
}
