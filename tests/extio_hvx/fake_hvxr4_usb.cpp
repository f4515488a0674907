// libusb-1.0 with simulated HVX-R4 receivers (hvxr4_sim.h): the vendor
// requests with their echoes, EEPROM, registers, NCO word, switches and
// external I/O, the configuration upload, and a sample stream on bulk IN
// 0x81 of carriers and a little noise at the rate the uploaded image
// names. Built against the installed header.
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/extio_hvx/hvxr4_sim.h"

// Stands in for libusb with one simulation per process behind one mutex: calls that concern a unit
// find it by the address of one of its tokens, then read or change its state. Control transfers
// end in vendor_request, where an image upload runs 0xE3, then 0xE4 chunks, then 0xE5, which sets
// the sample rate; 0xE9 starts the stream. Submitted transfers wait in the unit's queue and are
// filled and completed inside libusb_handle_events_timeout, so nothing arrives unless the program
// keeps calling it. Tests script faults and read state back through the table that hvxr4_sim_calls
// fills.
#define SIM_EXPORT __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BLOCK_SAMPLES = 12288;
// The image length without its closing byte: 3318 * 64 + 40 = 212392, so request 0xE5 wants 212393
// bytes in all.
constexpr int IMAGE_BYTES = 3318 * 64 + 40;
constexpr double ADC_CLOCK = 61440000.0;

struct Carrier {
  double hz;
  double dbfs;
};

// One simulated receiver. The addresses of its two tokens are what the program holds as device and
// handle pointers, so a Unit must not move while the program uses it.
struct Unit {
  char device_token;
  char handle_token;
  uint16_t pid = 0x0610;
  bool denied = false;
  bool removed = false;
  int open_handles = 0;
  std::vector<unsigned char> eeprom = std::vector<unsigned char>(0x10000, 0);
  uint8_t registers[256] = {};
  int registers_written = 0;
  uint32_t nco_word = 0;
  uint8_t switches[4] = {};
  uint8_t ext_io = 0;
  uint8_t status = 0;
  std::vector<unsigned char> image;
  int fpga_chunks = 0;
  int rate = 0;
  bool streaming = false;
  Clock::time_point stream_start;
  int blocks = 0;
  long long sample_number = 0;
  std::deque<libusb_transfer*> queue;
};

// The whole state of the simulation, guarded by lock. Units sit in a deque because adding one at
// the back leaves the earlier ones, and so their token addresses, where they are.
struct Sim {
  std::mutex lock;
  std::deque<Unit> units;
  std::vector<Carrier> carriers;
  bool real_pace = true;
  std::string transcript;
  std::string transcript_file;  // where a run of the program keeps it
  // Keyed by request code, with the number of times still to misbehave: a positive count runs down
  // to 0, a negative one never runs out.
  std::map<int, int> failing, wrong;
  // Keyed by chunk or block number, with the bytes to let through. Entries are not used up, so
  // they act again once a new upload or stream start sets the numbers back to 0.
  std::map<int, int> short_chunks, short_blocks;
  std::set<libusb_transfer*> cancelled;
  bool fixed = false, counter = false;
  int32_t fixed_i = 0, fixed_q = 0;
  uint32_t noise = 12345;
};

// Built on first use, because setup_from_environment needs it while the library is still loading,
// and never deleted, so calls late in process exit still find it.
Sim& sim() {
  static Sim* s = new Sim;
  return *s;
}

// Runs f under the lock and returns its result by value. The mutex is not recursive, so f must not
// call anything that takes it again.
template <typename F>
auto locked(F&& f) {
  Sim& s = sim();
  std::lock_guard<std::mutex> hold(s.lock);
  return f(s);
}

int hex_value(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 16)); }

