// A chain of Orvel converter units on the three registers of a parallel
// port (0 data, 1 status, 2 control), shared by the fake inpout32 and the
// fake USB2LPT adapter of the libusb fakes. The unit whose one-hot address
// stands on the data register takes a bit at each falling clock edge
// (control bit value 1) from the data line (bit value 8 set: 0) and answers
// on the read pin (pin 10, status bit value 0x40) with the opposite level;
// the idle pin is high. A silent unit never answers. Every register write is
// recorded (and appended to the file TAMREL_FAKE_ORVEL_TRACE names, when
// set), and each unit keeps the bits it latched. TAMREL_FAKE_ORVEL_SILENT
// names a silent unit's address from the start.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace orvel_chain {

inline int silent_unit_of_environment() {
  const char* unit = std::getenv("TAMREL_FAKE_ORVEL_SILENT");
  return unit ? std::atoi(unit) : 0;
}

struct Chain {
  std::mutex lock;
  int data = 0;
  int control = 0;
  bool pin_high = true;
  int silent = silent_unit_of_environment();  // address of a unit that never answers
  int loaded = 0;
  int free_bit = 0;
  bool free_clocked = false;
  int shift = 0;
  int shift_count = 0;
  int latched[256] = {};
  int latch_count[256] = {};
  std::string trace;
  bool hand_key_down = false;
  // Called with each control value written, under the chain's lock.
  void (*control_watch)(int value) = nullptr;
};

inline Chain& chain() {
  static Chain c;
  return c;
}

inline void write_register(int reg, int value) {
  Chain& c = chain();
  std::lock_guard guard(c.lock);
  value &= 0xff;
  char line[32];
  std::snprintf(line, sizeof line, "%c %d\n", reg == 0 ? 'D' : reg == 2 ? 'C' : 'R', value);
  c.trace += line;
  // A program under test leaves its writes in a file for the test to read.
  if (const char* path = std::getenv("TAMREL_FAKE_ORVEL_TRACE")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fputs(line, f);
      std::fclose(f);
    }
  }
  if (reg == 0) {
    // The unit's address put back after its bits latches them; any other
    // address starts a word.
    if (value != 0 && c.data == 0 && c.shift_count > 0 && value == c.loaded) {
      c.latched[value] = c.shift;
      c.latch_count[value]++;
      c.shift = 0;
      c.shift_count = 0;
    } else if (value != 0) {
      // A bit clocked while no unit was addressed: the unit latched now
      // answers with the opposite level.
      if (c.free_clocked) c.pin_high = value == c.silent ? true : c.free_bit == 0;
      c.free_clocked = false;
      c.loaded = value;
      c.shift = 0;
      c.shift_count = 0;
    }
    c.data = value;
    return;
  }
  if (reg != 2) return;
  if (c.control_watch) c.control_watch(value);
  const bool falling = (c.control & 1) && !(value & 1);
  c.control = value;
  if (!falling) return;
  const int bit = (value & 8) ? 0 : 1;
  if (c.data == 0) {
    c.free_bit = bit;
    c.free_clocked = true;
    return;
  }
  c.shift |= bit << c.shift_count;
  c.shift_count++;
  c.pin_high = c.data == c.silent ? true : bit == 0;
}

inline int read_register(int reg) {
  Chain& c = chain();
  std::lock_guard guard(c.lock);
  if (reg == 0) return c.data;
  if (reg == 2) return c.control;
  // Hand key on pin 13 (value 0x10, low while down); the read pin on 0x40.
  return (c.hand_key_down ? 0 : 0x10) | (c.pin_high ? 0x40 : 0);
}

}  // namespace orvel_chain

// What the tests see of the chain.
EXPORT void fake_orvel_reset(int silent_unit) {
  orvel_chain::Chain& c = orvel_chain::chain();
  std::lock_guard guard(c.lock);
  c.free_bit = 0;
  c.free_clocked = false;
  c.data = c.control = c.loaded = c.shift = c.shift_count = 0;
  c.pin_high = true;
  c.hand_key_down = false;
  c.control_watch = nullptr;
  c.silent = silent_unit;
  std::memset(c.latched, 0, sizeof c.latched);
  std::memset(c.latch_count, 0, sizeof c.latch_count);
  c.trace.clear();
}
// The writes as "D 32", "C 9" lines (D data, C control, R other register).
EXPORT int fake_orvel_trace(char* out, int size) {
  orvel_chain::Chain& c = orvel_chain::chain();
  std::lock_guard guard(c.lock);
  std::snprintf(out, size, "%s", c.trace.c_str());
  return static_cast<int>(c.trace.size());
}
// Presses (1) or releases (0) the hand key on pin 13.
EXPORT void fake_orvel_hand_key(int down) {
  orvel_chain::Chain& c = orvel_chain::chain();
  std::lock_guard guard(c.lock);
  c.hand_key_down = down != 0;
}
// Calls `watch` with every value written to the control register.
EXPORT void fake_orvel_watch_control(void (*watch)(int value)) {
  orvel_chain::Chain& c = orvel_chain::chain();
  std::lock_guard guard(c.lock);
  c.control_watch = watch;
}
// The word the unit latched last, and how often it latched one.
EXPORT int fake_orvel_latched(int unit) {
  orvel_chain::Chain& c = orvel_chain::chain();
  std::lock_guard guard(c.lock);
  return c.latched[unit & 0xff];
}
EXPORT int fake_orvel_latch_count(int unit) {
  orvel_chain::Chain& c = orvel_chain::chain();
  std::lock_guard guard(c.lock);
  return c.latch_count[unit & 0xff];
}
