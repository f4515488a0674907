// A TCP connection on the loopback for tests of the control channel.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Both ends: `connected` the end that connected, `accepted` the one the
// listener accepted; the listener is closed again.
inline bool connected_loopback_pair(int& connected, int& accepted) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  connected = accepted = -1;
  if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(listener, 1) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
    connected = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(connected, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0)
      accepted = accept(listener, nullptr, nullptr);
  }
  close(listener);
  return accepted >= 0;
}