// Reads entries parted by semicolons or line ends; the caller holds the lock. "unit 0610 A; pace
// fast" adds a unit with product id 0x0610 and the text A at EEPROM 0x4000, then turns off
// real-time pacing. An entry with an unknown first word is ignored, and eeprom and denied act on
// the unit added last.
void apply_setup(Sim& s, const std::string& text) {
  std::string entries = text;
  std::replace(entries.begin(), entries.end(), ';', '\n');
  std::istringstream lines(entries);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    if (what == "unit") {
      std::string pid, id;
      words >> pid;
      // The id is the rest of the entry, so it may contain spaces.
      std::getline(words >> std::ws, id);
      Unit& unit = s.units.emplace_back();
      unit.pid = static_cast<uint16_t>(hex_value(pid));
      // At most 31 bytes are copied into the zeroed EEPROM, so the text stays zero-terminated.
      std::memcpy(unit.eeprom.data() + 0x4000, id.data(), std::min<size_t>(id.size(), 31));
    } else if (what == "eeprom" && !s.units.empty()) {
      std::string address, bytes;
      words >> address >> bytes;
      int at = hex_value(address);
      // Two hex digits make a byte: "4000 4142" stores 0x41 at 0x4000 and 0x42 at 0x4001. An odd
      // last digit is dropped, and writing stops at the end of the EEPROM.
      for (size_t k = 0; k + 1 < bytes.size() && at < 0x10000; k += 2)
        s.units.back().eeprom[at++] = static_cast<unsigned char>(hex_value(bytes.substr(k, 2)));
    } else if (what == "denied" && !s.units.empty()) {
      s.units.back().denied = true;
    } else if (what == "carrier") {
      Carrier c{};
      words >> c.hz >> c.dbfs;
      s.carriers.push_back(c);
    } else if (what == "transcript") {
      words >> s.transcript_file;
    } else if (what == "pace") {
      std::string pace;
      words >> pace;
      s.real_pace = pace != "fast";
    }
  }
}

// Starts afresh from the setup text, or with no units when it is null. Clearing the units ends the
// life of their tokens, so device and handle pointers from before a reset must not be used after
// it.
void reset_sim(const char* setup) {
  Sim& s = sim();
  std::lock_guard<std::mutex> hold(s.lock);
  s.units.clear();
  s.carriers.clear();
  s.real_pace = true;
  s.transcript.clear();
  s.transcript_file.clear();
  s.failing.clear();
  s.wrong.clear();
  s.short_chunks.clear();
  s.short_blocks.clear();
  s.cancelled.clear();
  s.fixed = s.counter = false;
  if (setup) apply_setup(s, setup);
}

// Runs as the library is loaded, so a program started with the variable set finds its units at its
// first libusb call.
__attribute__((constructor)) void setup_from_environment() { reset_sim(getenv("TAMREL_HVXR4_SIM")); }

Unit* unit_of_device(Sim& s, libusb_device* device) {
  for (Unit& unit : s.units)
    if (reinterpret_cast<libusb_device*>(&unit.device_token) == device) return &unit;
  return nullptr;
}

Unit* unit_of_handle(Sim& s, libusb_device_handle* handle) {
  for (Unit& unit : s.units)
    if (reinterpret_cast<libusb_device_handle*>(&unit.handle_token) == handle) return &unit;
  return nullptr;
}

// Tells whether this request should misbehave now and uses up one turn: a count of 2 answers true
// twice and then false, while -1 answers true each time.
bool take_script(std::map<int, int>& script, int request) {
  auto entry = script.find(request);
  if (entry == script.end() || entry->second == 0) return false;
  if (entry->second > 0) --entry->second;
  return true;
}

// Bytes of one I/Q pair: two 16-bit values at 6144000 samples a second, two 32-bit values at other
// rates.
int wire_bytes(const Unit& unit) { return unit.rate == 6144000 ? 4 : 8; }

