// Ports on 127.0.0.1 for the tests' peers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// A port of the kind (SOCK_DGRAM, SOCK_STREAM) that nobody uses now.
inline int32_t free_loopback_port(int32_t type) {
  const int32_t s = socket(AF_INET, type, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t n = sizeof at;
  getsockname(s, reinterpret_cast<sockaddr*>(&at), &n);
  close(s);
  return ntohs(at.sin_port);
}
