// A K3 transceiver on the master of a pseudo-terminal: it answers "K22;"
// and the 21-byte poll with a 50-byte "FI...FA..." answer whose VFO the test
// turns, or, as told, answers short, garbled or not at all.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "drivers/pty_port.h"

class K3Emulator {
 public:
  enum class Answer { whole, short_by_one, garbled, silent };

  K3Emulator() : thread_([this] { serve(); }) {}
  ~K3Emulator() {
    stop_ = true;
    thread_.join();
  }
  K3Emulator(const K3Emulator&) = delete;
  K3Emulator& operator=(const K3Emulator&) = delete;

  bool ok() const { return pty_.ok(); }
  void set_vfo_hz(long long hz) { vfo_hz_ = hz; }
  void set_answer(Answer a) { answer_ = a; }
  int polls() const { return polls_; }
  // Everything the program sent.
  std::string received() {
    std::lock_guard guard(lock_);
    return received_;
  }

  // The answer: IF digits 5000, bandwidth 2700 Hz, pitch 600 Hz, RF gain
  // 250, AGC 2 on, VFO A, mode 1.
  static std::string answer_for(long long vfo_hz) {
    std::string a(50, ';');
    a.replace(0, 2, "FI");
    a.replace(2, 4, "5000");
    a.replace(9, 4, "0270");
    a.replace(16, 2, "60");
    a.replace(21, 3, "250");
    a[29] = '2';
    a[30] = '1';
    a.replace(32, 2, "FA");
    char vfo[16];
    std::snprintf(vfo, sizeof vfo, "%011lld", vfo_hz);
    a.replace(34, 11, vfo);
    a[48] = '1';
    return a;
  }

 private:
  void serve() {
    std::string pending;
    char buffer[256];
    while (!stop_) {
      pollfd p{pty_.master(), POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      const ssize_t n = read(pty_.master(), buffer, sizeof buffer);
      if (n <= 0) continue;
      pending.append(buffer, n);
      {
        std::lock_guard guard(lock_);
        received_.append(buffer, n);
      }
      reply(pending);
    }
  }
  void reply(std::string& pending) {
    static const std::string poll_text = "FI;BW;CW;RG;GT;FA;MD;";
    for (;;) {
      if (pending.rfind("K22;", 0) == 0) {
        pending.erase(0, 4);
        pty_.send("K22;");
      } else if (pending.rfind(poll_text, 0) == 0) {
        pending.erase(0, poll_text.size());
        polls_++;
        std::string a = answer_for(vfo_hz_);
        switch (answer_.load()) {
          case Answer::whole: break;
          case Answer::short_by_one: a.pop_back(); break;
          case Answer::garbled: a[0] = 'X'; break;
          case Answer::silent: a.clear(); break;
        }
        pty_.send(a);
      } else {
        return;
      }
    }
  }

  PtyPort pty_;
  std::atomic<long long> vfo_hz_{14074000};
  std::atomic<Answer> answer_{Answer::whole};
  std::atomic<int> polls_{0};
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::string received_;
  std::thread thread_;
};