// The device's stream: each carrier where the NCO puts it, folded into
// the output band, the attenuator's 20 dB off when switch 3 is on.
void fill_block(Sim& s, Unit& unit, unsigned char* out, int bytes) {
  const bool sixteen = wire_bytes(unit) == 4;
  const double full_scale = sixteen ? 32767.0 : 2147483647.0;
  // The 32-bit word is a fraction of the ADC clock: 0x40000000 is a quarter of it, 15.36 MHz.
  const double nco_hz = unit.nco_word * ADC_CLOCK / 4294967296.0;
  std::vector<std::complex<double>> phasors, steps;
  for (const Carrier& c : s.carriers) {
    // Folds the offset into the range from -rate/2 up to but not including rate/2. At 192000 a
    // carrier 100000 Hz above the NCO passes 96000 and comes out at -92000.
    double offset = std::fmod(c.hz - nco_hz, unit.rate);
    if (offset >= unit.rate / 2.0) offset -= unit.rate;
    if (offset < -unit.rate / 2.0) offset += unit.rate;
    const double amplitude = full_scale * std::pow(10.0, c.dbfs / 20.0) * (unit.switches[3] ? 0.1 : 1.0);
    const double w = 2 * M_PI * offset / unit.rate;
    // The starting phase follows from the running sample number, so a carrier goes on without a
    // jump from one block to the next. Within the block, multiplying by the step saves a sine and
    // cosine per sample.
    phasors.push_back(std::polar(amplitude, std::fmod(w * static_cast<double>(unit.sample_number), 2 * M_PI)));
    steps.push_back(std::polar(1.0, w));
  }
  // A short transfer gets whole pairs only; bytes left over at its end are not written.
  const int samples = std::min(BLOCK_SAMPLES, bytes / wire_bytes(unit));
  const double noise_scale = full_scale * 1e-5;
  for (int k = 0; k < samples; ++k) {
    double i = 0, q = 0;
    if (s.fixed) {
      i = s.counter ? unit.blocks : s.fixed_i;
      q = s.counter ? k : s.fixed_q;
    } else {
      for (size_t c = 0; c < phasors.size(); ++c) {
        i += phasors[c].real();
        q += phasors[c].imag();
        phasors[c] *= steps[c];
      }
      // A linear congruential generator. Its upper 24 bits become a value from -0.5 up to 0.5, so
      // noise peaks at 5e-6 of full scale; in 16-bit samples that is about 0.16 of a step and
      // rounds to 0 when no carrier is present.
      s.noise = s.noise * 1664525u + 1013904223u;
      i += noise_scale * ((s.noise >> 8) / 16777216.0 - 0.5);
      s.noise = s.noise * 1664525u + 1013904223u;
      q += noise_scale * ((s.noise >> 8) / 16777216.0 - 0.5);
      // The sum of several carriers can pass full scale, and converting a double that does not fit
      // the integer type is undefined, so the limit comes before the casts.
      i = std::clamp(std::round(i), -full_scale, full_scale);
      q = std::clamp(std::round(q), -full_scale, full_scale);
    }
    if (sixteen) {
      const int16_t pair[2] = {static_cast<int16_t>(i), static_cast<int16_t>(q)};
      std::memcpy(out + 4 * k, pair, 4);
    } else {
      const int32_t pair[2] = {static_cast<int32_t>(i), static_cast<int32_t>(q)};
      std::memcpy(out + 8 * k, pair, 8);
    }
  }
  // Advances by a full block even when the transfer was short, so the next block's phase is where
  // an uninterrupted stream would have it.
  unit.sample_number += BLOCK_SAMPLES;
}

// Status and length are set first because the callback reads them. It runs with the simulation's
// lock held, so it must not call functions here that take the lock.
void complete(libusb_transfer* transfer, libusb_transfer_status status, int length) {
  transfer->status = status;
  transfer->actual_length = length;
  if (transfer->callback) transfer->callback(transfer);
}

// Completions that are due, run on the caller's thread as libusb runs them.
bool run_events(Sim& s) {
  bool any = false;
  for (Unit& unit : s.units) {
    // Removed and cancelled transfers end first, with no bytes and without waiting for a due time.
    // Each leaves the queue before its callback runs.
    for (auto t = unit.queue.begin(); t != unit.queue.end();) {
      if (unit.removed || s.cancelled.count(*t)) {
        libusb_transfer* transfer = *t;
        t = unit.queue.erase(t);
        s.cancelled.erase(transfer);
        complete(transfer, unit.removed ? LIBUSB_TRANSFER_NO_DEVICE : LIBUSB_TRANSFER_CANCELLED, 0);
        any = true;
      } else {
        ++t;
      }
    }
    while (unit.streaming && unit.rate > 0 && !unit.queue.empty()) {
      // Block n is due (n + 1) * 12288 / rate seconds after the start: at 192000 the first after
      // 64 ms, the second after 128 ms. Counting from the start keeps late polling from slowing
      // the stream; a late call delivers the blocks it missed, as far as transfers are queued.
      const auto due = unit.stream_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                               (unit.blocks + 1.0) * BLOCK_SAMPLES / unit.rate));
      if (s.real_pace && Clock::now() < due) break;
      libusb_transfer* transfer = unit.queue.front();
      unit.queue.pop_front();
      int length = std::min(transfer->length, BLOCK_SAMPLES * wire_bytes(unit));
      if (s.short_blocks.count(unit.blocks)) length = std::min(length, s.short_blocks[unit.blocks]);
      fill_block(s, unit, transfer->buffer, length);
      // Counted after the fill, because counter mode puts the current block's number into the
      // samples.
      ++unit.blocks;
      complete(transfer, LIBUSB_TRANSFER_COMPLETED, length);
      any = true;
    }
  }
  return any;
}

