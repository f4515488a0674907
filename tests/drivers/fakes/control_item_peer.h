// A network receiver of the control-item family on 127.0.0.1: a TCP
// listener on an ephemeral port P that keeps every control message it gets
// and answers as the receivers do, and, while the receiver state is run,
// UDP datagrams of the set kind to port P carrying the two carriers. It
// can stay silent (no answers, no datagrams) and hang up.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "two_carriers.h"

// Plays the receiver end of the control protocol, serving one client at a time. The constructor
// leaves a listening socket and a control thread behind; that thread accepts a connection, cuts
// the TCP bytes into messages, stores them and sends back what answer_to() builds. A run request
// makes it start a second thread, which sends paced UDP datagrams until the next state request, a
// hang-up or the destructor. The test's thread steers both through atomic flags and reads the
// stored messages under a mutex. Rate and packet size have to be set before the run request,
// because stream() fixes its packet layout and carriers when it starts.
class ControlItemPeer {
 public:
  using Bytes = std::vector<uint8_t>;

  // `name` answers the target-name request; `stream_channels` 2 for an
  // Afedri-NET that interleaves two channels in one stream; `zero_skip`
  // makes the numbers skip 0 at their wrap.
  explicit ControlItemPeer(std::string name, int32_t stream_channels = 1, bool zero_skip = false)
      : name_(std::move(name)), channels_(stream_channels), zero_skip_(zero_skip) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system pick a free port, so getsockname() has to read the real number back
    // before port() can report it or stream() can send to it.
    sockaddr_in at = loopback(0);
    bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(listener_, 4);
    socklen_t n = sizeof at;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &n);
    port_ = ntohs(at.sin_port);
    control_ = std::thread([this] { serve(); });
  }
  ~ControlItemPeer() {
    // The control thread is joined before stop_stream() because until then it may itself assign or
    // join stream_. The listener closes last, once nothing polls it.
    stop_ = true;
    control_.join();
    stop_stream();
    close(listener_);
  }

  int32_t port() const { return port_; }
  // Returns a copy, so a test can walk the list while the control thread appends to it.
  std::vector<Bytes> messages() {
    std::lock_guard<std::mutex> hold(lock_);
    return messages_;
  }
  bool received(const Bytes& message) {
    for (const Bytes& m : messages())
      if (m == message) return true;
    return false;
  }
  void clear_messages() {
    std::lock_guard<std::mutex> hold(lock_);
    messages_.clear();
  }
  // No answers and no datagrams from now on.
  void fall_silent() { silent_ = true; }
  // Closes the control connection and ends the stream.
  void hang_up() { hang_up_ = true; }
  int64_t datagrams_sent() const { return sent_; }
  int32_t sample_rate() const { return rate_; }

 private:
  static sockaddr_in loopback(int32_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  bool read_exactly(int32_t s, uint8_t* p, int32_t n) {
    while (n > 0) {
      // The flags are checked between polls of at most 50 ms, so a hang-up or the destructor gets
      // through even when the client sends nothing.
      if (stop_ || hang_up_) return false;
      pollfd r{s, POLLIN, 0};
      if (poll(&r, 1, 50) <= 0) continue;
      const ssize_t got = recv(s, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<int32_t>(got);
    }
    return true;
  }

  void serve() {
    while (!stop_) {
      pollfd r{listener_, POLLIN, 0};
      if (poll(&r, 1, 50) <= 0) continue;
      const int32_t s = accept(listener_, nullptr, nullptr);
      if (s < 0) continue;
      talk(s);
      close(s);
      stop_stream();
      // Cleared only after the connection and its stream have ended, so that the next client is
      // served normally.
      hang_up_ = false;
    }
  }

  void talk(int32_t s) {
    for (;;) {
      uint8_t m[8192];
      if (!read_exactly(s, m, 2)) return;
      // The first two bytes are a little-endian word: the low 13 bits hold the length, these two
      // bytes included, and the top 3 the type. Bytes 04 20 thus open a 4-byte message of type 1.
      // The mask caps the length at 8191, which fits m.
      const int32_t length = (m[0] | m[1] << 8) & 0x1FFF;
      if (length < 3 || !read_exactly(s, m + 2, length - 2)) return;
      {
        std::lock_guard<std::mutex> hold(lock_);
        messages_.emplace_back(m, m + length);
      }
      if (silent_) continue;
      const Bytes answer = answer_to(m, length);
      if (!answer.empty()) send(s, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }

  Bytes answer_to(const uint8_t* m, int32_t length) {
    const int32_t type = m[1] >> 5;
    if (type == 7) {
      Bytes a(m, m + length);
      const uint32_t clock = 80000000;
      if (m[3] == 0x3F) {  // 16 x 500000 Hz
        const uint64_t max = 500000;
        // 500000 is 0x07A120, so the five bytes become 20 A1 07 00 00.
        for (int32_t i = 0; i < 5; i++) a[4 + i] = static_cast<uint8_t>(max >> 8 * i);
      } else if (m[3] == 0x55) {
        // 80000000 is 0x04C4B400: a non-zero m[4] selects the upper half 0x04C4, zero the lower
        // half 0xB400, sent low byte first.
        const uint32_t half = m[4] ? clock >> 16 : clock & 0xFFFF;
        a[4] = static_cast<uint8_t>(half);
        a[5] = static_cast<uint8_t>(half >> 8);
      }
      return a;
    }
    const int32_t item = m[2] | m[3] << 8;
    if (type == 1) {
      Bytes a = {0, 0, m[2], m[3]};
      auto text = [&](const std::string& t) { a.insert(a.end(), t.begin(), t.end() + 1); };
      switch (item) {
        case 0x0001: text(name_); break;
        case 0x0002: text("PEER1234"); break;
        case 0x0009: a.insert(a.end(), {0x53, 0x44, 0x52, 0x01}); break;
        default: a.insert(a.end(), {0x07, 0x01}); break;  // version 2.63
      }
      a[0] = static_cast<uint8_t>(a.size());
      return a;
    }
    if (item == 0x00B8) rate_ = static_cast<int32_t>(m[5] | m[6] << 8 | m[7] << 16 | static_cast<uint32_t>(m[8]) << 24);
    if (item == 0x00C4) small_ = m[4];
    if (item == 0x0018) {
      // Whatever state is asked for, the old stream ends first: assigning to a std::thread that is
      // still joinable would terminate the program.
      stop_stream();
      if (m[5] == 2) {
        bits24_ = (m[6] & 0x80) != 0;
        streaming_ = true;
        stream_ = std::thread([this] { stream(); });
      }
    }
    return Bytes(m, m + length);
  }

  void stop_stream() {
    streaming_ = false;
    if (stream_.joinable()) stream_.join();
  }

  void stream() {
    const int32_t s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(port_);
    // Indexes both tables: 0 and 1 are the large and small 16-bit packets, 2 and 3 the 24-bit
    // ones, so small_ has to be 0 or 1. The low 13 bits of a header repeat the size, as in 0x8404
    // & 0x1FFF = 1028.
    const int32_t kind = small_ + (bits24_ ? 2 : 0);
    static const uint16_t headers[4] = {0x8404, 0x8204, 0x85A4, 0x8184};
    static const int32_t sizes[4] = {1028, 516, 1444, 388};
    const int32_t bytes_per_value = bits24_ ? 3 : 2;
    // With one channel, 1028 bytes hold 1024 / 4 = 256 frames and 1444 bytes hold 1440 / 6 = 240;
    // two channels halve that.
    const int32_t frames = (sizes[kind] - 4) / (2 * bytes_per_value * channels_);
    TwoCarriers signal(rate_);
    const auto start = std::chrono::steady_clock::now();
    uint16_t number = 0;
    int64_t frames_sent = 0;
    uint8_t d[1444];
    while (streaming_ && !stop_ && !hang_up_) {
      d[0] = static_cast<uint8_t>(headers[kind]);
      d[1] = static_cast<uint8_t>(headers[kind] >> 8);
      d[2] = static_cast<uint8_t>(number);
      d[3] = static_cast<uint8_t>(number >> 8);
      uint8_t* p = d + 4;
      for (int32_t f = 0; f < frames; f++) {
        double i, q;
        signal.next(i, q);
        for (int32_t c = 0; c < channels_; c++)
          for (double v : {i, q}) {
            const int32_t x = TwoCarriers::to_integer(v, bits24_ ? 8388608.0 : 32768.0);
            for (int32_t b = 0; b < bytes_per_value; b++) *p++ = static_cast<uint8_t>(x >> 8 * b);
          }
      }
      if (!silent_) {
        sendto(s, d, sizes[kind], 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        sent_++;
      }
      // The number also advances while silent, so datagrams held back count as lost ones.
      number++;
      if (zero_skip_ && number == 0) number = 1;
      frames_sent += frames;
      // Due times count from the start of the stream and not from the previous packet, so late
      // wake-ups do not add up.
      const auto due = start + std::chrono::duration<double>(static_cast<double>(frames_sent) / rate_);
      while (std::chrono::steady_clock::now() < due && streaming_) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    close(s);
  }

  std::string name_;
  int32_t channels_;
  bool zero_skip_;
  int32_t listener_ = -1;
  int32_t port_ = 0;
  std::atomic<bool> stop_{false}, silent_{false}, hang_up_{false}, streaming_{false};
  std::atomic<int64_t> sent_{0};
  std::atomic<int32_t> rate_{96000};
  int32_t small_ = 0;
  bool bits24_ = false;
  std::mutex lock_;
  std::vector<Bytes> messages_;
  // stream_ is started and joined by the control thread alone until the destructor has joined
  // control_, which is why it needs no lock.
  std::thread control_, stream_;
};
