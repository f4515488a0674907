// The simulated HVX-R4 receiver behind the tests' libusb-1.0: the calls a
// test makes to it after loading the same file the plug-in loads. Set-up
// text (also from TAMREL_HVXR4_SIM), entries split by ';' or new lines:
//   unit <pid hex> <id text>    a unit; its EEPROM holds the text at 0x4000
//   eeprom <address hex> <hex>  bytes into the last unit's EEPROM
//   denied                      the last unit refuses to be opened
//   carrier <Hz> <dBFS>         a carrier at the antenna of every unit
//   pace real|fast              blocks at the stream's rate, or at once
//   transcript <file>           the requests' lines also appended there
#pragma once

#include <cstdint>

extern "C" {
struct Hvxr4SimCalls {
  void (*reset)(const char* setup);
  // Control requests, one line each: "IN F7 0001 0003 1" (direction,
  // request, wValue, wIndex, length), in the order they came.
  int (*transcript)(char* text, int size);
  void (*clear_transcript)();
  // The next `times` requests with that code fail (-1: all of them).
  void (*fail_request)(int request, int times);
  // The next `times` one-byte replies of that code carry a wrong byte.
  void (*wrong_echo)(int request, int times);
  // FPGA data chunk `chunk` (from 0 after each begin) takes `taken` bytes.
  void (*short_fpga_chunk)(int chunk, int taken);
  // Stream block `block` (from 0 after each stream start) moves `bytes`.
  void (*short_block)(int block, int bytes);
  void (*remove_unit)(int unit);
  // Every sample the pair (i, q) in place of the carriers, or (block
  // number, sample number) when `counter` is set.
  void (*fixed_samples)(int32_t i, int32_t q, int counter);
  uint32_t (*nco_word)(int unit);
  int (*switch_state)(int unit, int number);
  int (*ext_io)(int unit);
  int (*status)(int unit);
  int (*registers_written)(int unit);
  void (*eeprom)(int unit, int address, unsigned char* out, int n);
  int (*blocks_sent)(int unit);
  int (*queued_reads)(int unit);
  int (*open_handles)(int unit);
  int (*fpga_bytes)(int unit);
  // The first n bytes of the image the unit took (zeros past its end).
  void (*fpga_image)(int unit, unsigned char* out, int n);
};
}