// Adds a line such as "IN F2 0000 4000 1", with request, value and index in hex and the length in
// decimal. The file is opened and closed for each line, so a test can read it while the program
// still runs.
void note_request(Sim& s, bool in, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
  char line[64];
  std::snprintf(line, sizeof line, "%s %02X %04X %04X %d\n", in ? "IN" : "OUT", request, value, index, length);
  s.transcript += line;
  if (!s.transcript_file.empty())
    if (FILE* file = std::fopen(s.transcript_file.c_str(), "a")) {
      std::fputs(line, file);
      std::fclose(file);
    }
}

// What the unit answers to a vendor request: the bytes moved, or an error.
int vendor_request(Sim& s, Unit& unit, bool in, uint8_t request, uint16_t value, uint16_t index,
                   unsigned char* data, uint16_t length) {
  if (unit.removed) return LIBUSB_ERROR_NO_DEVICE;
  // A scripted failure comes before the switch, so the failed request leaves the unit unchanged.
  if (take_script(s.failing, request)) return LIBUSB_ERROR_PIPE;
  unsigned char echo = request;
  switch (request) {
    case 0xA2:
      // The sum is computed as int and cannot wrap: one byte at 0xFFFF reaches exactly 0x10000 and
      // passes.
      if (value + length > 0x10000) return LIBUSB_ERROR_PIPE;
      if (in)
        std::memcpy(data, unit.eeprom.data() + value, length);
      else
        std::memcpy(unit.eeprom.data() + value, data, length);
      return length;
    // Begins an upload: drops the old image and clears the two status bits that 0xE5 sets. The
    // rate stays until an accepted image replaces it.
    case 0xE3:
      unit.image.clear();
      unit.fpga_chunks = 0;
      unit.status &= ~3;
      break;
    case 0xE4: {
      if (in) return LIBUSB_ERROR_PIPE;
      int taken = length;
      // A shortened chunk stores just the bytes it reports as taken, so an uploader that ignores
      // the return value ends with an image of the wrong length.
      if (s.short_chunks.count(unit.fpga_chunks)) taken = std::min<int>(taken, s.short_chunks[unit.fpga_chunks]);
      ++unit.fpga_chunks;
      unit.image.insert(unit.image.end(), data, data + taken);
      return taken;
    }
    case 0xE5:
      // The image counts as loaded only at its exact length with 0xFF last. Otherwise the request
      // still echoes as usual, and the difference shows in the status read by 0xF8.
      if (unit.image.size() == IMAGE_BYTES + 1u && unit.image.back() == 0xFF) {
        unit.status |= 3;
        // The rate is decimal text at byte 8 of the image; atoi stops at the first byte that is no
        // digit, at the latest the closing 0xFF.
        unit.rate = std::atoi(reinterpret_cast<const char*>(unit.image.data()) + 8);
      }
      break;
    // Block and sample numbers restart with the stream, since due times, scripted short blocks and
    // carrier phase all count from them.
    case 0xE9:
      unit.streaming = true;
      unit.stream_start = Clock::now();
      unit.blocks = 0;
      unit.sample_number = 0;
      break;
    case 0xEA:
      unit.registers[index & 0xFF] = static_cast<uint8_t>(value);
      ++unit.registers_written;
      break;
    case 0xE8:
    case 0xEB:
      break;
    case 0xF2:
      // The value holds the low half and the index the high half: value 0 with index 0x4000 gives
      // 0x40000000. The cast keeps the shift out of the sign bit of int.
      unit.nco_word = value | static_cast<uint32_t>(index) << 16;
      echo = 0;
      break;
    case 0xF6:
      unit.ext_io = static_cast<uint8_t>(value);
      break;
    case 0xF7:
      // Switches are numbered from 1, so slot 0 of the array stays at 0.
      if (index < 1 || index > 3) return LIBUSB_ERROR_PIPE;
      unit.switches[index] = static_cast<uint8_t>(value);
      break;
    case 0xF8:
      echo = unit.status;
      break;
    case 0xF9:
      echo = unit.switches[1];
      break;
    case 0xFF:
      if (length < 2) return LIBUSB_ERROR_OVERFLOW;
      data[0] = 2;
      data[1] = 5;
      return 2;
    default:
      return LIBUSB_ERROR_PIPE;
  }
  // Requests that leave the switch by break answer with one byte, so they must be IN with room for
  // it.
  if (!in || length < 1) return LIBUSB_ERROR_PIPE;
  // XOR with a nonzero value makes the echo certain to differ. The request has already taken
  // effect, so a wrong echo spoils the answer alone.
  data[0] = take_script(s.wrong, request) ? static_cast<unsigned char>(echo ^ 0x5A) : echo;
  return 1;
}

