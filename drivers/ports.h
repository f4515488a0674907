// The serial-port and parallel-port layers.
#pragma once

#include <cstdint>

// Result codes of open_serport.
constexpr int SERPORT_OPEN_FAILED = 1244;
constexpr int SERPORT_GET_FAILED = 1277;
constexpr int SERPORT_SET_FAILED = 1278;
constexpr int SERPORT_BAD_NUMBER = 1279;
constexpr int SERPORT_BAD_BAUD = 1280;

// COM n is the device the pattern names with n - 1: TAMREL_SERIAL, or
// "/dev/ttyUSB%d"; a pattern without %d is used as it stands.
// 0 when the port is open (also when one already was: it is kept), else one
// of the codes above and no port is left open.
int open_serport(unsigned port_number, int baud, int two_stop_bits, int line_mode);
// 0 when every byte went out, else -1.
int write_serport(const void* buffer, int count);
// count when that many bytes arrived in time, else -1 (the buffer may be
// partly filled).
int read_serport(void* buffer, int count);
// 1 when both directions were discarded, else -1.
int purge_serport();
// -1 when no port is open; else restores the port's settings and closes it.
int close_serport();

// One register by its absolute address (base, base + 1, base + 2); with
// "Parport" 16 the addresses 16, 17, 18 are the USB2LPT adapter's.
int32_t read_parport(int32_t address);
void write_parport(int32_t data, int32_t address);
// 1 when parallel-port output is possible (16: the USB2LPT adapter, opened
// at the first call that finds it).
int32_t check_parport(int32_t port);
