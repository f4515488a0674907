// A pseudo-terminal standing in for COM1: TAMREL_SERIAL names its slave
// while it lives; the test (or an emulator) talks on the master.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class PtyPort {
 public:
  PtyPort() {
    char name[256];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) {
      path_ = name;
      setenv("TAMREL_SERIAL", path_.c_str(), 1);
    }
  }
  ~PtyPort() {
    unsetenv("TAMREL_SERIAL");
    hang_up();
    if (slave_ >= 0) close(slave_);
  }
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  int master() const { return master_; }
  void send(const std::string& bytes) const {
    if (write(master_, bytes.data(), bytes.size()) < 0) return;
  }
  // What arrived on the master within `ms` after the last byte.
  std::string receive(int ms = 200) const {
    std::string got;
    char buffer[512];
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, n);
    }
    return got;
  }
  void hang_up() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;  // held open so that the master keeps its line
  std::string path_;
};