// Config descriptors point at this table and do not own it, so it has to live as long as the
// library.
const libusb_endpoint_descriptor endpoints[] = {
    {sizeof(libusb_endpoint_descriptor), LIBUSB_DT_ENDPOINT, 0x83, LIBUSB_TRANSFER_TYPE_INTERRUPT, 64, 4, 0, 0,
     nullptr, 0},
    {sizeof(libusb_endpoint_descriptor), LIBUSB_DT_ENDPOINT, 0x81, LIBUSB_TRANSFER_TYPE_BULK, 512, 0, 0, 0, nullptr,
     0},
    {sizeof(libusb_endpoint_descriptor), LIBUSB_DT_ENDPOINT, 0x02, LIBUSB_TRANSFER_TYPE_BULK, 512, 0, 0, 0, nullptr,
     0},
};

}  // namespace

extern "C" {

SIM_EXPORT int libusb_init(libusb_context** ctx) {
  if (ctx) *ctx = nullptr;
  return 0;
}

// The array has one zeroed slot more than there are units, so it ends in a null pointer even when
// it is empty.
SIM_EXPORT ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
  Sim& s = sim();
  std::lock_guard<std::mutex> hold(s.lock);
  *list = static_cast<libusb_device**>(calloc(s.units.size() + 1, sizeof(libusb_device*)));
  ssize_t count = 0;
  for (Unit& unit : s.units)
    if (!unit.removed) (*list)[count++] = reinterpret_cast<libusb_device*>(&unit.device_token);
  return count;
}

SIM_EXPORT void libusb_free_device_list(libusb_device** list, int) { free(list); }

SIM_EXPORT int libusb_get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) {
  Sim& s = sim();
  std::lock_guard<std::mutex> hold(s.lock);
  Unit* unit = unit_of_device(s, device);
  if (!unit) return LIBUSB_ERROR_NO_DEVICE;
  std::memset(descriptor, 0, sizeof *descriptor);
  descriptor->bLength = sizeof *descriptor;
  descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
  descriptor->idVendor = 0x1721;
  descriptor->idProduct = unit->pid;
  descriptor->bNumConfigurations = 1;
  return 0;
}

SIM_EXPORT uint8_t libusb_get_bus_number(libusb_device*) { return 1; }

// The address comes from the position among all units, removed ones included, so unplugging one
// does not renumber the rest. 0 means the device is unknown.
SIM_EXPORT uint8_t libusb_get_device_address(libusb_device* device) {
  Sim& s = sim();
  std::lock_guard<std::mutex> hold(s.lock);
  for (size_t k = 0; k < s.units.size(); ++k)
    if (reinterpret_cast<libusb_device*>(&s.units[k].device_token) == device) return static_cast<uint8_t>(2 + k);
  return 0;
}

SIM_EXPORT int libusb_get_device_speed(libusb_device*) { return LIBUSB_SPEED_HIGH; }

