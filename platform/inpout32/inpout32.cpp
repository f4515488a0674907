// Byte reads and writes of PC parallel-port registers, addressed as the
// absolute I/O addresses base (data), base + 1 (status) and base + 2
// (control), carried out through the kernel's ppdev devices. A port whose
// device is missing reads 0 and ignores writes.
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int PORT_COUNT = 4;

struct Port {
  int base = -1;  // I/O address of its data register
  int fd = -1;
  bool tried = false;
};

std::mutex lock;
Port ports[PORT_COUNT];
bool bases_known = false;

// The kernel lists each port's address; without that list the usual
// LPT1..LPT3 addresses are assumed.
void find_bases() {
  static const int usual[PORT_COUNT] = {0x378, 0x278, 0x3bc, -1};
  for (int n = 0; n < PORT_COUNT; n++) {
    char path[64];
    snprintf(path, sizeof path, "/proc/sys/dev/parport/parport%d/base-addr", n);
    int base = -1;
    if (FILE* f = fopen(path, "r")) {
      if (fscanf(f, "%d", &base) != 1) base = -1;
      fclose(f);
    } else {
      base = usual[n];
    }
    ports[n].base = base;
  }
  bases_known = true;
}

bool open_port(int n) {
  Port& p = ports[n];
  if (p.fd >= 0) return true;
  if (p.tried) return false;
  p.tried = true;
  char path[32];
  snprintf(path, sizeof path, "/dev/parport%d", n);
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  if (ioctl(fd, PPCLAIM) != 0) {
    close(fd);
    return false;
  }
  p.fd = fd;
  return true;
}

// The open port whose registers hold the address, with the register number.
int port_of(uint16_t address, int& reg) {
  if (!bases_known) find_bases();
  for (int n = 0; n < PORT_COUNT; n++) {
    int base = ports[n].base;
    if (base < 0 || address < base || address > base + 2) continue;
    reg = address - base;
    return open_port(n) ? ports[n].fd : -1;
  }
  return -1;
}

struct Closer {
  ~Closer() {
    for (Port& p : ports)
      if (p.fd >= 0) {
        ioctl(p.fd, PPRELEASE);
        close(p.fd);
        p.fd = -1;
      }
  }
} closer;

}  // namespace

EXPORT int16_t Inp32(int16_t port_address) {
  std::lock_guard guard(lock);
  int reg = 0;
  int fd = port_of(static_cast<uint16_t>(port_address), reg);
  if (fd < 0) return 0;
  unsigned char value = 0;
  static const unsigned long reads[3] = {PPRDATA, PPRSTATUS, PPRCONTROL};
  if (ioctl(fd, reads[reg], &value) != 0) return 0;
  return value;
}

EXPORT void Out32(int16_t port_address, int16_t data) {
  std::lock_guard guard(lock);
  int reg = 0;
  int fd = port_of(static_cast<uint16_t>(port_address), reg);
  // The status register cannot be written.
  if (fd < 0 || reg == 1) return;
  unsigned char value = static_cast<unsigned char>(data);
  ioctl(fd, reg == 0 ? PPWDATA : PPWCONTROL, &value);
}

// 1 when at least one parallel port can be used.
EXPORT int32_t IsInpOutDriverOpen() {
  std::lock_guard guard(lock);
  if (!bases_known) find_bases();
  for (int n = 0; n < PORT_COUNT; n++)
    if (ports[n].base >= 0 && open_port(n)) return 1;
  return 0;
}
