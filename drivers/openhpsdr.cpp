// OpenHPSDR receivers: only the discovery packet is sent.
#include "drivers/openhpsdr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "frame/fatal.h"
#include "frame/screen.h"
#include "frame/threads.h"

// Sends one UDP discovery datagram and reports whether all 60 bytes went out, without waiting for
// replies. The set-up dialogue broadcasts it on port 1024, while the input thread only marks
// itself as returned.
void send_openhpsdr_discovery(uint32_t address, uint16_t port) {
  uint8_t packet[60] = {0};
  packet[4] = 2;
  const int32_t s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    tmverr(341249);
    return;
  }
  const int32_t yes = 1;
  // Without this option the system refuses to send to a broadcast address.
  if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes) != 0) {
    close(s);
    tmverr(344669);
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  if (sendto(s, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == sizeof packet)
    fputs("\nOK\n", stderr);
  else
    tmverr(344679);
  close(s);
}

void init_openhpsdr() {
  clear_screen();
  send_openhpsdr_discovery(INADDR_BROADCAST, 1024);
}

// Reports success with nothing drawn and the line unchanged.
int32_t show_openhpsdr_parms(int32_t*) { return 0; }

// Never started: no set-up stores its device code.
void openhpsdr_input() { thread_status[THREAD_HPSD] = THRSTAT_RETURNED; }