SIM_EXPORT int libusb_open(libusb_device* device, libusb_device_handle** handle) {
  Sim& s = sim();
  std::lock_guard<std::mutex> hold(s.lock);
  Unit* unit = unit_of_device(s, device);
  if (!unit || unit->removed) return LIBUSB_ERROR_NO_DEVICE;
  if (unit->denied) return LIBUSB_ERROR_ACCESS;
  ++unit->open_handles;
  *handle = reinterpret_cast<libusb_device_handle*>(&unit->handle_token);
  return 0;
}

// Opens of one unit share a single handle token, so they are merely counted, and closing any of
// them stops the stream.
SIM_EXPORT void libusb_close(libusb_device_handle* handle) {
  Sim& s = sim();
  std::lock_guard<std::mutex> hold(s.lock);
  if (Unit* unit = unit_of_handle(s, handle)) {
    --unit->open_handles;
    unit->streaming = false;
  }
}

SIM_EXPORT libusb_device* libusb_get_device(libusb_device_handle* handle) {
  Sim& s = sim();
  std::lock_guard<std::mutex> hold(s.lock);
  Unit* unit = unit_of_handle(s, handle);
  return unit ? reinterpret_cast<libusb_device*>(&unit->device_token) : nullptr;
}

SIM_EXPORT int libusb_claim_interface(libusb_device_handle*, int number) {
  return number == 0 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

SIM_EXPORT int libusb_release_interface(libusb_device_handle*, int) { return 0; }

// Makes three allocations that libusb_free_config_descriptor takes apart again; a change to one
// needs the same change in the other.
SIM_EXPORT int libusb_get_active_config_descriptor(libusb_device*, libusb_config_descriptor** config) {
  auto* setting = new libusb_interface_descriptor{};
  setting->bLength = sizeof *setting;
  setting->bNumEndpoints = 3;
  setting->endpoint = endpoints;
  auto* interface = new libusb_interface{setting, 1};
  *config = new libusb_config_descriptor{};
  (*config)->bNumInterfaces = 1;
  (*config)->interface = interface;
  return 0;
}

SIM_EXPORT void libusb_free_config_descriptor(libusb_config_descriptor* config) {
  if (!config) return;
  delete config->interface->altsetting;
  delete config->interface;
  delete config;
}

SIM_EXPORT int libusb_control_transfer(libusb_device_handle* handle, uint8_t request_type, uint8_t request,
                                       uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                                       unsigned int) {
  Sim& s = sim();
  std::lock_guard<std::mutex> hold(s.lock);
  Unit* unit = unit_of_handle(s, handle);
  if (!unit) return LIBUSB_ERROR_NO_DEVICE;
  const bool in = (request_type & 0x80) != 0;
  // Noted before the type check, so the transcript also shows requests that are refused.
  note_request(s, in, request, value, index, length);
  // Without the direction bit, 0x40 is a vendor request to the device; other types and recipients
  // are refused.
  if ((request_type & 0x7F) != 0x40) return LIBUSB_ERROR_PIPE;
  return vendor_request(s, *unit, in, request, value, index, data, length);
}

SIM_EXPORT libusb_transfer* libusb_alloc_transfer(int iso_packets) {
  return static_cast<libusb_transfer*>(
      calloc(1, sizeof(libusb_transfer) + iso_packets * sizeof(libusb_iso_packet_descriptor)));
}

SIM_EXPORT void libusb_free_transfer(libusb_transfer* transfer) { free(transfer); }

SIM_EXPORT int libusb_submit_transfer(libusb_transfer* transfer) {
  Sim& s = sim();
  std::lock_guard<std::mutex> hold(s.lock);
  Unit* unit = unit_of_handle(s, transfer->dev_handle);
  if (!unit || unit->removed || unit->open_handles == 0) return LIBUSB_ERROR_NO_DEVICE;
  if (transfer->endpoint != 0x81 || transfer->type != LIBUSB_TRANSFER_TYPE_BULK) return LIBUSB_ERROR_INVALID_PARAM;
  if (std::find(unit->queue.begin(), unit->queue.end(), transfer) != unit->queue.end()) return LIBUSB_ERROR_BUSY;
  unit->queue.push_back(transfer);
  return 0;
}

// Only marks the transfer. Its callback comes from a later event call with the cancelled status,
// so the transfer must stay allocated until then.
SIM_EXPORT int libusb_cancel_transfer(libusb_transfer* transfer) {
  Sim& s = sim();
  std::lock_guard<std::mutex> hold(s.lock);
  for (Unit& unit : s.units)
    if (std::find(unit.queue.begin(), unit.queue.end(), transfer) != unit.queue.end()) {
      s.cancelled.insert(transfer);
      return 0;
    }
  return LIBUSB_ERROR_NOT_FOUND;
}

SIM_EXPORT int libusb_handle_events_timeout(libusb_context*, struct timeval* tv) {
  Sim& s = sim();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (run_events(s)) return 0;
  }
  // Sleeps with the lock released so other threads can submit or cancel meanwhile. The wait is at
  // most 1 ms whatever the timeout, so callers have to loop.
  if (tv && (tv->tv_sec > 0 || tv->tv_usec > 0))
    std::this_thread::sleep_for(std::chrono::microseconds(std::min<long>(tv->tv_usec + tv->tv_sec * 1000000L, 1000)));
  return 0;
}

