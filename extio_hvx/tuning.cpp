// What the plug-in sets in the open receiver: its registers, the NCO word,
// the clock correction, the front-end switches, the output gain and the
// external I/O byte.
#include <cmath>
#include <cstring>
#include <new>

#include "extio_hvx/plugin_state.h"

namespace hvx {

namespace {

constexpr int32_t REGISTER_COUNT = 15;
constexpr int32_t EXT_IO_LINES = 7;

// (register, value) in the order they are written.
constexpr uint8_t register_init_pairs[2 * REGISTER_COUNT] = {
    0x00, 0x00, 0x01, 0x00, 0x03, 0x03, 0x25, 0x00, 0x26, 0x00, 0x3D, 0x20, 0x3F, 0xAA, 0x40,
    0xA8, 0x41, 0x00, 0x42, 0x08, 0x43, 0x00, 0x4A, 0x00, 0xBF, 0x00, 0xCF, 0x00, 0xDF, 0x00};
constexpr uint8_t ext_io_set_masks[EXT_IO_LINES] = {0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
constexpr uint8_t ext_io_clear_masks[EXT_IO_LINES] = {0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F};

// The reference builds hold the tables on the heap while the device is
// open; the later revision uses the constants.
const uint8_t* held_table(const uint8_t* held, const uint8_t* constant, size_t bytes) {
  // A table already held is returned as it is, so a repeated call allocates nothing. Null means
  // that the allocation failed, and the callers check for it.
  if (this_build.later_revision) return constant;
  if (held) return held;
  uint8_t* copy = new (std::nothrow) uint8_t[bytes];
  if (copy) std::memcpy(copy, constant, bytes);
  return copy;
}

void release_table(const uint8_t*& table) {
  // In the later revision the pointer refers to a constant array and must not be deleted. It is
  // nulled either way, so a second release does nothing.
  if (!this_build.later_revision) delete[] table;
  table = nullptr;
}

}  // namespace

const uint8_t* RegisterInitTable() {
  return this_build.later_revision ? register_init_pairs : front_end.register_table;
}

bool ProgramRegisters() {
  front_end.register_table = held_table(front_end.register_table, register_init_pairs, sizeof register_init_pairs);
  if (!front_end.register_table) {
    set_error(ERR_REGISTER_WRITE);
    return false;
  }
  // The value travels in the request's value field and the register number in its index: pair 5
  // sends value 0x20 with index 0x3D. The first failure ends the loop, with the earlier registers
  // already written.
  for (int32_t r = 0; r < REGISTER_COUNT; ++r)
    if (!EchoRequest(REQ_REGISTER_WRITE, front_end.register_table[2 * r + 1], front_end.register_table[2 * r])) {
      set_error(ERR_REGISTER_WRITE);
      return false;
    }
  return true;
}

// Accepts just the registers of the init table. An unknown number returns false with nothing sent
// and the error code unchanged.
bool WriteRegisterCommand(uint8_t register_number, uint8_t value) {
  for (int32_t r = 0; r < REGISTER_COUNT; ++r)
    if (register_init_pairs[2 * r] == register_number) {
      if (EchoRequest(REQ_REGISTER_WRITE, value, register_number)) return true;
      set_error(ERR_REGISTER_WRITE);
      return false;
    }
  return false;
}

// The word is floor(r * 2^32 / clock), where r = lo_hz % clock keeps the quotient below 2^32. With
// 9000 Hz and a clock of 61440000 it is 629145 (0x99999). The clock must not be zero.
uint32_t NcoWord(uint32_t lo_hz, uint32_t clock) {
  const uint32_t r = lo_hz % clock;
  uint32_t word = static_cast<uint32_t>(
      static_cast<uint64_t>(std::floor(static_cast<long double>(r) * 4294967296.0L / clock)));
  // A word with fewer than two set bits gets 0x60 added: 15360000 Hz at the nominal clock gives
  // 0x40000000, sent as 0x40000060.
  if (__builtin_popcount(word) < 2) word |= 0x60;
  return word;
}

bool SetNcoFrequency() {
  if (device_state.open_result != OPEN_OK) return false;
  tuning.nco_word = NcoWord(tuning.lo_hz, tuning.clock);
  unsigned char reply = 0;
  uint8_t count = 0;
  // The low half goes in the value and the high half in the index: 0x00099999 is sent as 0x9999
  // and 0x0009.
  return VendorIn(REQ_NCO, static_cast<uint16_t>(tuning.nco_word), static_cast<uint16_t>(tuning.nco_word >> 16), 1,
                  &reply, &count);
}

// Scales an offset seen at the tuned frequency up to the clock: 10 Hz at 6144000 Hz gives
// 61440100, so a correction of 100. The float conversion rounds to steps of 4 near the nominal
// clock. A zero frequency returns false and leaves the output unchanged.
bool ComputeClockCorrection(int32_t offset_hz, int32_t* correction) {
  if (tuning.lo_hz == 0) return false;
  const long double estimate =
      static_cast<long double>(NOMINAL_CLOCK) / tuning.lo_hz * (static_cast<long double>(tuning.lo_hz) + offset_hz);
  *correction = static_cast<int32_t>(static_cast<float>(estimate)) - static_cast<int32_t>(NOMINAL_CLOCK);
  return true;
}

bool SetClockCorrection(bool on) {
  tuning.correction_on = on;
  if (on) {
    unsigned char bytes[4];
    uint8_t count = 0;
    if (ReadEepromBytes(bytes, EEPROM_CLOCK_CORRECTION, 4, &count))
      std::memcpy(&device_state.clock_correction, bytes, 4);
    // If the EEPROM read failed, the correction already in device_state is used. A negative one
    // lowers the clock through unsigned wrap-around: -100 gives 61439900.
    tuning.clock = NOMINAL_CLOCK + device_state.clock_correction;
  } else {
    device_state.clock_correction = 0;
    tuning.clock = NOMINAL_CLOCK;
  }
  return SetNcoFrequency();
}

// Adds the decibel terms chosen by the flags, then turns the sum into an amplitude factor: 20 dB
// gives 10. Bit 7 works the other way round from bits 0 to 2: when set, it leaves cal[4] out.
double ComputeGain(uint8_t flags) {
  const double* cal = device_state.calibration;
  const double db = static_cast<double>(this_build.gain_offset_db) + cal[0] + ((flags & 1) ? cal[1] : 0.0) +
                    ((flags & 2) ? cal[2] : 0.0) + ((flags & 4) ? cal[3] : 0.0) + ((flags & 128) ? 0.0 : cal[4]);
  return std::pow(10.0, db / 20.0);
}

// Must follow a change of flags or calibration; the reader thread loads the stored gain for each
// block.
void RecomputeGain() { front_end.gain.store(ComputeGain(front_end.flags), std::memory_order_relaxed); }

void InitFrontEnd() {
  if (SetFrontEndSwitch(3, 0)) SetFrontEndSwitch(2, 0);
  const int32_t mode = CallbackMode.load();
  front_end.flags = mode == 2 ? 128 : 0;
  RecomputeGain();
}

bool InitExtIoTables() {
  front_end.ext_io_set_masks = held_table(front_end.ext_io_set_masks, ext_io_set_masks, EXT_IO_LINES);
  front_end.ext_io_clear_masks = held_table(front_end.ext_io_clear_masks, ext_io_clear_masks, EXT_IO_LINES);
  if (!front_end.ext_io_set_masks || !front_end.ext_io_clear_masks) {
    set_error(ERR_NO_MEMORY);
    return false;
  }
  unsigned char reply = 0;
  uint8_t count = 0;
  VendorIn(REQ_EXT_IO, 0, 0, 1, &reply, &count);
  // The kept byte starts at 0, the value just requested, whether or not that request succeeded.
  front_end.ext_io_byte = 0;
  return true;
}

void ReleaseTables() {
  release_table(front_end.register_table);
  release_table(front_end.ext_io_set_masks);
  release_table(front_end.ext_io_clear_masks);
}

bool SendExtIoByte(uint8_t byte) { return EchoRequest(REQ_EXT_IO, byte, 0); }

// Needs the tables of InitExtIoTables and returns false without them. For 0x05, i = 1 sets 0x04,
// the other masks clear their lines and the last step sets bit 0. The new byte is kept before it
// is sent, so it stays even if sending fails.
bool SetExtIoCommand(uint8_t byte) {
  if (!front_end.ext_io_set_masks || !front_end.ext_io_clear_masks) return false;
  uint8_t lines = front_end.ext_io_byte;
  for (int32_t i = 0; i < EXT_IO_LINES; ++i)
    lines = (byte & (1 << (i + 1))) ? (lines | front_end.ext_io_set_masks[i]) : (lines & front_end.ext_io_clear_masks[i]);
  lines = (byte & 1) ? (lines | 1) : (lines & 0xFE);
  front_end.ext_io_byte = lines;
  return SendExtIoByte(lines);
}

}  // namespace hvx
