// The one serial port of the program (the CAT link), on a tty device.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "drivers/ports.h"
#include "frame/fatal.h"

namespace {

// The screen thread polls while the keyboard thread may reopen the port:
// every call holds the lock.
std::mutex serial_lock;
// -1 means closed; the functions below test it under the lock before using the port.
int port_fd = -1;
// Valid only while the port is open; close_serport puts it back.
termios saved_settings;

// A whole transfer may take 10 ms per byte plus 50 ms, so 20 bytes have 250 ms. Within a read, a
// gap of over 50 ms between bytes ends it earlier.
constexpr int READ_INTERVAL_MS = 50;
constexpr int MS_PER_BYTE = 10;
constexpr int TOTAL_EXTRA_MS = 50;

struct BaudRate {
  int baud;
  speed_t speed;
};
constexpr BaudRate baud_rates[] = {{110, B110},     {300, B300},     {600, B600},     {1200, B1200},
                                   {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200},
                                   {38400, B38400}, {57600, B57600}};

// Port numbers count from 1 and device numbers from 0: port 1 is ttyUSB0 with the default pattern.
// A pattern from the environment without %d names one device for every port number.
void serial_device_name(unsigned port_number, char* name, size_t size) {
  const char* pattern = getenv("TAMREL_SERIAL");
  if (pattern == nullptr || pattern[0] == 0) pattern = "/dev/ttyUSB%d";
  if (std::strstr(pattern, "%d") == nullptr) {
    std::snprintf(name, size, "%s", pattern);
    return;
  }
  // Only the first %d is a number; any other % is taken literally.
  const char* at = std::strstr(pattern, "%d");
  // Spliced by hand, so that text from the environment is never used as a format string.
  std::snprintf(name, size, "%.*s%d%s", static_cast<int>(at - pattern), pattern,
                static_cast<int>(port_number) - 1, at + 2);
}

void close_port_fd() {
  close(port_fd);
  port_fd = -1;
}

// A device without modem lines (a pseudo-terminal) refuses the request as
// not applying to it; that is no failure of the link.
bool change_modem_line(unsigned long request, int line) {
  return ioctl(port_fd, request, &line) == 0 || errno == ENOTTY;
}

// Mode 0 raises RTS, 1 drops RTS and DTR, 2 drops RTS alone; other modes leave the lines as the
// open left them.
bool set_modem_lines(int line_mode) {
  switch (line_mode) {
    case 0: return change_modem_line(TIOCMBIS, TIOCM_RTS);
    case 1: return change_modem_line(TIOCMBIC, TIOCM_RTS) && change_modem_line(TIOCMBIC, TIOCM_DTR);
    case 2: return change_modem_line(TIOCMBIC, TIOCM_RTS);
    default: return true;
  }
}

int open_port_locked(unsigned port_number, int baud, int two_stop_bits, int line_mode) {
  // An open port is success: the new speed, stop bits and line mode are not applied until it has
  // been closed.
  if (port_fd >= 0) return 0;
  if (port_number > 999) return SERPORT_BAD_NUMBER;
  char name[512];
  serial_device_name(port_number, name, sizeof name);
  // Non-blocking, so that the open does not wait for a carrier and poll alone decides how long a
  // transfer waits.
  port_fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (port_fd < 0) return SERPORT_OPEN_FAILED;
  // No sharing: a second opener of the device is refused.
  if (ioctl(port_fd, TIOCEXCL) != 0 && errno != ENOTTY) {
    close_port_fd();
    return SERPORT_OPEN_FAILED;
  }
  termios work;
  if (tcgetattr(port_fd, &work) != 0) {
    close_port_fd();
    return SERPORT_GET_FAILED;
  }
  const BaudRate* rate = nullptr;
  for (const BaudRate& r : baud_rates)
    if (r.baud == baud) rate = &r;
  if (rate == nullptr) {
    close_port_fd();
    return SERPORT_BAD_BAUD;
  }
  cfsetispeed(&work, rate->speed);
  cfsetospeed(&work, rate->speed);
  // Taken after the speeds were set, so closing restores the former modes at this speed.
  saved_settings = work;
  cfmakeraw(&work);
  work.c_cflag |= CLOCAL | CREAD;
  work.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  work.c_cflag |= CS8;
  if (two_stop_bits) work.c_cflag |= CSTOPB;
  work.c_cc[VMIN] = 0;
  work.c_cc[VTIME] = 0;
  if (tcsetattr(port_fd, TCSANOW, &work) != 0 || !set_modem_lines(line_mode)) {
    close_port_fd();
    return SERPORT_SET_FAILED;
  }
  return 0;
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll would take a negative time as no limit.
int ms_until(Clock::time_point t) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

int open_serport(unsigned port_number, int baud, int two_stop_bits, int line_mode) {
  std::lock_guard guard(serial_lock);
  return open_port_locked(port_number, baud, two_stop_bits, line_mode);
}

// 0 once all bytes are accepted, -1 otherwise, even if some were sent. The lock is held
// throughout, so other callers wait up to the deadline.
int write_serport(const void* buffer, int count) {
  std::lock_guard guard(serial_lock);
  if (port_fd < 0 || count < 0) return -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(MS_PER_BYTE * count + TOTAL_EXTRA_MS);
  const char* bytes = static_cast<const char*>(buffer);
  int sent = 0;
  while (sent < count) {
    pollfd p{port_fd, POLLOUT, 0};
    if (poll(&p, 1, ms_until(deadline)) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
    const ssize_t n = write(port_fd, bytes + sent, count - sent);
    if (n <= 0) {
      // The device was not ready after all or a signal came in: poll again with the time that is
      // left.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return -1;
    }
    sent += static_cast<int>(n);
  }
  return 0;
}

// Returns `count` or -1, never a partial count; bytes that came before a failure are already in
// the buffer.
int read_serport(void* buffer, int count) {
  std::lock_guard guard(serial_lock);
  if (port_fd < 0 || count < 0) return -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(MS_PER_BYTE * count + TOTAL_EXTRA_MS);
  char* bytes = static_cast<char*>(buffer);
  int got = 0;
  while (got < count) {
    // After the first byte a pause longer than the interval ends the read.
    int wait = ms_until(deadline);
    if (got > 0 && wait > READ_INTERVAL_MS) wait = READ_INTERVAL_MS;
    pollfd p{port_fd, POLLIN, 0};
    if (poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN)) return -1;
    const ssize_t n = read(port_fd, bytes + got, count - got);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return -1;
    }
    got += static_cast<int>(n);
  }
  return count;
}

// Drops unread input and unsent output. Success is 1 here, not 0 as for a write.
int purge_serport() {
  std::lock_guard guard(serial_lock);
  if (port_fd < 0) return -1;
  return tcflush(port_fd, TCIOFLUSH) == 0 ? 1 : -1;
}

int close_serport() {
  std::lock_guard guard(serial_lock);
  if (port_fd < 0) return -1;
  // A device that went away (unplugged, hung up) has no settings to keep.
  if (tcsetattr(port_fd, TCSANOW, &saved_settings) != 0 && errno != EIO && errno != ENXIO && errno != ENODEV)
    tmverr(SERPORT_SET_FAILED);
  const int result = close(port_fd);
  // Forgotten whatever close returned, so that the port can be opened again.
  port_fd = -1;
  return result;
}