// The tests' side.
SIM_EXPORT void hvxr4_sim_calls(Hvxr4SimCalls* calls) {
  calls->reset = reset_sim;
  calls->transcript = [](char* text, int size) {
    // Text that does not fit is cut, but the full length is returned, so the caller can tell.
    return locked([&](Sim& s) {
      std::snprintf(text, size, "%s", s.transcript.c_str());
      return static_cast<int>(s.transcript.size());
    });
  };
  calls->clear_transcript = [] { locked([](Sim& s) { s.transcript.clear(); }); };
  calls->fail_request = [](int request, int times) { locked([&](Sim& s) { s.failing[request] = times; }); };
  calls->wrong_echo = [](int request, int times) { locked([&](Sim& s) { s.wrong[request] = times; }); };
  calls->short_fpga_chunk = [](int chunk, int taken) { locked([&](Sim& s) { s.short_chunks[chunk] = taken; }); };
  calls->short_block = [](int block, int bytes) { locked([&](Sim& s) { s.short_blocks[block] = bytes; }); };
  // Flags the unit and keeps it in the deque, so unit numbers and tokens stay good and its queued
  // transfers can still complete with an error.
  calls->remove_unit = [](int unit) { locked([&](Sim& s) { s.units.at(unit).removed = true; }); };
  calls->fixed_samples = [](int32_t i, int32_t q, int counter) {
    locked([&](Sim& s) {
      s.fixed = true;
      s.counter = counter != 0;
      s.fixed_i = i;
      s.fixed_q = q;
    });
  };
// Makes a function that evaluates the expression with u as the numbered unit, under the lock.
// Units count from 0 in setup order, and at() throws for a number that is out of range.
#define SIM_QUERY(expression) \
  [](int unit) { return locked([&](Sim& s) { const Unit& u = s.units.at(unit); return expression; }); }
  calls->nco_word = SIM_QUERY(u.nco_word);
  calls->ext_io = SIM_QUERY(static_cast<int>(u.ext_io));
  calls->status = SIM_QUERY(static_cast<int>(u.status));
  calls->registers_written = SIM_QUERY(u.registers_written);
  calls->blocks_sent = SIM_QUERY(u.blocks);
  calls->queued_reads = SIM_QUERY(static_cast<int>(u.queue.size()));
  calls->open_handles = SIM_QUERY(u.open_handles);
  calls->fpga_bytes = SIM_QUERY(static_cast<int>(u.image.size()));
#undef SIM_QUERY
  calls->switch_state = [](int unit, int number) {
    return locked([&](Sim& s) { return static_cast<int>(s.units.at(unit).switches[number & 3]); });
  };
  calls->fpga_image = [](int unit, unsigned char* out, int n) {
    locked([&](Sim& s) {
      const std::vector<unsigned char>& image = s.units.at(unit).image;
      // Zeroes the buffer first, so an image shorter than n bytes is followed by zeros.
      std::memset(out, 0, n);
      std::memcpy(out, image.data(), std::min<size_t>(n, image.size()));
    });
  };
  calls->eeprom = [](int unit, int address, unsigned char* out, int n) {
    locked([&](Sim& s) { std::memcpy(out, s.units.at(unit).eeprom.data() + address, n); });
  };
}

}
