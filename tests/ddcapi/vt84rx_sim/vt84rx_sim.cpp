// Simulated VT84RX receivers behind the driver interface of platform/.
#include "vt84rx_sim.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <sstream>
#include <thread>

#include "ddcapi/driver_requests.h"
#include "platform/vt84rx_driver.h"

namespace {

// Windows system error numbers, which control() and submit() hand back as results; 0 means
// success.
constexpr uint32_t error_invalid_function = 1;
constexpr uint32_t error_access_denied = 5;
constexpr uint32_t error_file_not_found = 2;
constexpr uint32_t error_invalid_parameter = 87;
constexpr uint32_t error_not_ready = 21;
constexpr uint32_t error_operation_aborted = 995;
constexpr uint32_t error_device_not_connected = 1167;

// As an output size this accepts a buffer of any non-zero length. As an input field it marks
// requests that input_fits() checks by their own rules before it sums the widths.
constexpr int any_size = -1;

// What a request takes: its input fields (byte widths; a negative count
// means a variable input checked by the request itself) and its output size.
struct RequestShape {
  uint32_t code;
  const char* name;
  std::vector<int> fields;
  int out_size;
  // Kept only when the request passes its checks and no prepared failure applies;
  // vt84rx_sim_register() reads it back.
  bool setting;  // its input is kept as the unit's register
};

// A request without a row here is noted as UNKNOWN and answered with error_invalid_function.
const RequestShape shapes[] = {
    {IOCTL_VT84RX_GET_CONNECTED, "GET_CONNECTED", {}, 4, false},
    {IOCTL_VT84RX_UPLOAD_FPGA, "UPLOAD_FPGA", {any_size}, 0, false},
    {IOCTL_VT84RX_SET_POWER, "SET_POWER", {1}, 0, true},
    {IOCTL_VT84RX_SET_LED, "SET_LED", {1}, 0, true},
    {IOCTL_VT84RX_GET_DEVICE_INFO, "GET_DEVICE_INFO", {}, 10, false},
    {IOCTL_VT84RX_SET_SERIAL_NUMBER, "SET_SERIAL_NUMBER", {1, 1, 1, 1, 1, 1, 1, 1}, 0, true},
    {IOCTL_VT84RX_WRITE_SETTING, "WRITE_SETTING", {4, 4}, 0, true},
    {IOCTL_VT84RX_SET_CALIBRATION, "SET_CALIBRATION", {4, 4}, 0, true},
    {IOCTL_VT84RX_GET_CALIBRATION, "GET_CALIBRATION", {}, 4, false},
    {IOCTL_VT84RX_START_IF, "START_IF", {2}, 0, true},
    {IOCTL_VT84RX_STOP_IF, "STOP_IF", {}, 0, false},
    {IOCTL_VT84RX_READ_IF, "READ_IF", {}, static_cast<int>(if_block_size), false},
    {IOCTL_VT84RX_SET_DDC1_FREQUENCY, "SET_DDC1_FREQUENCY", {4}, 0, true},
    {IOCTL_VT84RX_START_DDC1, "START_DDC1", {any_size}, 0, true},
    {IOCTL_VT84RX_STOP_DDC1, "STOP_DDC1", {4}, 0, false},
    {IOCTL_VT84RX_READ_DDC1, "READ_DDC1", {4}, any_size, false},
    {IOCTL_VT84RX_SET_DITHERING, "SET_DITHERING", {4, 4}, 0, true},
    {IOCTL_VT84RX_SET_PRESELECTOR, "SET_PRESELECTOR", {2, 2}, 0, true},
    {IOCTL_VT84RX_SET_ATTENUATOR, "SET_ATTENUATOR", {4}, 0, true},
    {IOCTL_VT84RX_SET_INVERTED, "SET_INVERTED", {4}, 0, true},
    {IOCTL_VT84RX_SET_ADC_NOISE_BLANKER, "SET_ADC_NOISE_BLANKER", {4}, 0, true},
    {IOCTL_VT84RX_SET_ADC_NOISE_BLANKER_THRESHOLD, "SET_ADC_NOISE_BLANKER_THRESHOLD", {2}, 0, true},
    {IOCTL_VT84RX_READ_EEPROM, "READ_EEPROM", {2, 2}, any_size, false},
    {IOCTL_VT84RX_WRITE_EEPROM, "WRITE_EEPROM", {any_size}, 0, false},
};

const RequestShape* shape_of(uint32_t code) {
  for (const RequestShape& shape : shapes)
    if (shape.code == code) return &shape;
  return nullptr;
}

// Lowest byte first, so the bytes 34 12 (hex) at width 2 give 0x1234. Widths above 4 would lose
// the upper bytes.
uint32_t little_endian(const uint8_t* bytes, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

void put_u32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// `times` counts down with each failed request; at 0 the request works normally again.
struct Failure {
  int times;
  uint32_t error;
};

// A stream read waiting for the worker. Request and buffer belong to the caller and must stay
// valid until complete() has signalled the request.
struct Queued {
  platform::Vt84rxRequest* request;
  uint32_t code;
  uint8_t* out;
  uint32_t out_size;
};

// The receiver's DDC1 rates and their bandwidths.
const uint32_t ddc1_rates[21][2] = {
    {25000, 20000},     {32000, 24000},     {40000, 32000},     {50000, 40000},     {62500, 50000},
    {80000, 64000},     {100000, 80000},    {125000, 100000},   {160000, 125000},   {200000, 160000},
    {250000, 200000},   {312500, 250000},   {400000, 320000},   {500000, 400000},   {625000, 500000},
    {800000, 640000},   {1000000, 800000},  {1250000, 1000000}, {1666667, 1250000}, {2000000, 1500000},
    {2500000, 2000000},
};

// Returns 0 for a rate not in the table, which input_fits() uses to refuse it: 50000 gives 40000,
// while 48000 is rejected.
uint32_t bandwidth_of(uint32_t rate) {
  for (const auto& row : ddc1_rates)
    if (row[0] == rate) return row[1];
  return 0;
}

// A signal at the antenna: amplitude as a share of full scale, with its
// own phase so that blocks join without a step.
struct Carrier {
  double hz;
  double amplitude;
  double am_hz = 0;
  double am_depth = 0;
  // The DDC1 and IF streams run at different sample rates, so each advances a phase of its own.
  double phase = 0;
  double am_phase = 0;
  double if_phase = 0;
};

// What the unit does to its stream reads.
enum class Script { none, unplug, stall, short_reads, empty_reads };

using Clock = std::chrono::steady_clock;

struct Unit {
  // Guards the members of the unit while it is in use. Code that needs units_lock as well takes
  // that one first, as vt84rx_sim_add() does.
  std::mutex mutex;
  std::string serial;
  uint8_t interface = 1;
  uint8_t eeprom[eeprom_size] = {};
  int32_t calibration = 0;
  std::map<uint32_t, std::vector<uint8_t>> registers;
  std::vector<uint8_t> upload;
  std::vector<std::string> transcript;
  // A copy of the transcript for a program that runs the unit in a
  // process of its own.
  std::ofstream transcript_file;
  std::map<uint32_t, Failure> failures;
  bool open = false;
  bool unplugged = false;
  std::vector<Queued> queued;

  std::vector<Carrier> carriers;
  double noise_rms = 0;  // share of full scale
  bool fast = false;
  Script script = Script::none;
  // The number of DDC1 reads completed before the unplugging, or the most samples a short read
  // returns; the other scripts ignore it.
  uint32_t script_count = 0;
  // The fixed seed makes the noise repeat from run to run.
  std::mt19937 noise{7};

  bool ddc1_started = false;
  uint32_t ddc1_rate = 0, ddc1_bits = 32;
  Clock::time_point ddc1_start;
  // Samples since the start, counted as asked for. Due times come from this total and not from the
  // previous read, so lateness does not add up.
  uint64_t ddc1_delivered = 0;
  uint32_t ddc1_reads = 0;
  bool if_started = false;
  uint32_t if_period_ms = 0;
  Clock::time_point if_start;
  uint64_t if_blocks = 0;

  // Completes the stream reads when they are due.
  std::condition_variable wake;
  std::thread worker;
  bool ending = false;
  void run_worker();
  // The worker uses this object through a raw pointer, so it must have ended before the members
  // go. Setting `ending` under the lock keeps the worker from missing it between its check and its
  // wait.
  ~Unit() {
    {
      std::lock_guard lock(mutex);
      ending = true;
    }
    wake.notify_all();
    if (worker.joinable()) worker.join();
  }
};

std::mutex units_lock;
std::vector<std::shared_ptr<Unit>> units;

// The shared pointer keeps the unit alive for the caller even if vt84rx_sim_reset() empties the
// list meanwhile. An index out of range gives null.
std::shared_ptr<Unit> unit_at(int index) {
  std::lock_guard lock(units_lock);
  if (index < 0 || static_cast<size_t>(index) >= units.size()) return nullptr;
  return units[index];
}

// The caller holds the unit's lock. endl flushes each line, so another process can read it at
// once.
void note(Unit& unit, const std::string& line) {
  unit.transcript.push_back(line);
  if (unit.transcript_file.is_open()) unit.transcript_file << line << std::endl;
}

// The results are stored before the event is set, because the waiting thread may read them, and
// give up the request, as soon as it wakes.
void complete(platform::Vt84rxRequest* request, uint32_t error, uint32_t bytes) {
  request->error = error;
  request->bytes = bytes;
  platform::manual_event_set(*request->done);
}

// Runs before the input is checked, so it stops at the first field that in_size does not cover.
// Values print as unsigned: a calibration of -1 shows as 4294967295.
std::string describe(const RequestShape& shape, const uint8_t* in, uint32_t in_size) {
  std::string line = shape.name;
  if (shape.code == IOCTL_VT84RX_UPLOAD_FPGA) return line + " " + std::to_string(in_size) + " bytes";
  if (shape.code == IOCTL_VT84RX_SET_SERIAL_NUMBER) return line + " " + std::string(reinterpret_cast<const char*>(in), in_size);
  // The words before the data: offset and length, or the configuration.
  if (shape.code == IOCTL_VT84RX_START_DDC1 || shape.code == IOCTL_VT84RX_WRITE_EEPROM) {
    // The first five words for START_DDC1 and two for WRITE_EEPROM: writing 2 bytes at offset 8
    // reads "WRITE_EEPROM 8 2 (6 bytes)".
    uint32_t header = shape.code == IOCTL_VT84RX_START_DDC1 ? 10 : 4;
    for (uint32_t at = 0; at + 2 <= in_size && at < header; at += 2)
      line += " " + std::to_string(little_endian(in + at, 2));
    return line + " (" + std::to_string(in_size) + " bytes)";
  }
  uint32_t at = 0;
  for (int width : shape.fields) {
    if (at + width > in_size) break;
    line += " " + std::to_string(little_endian(in + at, width));
    at += width;
  }
  return line;
}

bool input_fits(const RequestShape& shape, const uint8_t* in, uint32_t in_size) {
  if (shape.code == IOCTL_VT84RX_UPLOAD_FPGA) return in_size > 0;
  // The size test comes first so that the two header words can be read. The data must match the
  // stated length exactly and end within the EEPROM.
  if (shape.code == IOCTL_VT84RX_WRITE_EEPROM)
    return in_size >= 4 && in_size == 4 + little_endian(in + 2, 2) &&
           little_endian(in, 2) + little_endian(in + 2, 2) <= eeprom_size;
  if (shape.code == IOCTL_VT84RX_START_DDC1) {
    // The word at offset 8 counts the 16-bit values that follow the 18 fixed bytes, so a count of
    // 64 needs 146 bytes. Width and rate sit at offsets 10 and 14.
    if (in_size < 18 || in_size != 18 + 2 * little_endian(in + 8, 2)) return false;
    uint32_t bits = little_endian(in + 10, 4);
    return (bits == 16 || bits == 32) && bandwidth_of(little_endian(in + 14, 4)) != 0;
  }
  uint32_t expected = 0;
  for (int width : shape.fields) expected += width;
  return in_size == expected;
}

// Reads four bytes of the input for READ_EEPROM, so it may run only after input_fits() has
// accepted them; both callers chain the tests in that order.
bool output_fits(const RequestShape& shape, const uint8_t* in, uint32_t out_size) {
  if (shape.code == IOCTL_VT84RX_READ_EEPROM)
    return little_endian(in, 2) + little_endian(in + 2, 2) <= eeprom_size && out_size == little_endian(in + 2, 2);
  if (shape.out_size == any_size) return out_size > 0;
  return out_size == static_cast<uint32_t>(shape.out_size);
}

// Runs one request on the unit (its lock held); the error, with the bytes
// written to `out` in `returned`.
uint32_t perform(Unit& unit, uint32_t code, const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t out_size,
                 uint32_t& returned) {
  // Cleared first, so each error path reports no bytes.
  returned = 0;
  const RequestShape* shape = shape_of(code);
  if (!shape) {
    note(unit, "UNKNOWN " + std::to_string(code));
    return error_invalid_function;
  }
  // Noted before the checks, so refused and failing requests appear in the transcript too.
  note(unit, describe(*shape, in, in_size));
  if (unit.unplugged) return error_device_not_connected;
  // A prepared failure leaves registers and state untouched. With times at 2, two requests fail
  // and the third is carried out. An unplugged unit returns earlier and does not use up the count.
  if (auto failure = unit.failures.find(code); failure != unit.failures.end() && failure->second.times > 0) {
    --failure->second.times;
    return failure->second.error;
  }
  if ((in_size && !in) || (out_size && !out) || !input_fits(*shape, in, in_size) || !output_fits(*shape, in, out_size))
    return error_invalid_parameter;
  if (shape->setting) unit.registers[code].assign(in, in + in_size);
  switch (code) {
    case IOCTL_VT84RX_GET_CONNECTED:
      put_u32(out, 1);
      returned = 4;
      break;
    case IOCTL_VT84RX_UPLOAD_FPGA:
      unit.upload.assign(in, in + in_size);
      break;
    case IOCTL_VT84RX_GET_DEVICE_INFO:
      memset(out, 0, 10);
      // Byte 0 is the interface and bytes 1 to 8 the serial; a shorter serial leaves zeros behind
      // it, while the EEPROM copy is padded with spaces.
      out[0] = unit.interface;
      memcpy(out + 1, unit.serial.data(), std::min<size_t>(unit.serial.size(), 8));
      returned = 10;
      break;
    case IOCTL_VT84RX_SET_SERIAL_NUMBER:
      unit.serial.assign(reinterpret_cast<const char*>(in), 8);
      // Keeps the EEPROM in step, so READ_EEPROM shows the new serial as well.
      memcpy(unit.eeprom + 8, in, 8);
      break;
    case IOCTL_VT84RX_SET_CALIBRATION:
      unit.calibration = static_cast<int32_t>(little_endian(in, 4));
      // A non-zero second word also stores the value in the EEPROM, offset by 1000000000 so that
      // it is held unsigned: -50 becomes 999999950. Otherwise only the running value changes.
      if (little_endian(in + 4, 4)) put_u32(unit.eeprom + 16, static_cast<uint32_t>(unit.calibration + 1000000000));
      break;
    case IOCTL_VT84RX_GET_CALIBRATION:
      put_u32(out, static_cast<uint32_t>(unit.calibration));
      returned = 4;
      break;
    case IOCTL_VT84RX_READ_EEPROM:
      memcpy(out, unit.eeprom + little_endian(in, 2), out_size);
      returned = out_size;
      break;
    case IOCTL_VT84RX_WRITE_EEPROM:
      memcpy(unit.eeprom + little_endian(in, 2), in + 4, in_size - 4);
      break;
    case IOCTL_VT84RX_START_DDC1:
      unit.ddc1_started = true;
      unit.ddc1_bits = little_endian(in + 10, 4);
      unit.ddc1_rate = little_endian(in + 14, 4);
      // Clock and count restart together, as due times are reckoned from both. Reads may have been
      // queued before the start, hence the wake-up.
      unit.ddc1_start = Clock::now();
      unit.ddc1_delivered = 0;
      unit.wake.notify_all();
      break;
    case IOCTL_VT84RX_STOP_DDC1:
      // Queued reads are not completed here; they wait for a new start, a cancel, a close or an
      // unplugging.
      unit.ddc1_started = false;
      break;
    case IOCTL_VT84RX_START_IF:
      unit.if_started = true;
      unit.if_period_ms = little_endian(in, 2);
      unit.if_start = Clock::now();
      unit.if_blocks = 0;
      unit.wake.notify_all();
      break;
    case IOCTL_VT84RX_STOP_IF:
      unit.if_started = false;
      break;
    case IOCTL_VT84RX_READ_DDC1:
      // Read at once: only a started stream has samples.
      return error_not_ready;
    default:
      break;
  }
  return 0;
}

// Limits are symmetric, so a 16-bit sample overdriven to -1.2 of full scale becomes -32767, not
// -32768.
int32_t clip(double v, double full) { return static_cast<int32_t>(std::lround(std::fmax(-full, std::fmin(full, v)))); }

// The unsigned cast gives two's complement bytes, lowest first: -2 in three bytes is FE FF FF.
void put_sample(uint8_t* at, int32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

// n DDC1 samples in the started wire format: the carriers inside the band
// at their offsets from the DDC1 frequency, plus noise.
void generate_ddc1(Unit& unit, uint8_t* out, uint32_t n) {
  const bool wide = unit.ddc1_bits == 32;
  // A "32-bit" stream travels as 24-bit parts, so a pair takes 6 bytes, against 4 bytes for a
  // 16-bit stream.
  const int part = wide ? 3 : 2;
  const double full = wide ? 8388607.0 : 32767.0;
  const double rate = unit.ddc1_rate;
  const double half = bandwidth_of(unit.ddc1_rate) / 2.0;
  uint32_t centre = 10000000;
  if (auto r = unit.registers.find(IOCTL_VT84RX_SET_DDC1_FREQUENCY); r != unit.registers.end() && r->second.size() == 4)
    centre = little_endian(r->second.data(), 4);
  std::normal_distribution<double> gauss(0.0, unit.noise_rms / std::sqrt(2.0));
  for (uint32_t k = 0; k < n; ++k) {
    double i = 0, q = 0;
    for (Carrier& c : unit.carriers) {
      const double offset = c.hz - centre;
      c.am_phase = std::fmod(c.am_phase + 2 * std::numbers::pi * c.am_hz / rate, 2 * std::numbers::pi);
      // Carriers beyond half the bandwidth are left out instead of aliasing: at rate 25000
      // (bandwidth 20000) an offset of 10000 Hz is heard and 10001 Hz is not.
      if (std::fabs(offset) <= half) {
        const double a = c.amplitude * (1 + c.am_depth * std::cos(c.am_phase));
        i += a * std::cos(c.phase);
        q += a * std::sin(c.phase);
      }
      // Advanced for carriers outside the band too, so one that comes back into it has not lost
      // time. A 1000 Hz offset at rate 25000 turns about 0.251 radians per sample; fmod keeps the
      // angle small and precise.
      c.phase = std::fmod(c.phase + 2 * std::numbers::pi * offset / rate, 2 * std::numbers::pi);
    }
    if (unit.noise_rms > 0) i += gauss(unit.noise), q += gauss(unit.noise);
    put_sample(out + 2 * part * k, clip(i * full, full), part);
    put_sample(out + 2 * part * k + part, clip(q * full, full), part);
  }
}

// One IF block: the carriers as sampled at 100 MHz.
void generate_if(Unit& unit, uint8_t* out) {
  // Six header bytes precede 65536 samples of two bytes, 131078 bytes in all.
  put_sample(out, 1000, 2);
  put_sample(out + 2, 10000000, 4);
  std::normal_distribution<double> gauss(0.0, unit.noise_rms);
  for (uint32_t k = 0; k < 65536; ++k) {
    double v = 0;
    for (Carrier& c : unit.carriers) {
      v += c.amplitude * std::cos(c.if_phase);
      // The phase carries over to the next block. Sampling at 100 MHz folds carriers above 50 MHz,
      // so 60 MHz shows up at 40 MHz. AM settings have no effect here.
      c.if_phase = std::fmod(c.if_phase + 2 * std::numbers::pi * c.hz / 1e8, 2 * std::numbers::pi);
    }
    if (unit.noise_rms > 0) v += gauss(unit.noise);
    put_sample(out + 6 + 2 * k, clip(v * 32767, 32767), 2);
  }
}

// Holds the lock except while waiting, and completes at most one read per pass. Reads of a stream
// that is not started are skipped, and a stall skips the whole queue.
void Unit::run_worker() {
  std::unique_lock lock(mutex);
  while (!ending) {
    Clock::time_point next = Clock::now() + std::chrono::milliseconds(50);
    bool done_one = false;
    for (auto it = queued.begin(); it != queued.end() && script != Script::stall; ++it) {
      const bool ddc1 = it->code == IOCTL_VT84RX_READ_DDC1;
      if (ddc1 ? !ddc1_started : !if_started) continue;
      const uint32_t wire = ddc1_bits == 32 ? 6 : 4;
      const uint32_t n = it->out_size / wire;
      // The moment the last sample of this read would exist: at rate 25000 with 5000 samples
      // delivered, a read of 2500 is due 300 ms after the start. An IF block is due one period
      // after the previous one.
      Clock::time_point due =
          ddc1 ? ddc1_start + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(double(ddc1_delivered + n) / ddc1_rate))
               : if_start + std::chrono::milliseconds(uint64_t{if_period_ms} * (if_blocks + 1));
      if (!fast && Clock::now() < due) {
        next = std::min(next, due);
        continue;
      }
      uint32_t bytes = it->out_size;
      if (ddc1) {
        uint32_t samples = script == Script::short_reads ? std::min(script_count, n)
                           : script == Script::empty_reads ? 0
                                                           : n;
        generate_ddc1(*this, it->out, samples);
        bytes = samples * wire;
        // Counts what was asked for even when a script sends less, so short and empty reads come
        // at the pace of full ones.
        ddc1_delivered += n;
        ++ddc1_reads;
      } else {
        generate_if(*this, it->out);
        ++if_blocks;
      }
      complete(it->request, 0, bytes);
      // Erasing invalidates the iterator, so the loop must be left; the next pass starts from the
      // front of the queue.
      queued.erase(it);
      done_one = true;
      // The read that reaches the count still delivers its samples; what remains queued, IF reads
      // included, then fails. START_DDC1 does not reset ddc1_reads.
      if (ddc1 && script == Script::unplug && ddc1_reads >= script_count) {
        unplugged = true;
        for (Queued& left : queued) complete(left.request, error_device_not_connected, 0);
        queued.clear();
      }
      break;
    }
    // After a completed read the queue is looked at again at once, since another may be due
    // already. The wait releases the lock, which lets other threads submit or stop.
    if (!done_one) wake.wait_until(lock, next);
  }
}

bool is_stream_read(uint32_t code) { return code == IOCTL_VT84RX_READ_IF || code == IOCTL_VT84RX_READ_DDC1; }

class SimFile final : public platform::Vt84rxFile {
 public:
  explicit SimFile(std::shared_ptr<Unit> unit) : unit_(std::move(unit)) {}

  uint32_t control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                   uint32_t* returned) override {
    std::lock_guard lock(unit_->mutex);
    uint32_t bytes;
    uint32_t error = perform(*unit_, code, static_cast<const uint8_t*>(in), in_size, static_cast<uint8_t*>(out),
                             out_size, bytes);
    if (returned) *returned = bytes;
    return error;
  }

  // Reads of the streams wait in the queue (the simulation sends no
  // samples); every other request completes at once.
  uint32_t submit(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                  platform::Vt84rxRequest* request) override {
    std::lock_guard lock(unit_->mutex);
    if (unit_->unplugged) return error_device_not_connected;
    if (is_stream_read(code)) {
      const RequestShape& shape = *shape_of(code);
      // A malformed stream read is refused here, without a transcript line and without signalling
      // the request.
      if (!out || !input_fits(shape, static_cast<const uint8_t*>(in), in_size) ||
          !output_fits(shape, static_cast<const uint8_t*>(in), out_size))
        return error_invalid_parameter;
      note(*unit_, describe(shape, static_cast<const uint8_t*>(in), in_size));
      // From here on the worker fills `out` and signals the request; the 0 returned means
      // accepted, not done.
      unit_->queued.push_back({request, code, static_cast<uint8_t*>(out), out_size});
      // The thread starts with the first stream read. It gets a plain pointer because a shared one
      // would keep the unit alive, and ~Unit, which ends the thread, would never run.
      if (!unit_->worker.joinable()) unit_->worker = std::thread([unit = unit_.get()] { unit->run_worker(); });
      unit_->wake.notify_all();
      return 0;
    }
    uint32_t bytes;
    uint32_t error = perform(*unit_, code, static_cast<const uint8_t*>(in), in_size, static_cast<uint8_t*>(out),
                             out_size, bytes);
    // The outcome of the request goes into the request itself, so submit() returns 0 even when
    // perform() failed.
    complete(request, error, bytes);
    return 0;
  }

  void cancel() override {
    std::lock_guard lock(unit_->mutex);
    finish_queued(*unit_, error_operation_aborted);
  }

  void close() override {
    {
      // The lock must be released before `delete this`: that may drop the last reference, and
      // ~Unit locks this mutex again and joins the worker.
      std::lock_guard lock(unit_->mutex);
      finish_queued(*unit_, error_operation_aborted);
      unit_->open = false;
      unit_->ddc1_started = unit_->if_started = false;
    }
    delete this;
  }

  // The caller holds the unit's lock. Static, so that vt84rx_sim_unplug() can use it without a
  // file.
  static void finish_queued(Unit& unit, uint32_t error) {
    for (Queued& queued : unit.queued) complete(queued.request, error, 0);
    unit.queued.clear();
  }

 private:
  std::shared_ptr<Unit> unit_;
};

const char path_prefix[] = "vt84rx-sim:";

class SimDriver final : public platform::Vt84rxDriver {
 public:
  std::vector<std::string> unit_paths() override {
    std::lock_guard lock(units_lock);
    std::vector<std::string> paths;
    // Paths carry the position in the list, so unplugging unit 1 of three leaves vt84rx-sim:0 and
    // vt84rx-sim:2 with their names unchanged.
    for (size_t i = 0; i < units.size(); ++i)
      if (!units[i]->unplugged) paths.push_back(path_prefix + std::to_string(i));
    return paths;
  }

  uint32_t open(const std::string& path, bool, platform::Vt84rxFile** file) override {
    if (path.rfind(path_prefix, 0) != 0) return error_file_not_found;
    char* end;
    long index = strtol(path.c_str() + sizeof path_prefix - 1, &end, 10);
    // Text after the number makes the path unknown rather than being ignored.
    std::shared_ptr<Unit> unit = *end ? nullptr : unit_at(static_cast<int>(index));
    if (!unit) return error_file_not_found;
    std::lock_guard lock(unit->mutex);
    if (unit->unplugged) return error_file_not_found;
    // A unit has one open file at a time; close() frees it for the next.
    if (unit->open) return error_access_denied;
    unit->open = true;
    *file = new SimFile(unit);
    return 0;
  }
};

// "1.4" -> 0x0104.
bool parse_version(const std::string& text, uint16_t& version) {
  unsigned major, minor;
  char dot;
  std::istringstream in(text);
  if (!(in >> major >> dot >> minor) || dot != '.' || major > 255 || minor > 255) return false;
  version = static_cast<uint16_t>(major << 8 | minor);
  return true;
}

// Reads "unit SERIAL INTERFACE VERSION", then optionally a calibration and kHz:thirds points, as
// in "unit AB12 1 1.4 999999950 7000:-3". A line that does not fit gives null.
std::shared_ptr<Unit> parse_unit(const std::string& line) {
  std::istringstream in(line);
  std::string word, serial, version_text;
  unsigned interface;
  uint16_t version;
  if (!(in >> word >> serial >> interface >> version_text) || word != "unit" || serial.size() > 8 || interface > 255 ||
      !parse_version(version_text, version))
    return nullptr;
  auto unit = std::make_shared<Unit>();
  unit->serial = serial;
  unit->interface = static_cast<uint8_t>(interface);
  uint8_t* eeprom = unit->eeprom;
  eeprom[0] = 0x10;
  // Low byte first, so version 1.4 is stored as 04 01.
  eeprom[2] = version & 0xFF;
  eeprom[3] = version >> 8;
  eeprom[4] = 0x02;  // firmware 1.2
  eeprom[5] = 0x01;
  memset(eeprom + 8, ' ', 8);
  memcpy(eeprom + 8, serial.data(), serial.size());
  uint32_t calibration = 1000000000;
  std::vector<std::pair<unsigned, int>> points;
  while (in >> word) {
    unsigned khz;
    int thirds;
    char colon;
    std::istringstream point(word);
    if (point >> khz >> colon >> thirds && colon == ':') {
      if (khz > 0xFFFF || thirds < -128 || thirds > 127) return nullptr;
      points.emplace_back(khz, thirds);
    } else if (points.empty() && word.find(':') == std::string::npos) {
      calibration = static_cast<uint32_t>(strtoul(word.c_str(), nullptr, 10));
    } else {
      return nullptr;
    }
  }
  put_u32(eeprom + 16, calibration);
  // Removes the stored offset: 999999950 wraps in unsigned arithmetic and becomes -50 as a signed
  // value.
  unit->calibration = static_cast<int32_t>(calibration - 1000000000u);
  // The points start at offset 258, after their two-byte count, and take three bytes each, so more
  // than this would run past the EEPROM.
  if (points.size() > (eeprom_size - 258) / 3) return nullptr;
  eeprom[256] = points.size() & 0xFF;
  eeprom[257] = static_cast<uint8_t>(points.size() >> 8);
  for (size_t i = 0; i < points.size(); ++i) {
    uint8_t* at = eeprom + 258 + 3 * i;
    at[0] = points[i].first & 0xFF;
    at[1] = static_cast<uint8_t>(points[i].first >> 8);
    at[2] = static_cast<uint8_t>(points[i].second);
  }
  return unit;
}

// 0 dBFS gives 1 and -20 dBFS gives 0.1.
double share_of_full_scale(double dbfs) { return std::pow(10.0, dbfs / 20); }

// A line about the last unit's signals and stream behaviour.
bool apply_scenario(Unit& unit, const std::string& line) {
  std::istringstream in(line);
  std::string word, extra;
  in >> word;
  if (word == "carrier") {
    Carrier c{};
    double dbfs;
    if (!(in >> c.hz >> dbfs) || c.hz < 0 || dbfs > 0) return false;
    c.amplitude = share_of_full_scale(dbfs);
    // The optional tail "am HZ PERCENT" adds modulation; 50 percent becomes a depth of 0.5.
    if (in >> extra) {
      double percent;
      if (extra != "am" || !(in >> c.am_hz >> percent) || percent < 0 || percent > 100) return false;
      c.am_depth = percent / 100;
    }
    unit.carriers.push_back(c);
  } else if (word == "noise") {
    double dbfs;
    if (!(in >> dbfs) || dbfs > 0) return false;
    unit.noise_rms = share_of_full_scale(dbfs);
  } else if (word == "pace") {
    if (!(in >> word) || (word != "real" && word != "fast")) return false;
    unit.fast = word == "fast";
  } else if (word == "transcript") {
    std::string name;
    if (!(in >> name)) return false;
    // Opened for appending, so earlier contents of the file stay.
    unit.transcript_file.open(name, std::ios::app);
    if (!unit.transcript_file) return false;
  } else if (word == "script") {
    in >> word;
    if (word == "stall") {
      unit.script = Script::stall;
    } else if (word == "empty") {
      unit.script = Script::empty_reads;
    } else if (word == "unplug" || word == "short") {
      if (!(in >> unit.script_count)) return false;
      unit.script = word == "unplug" ? Script::unplug : Script::short_reads;
    } else {
      return false;
    }
  } else {
    return false;
  }
  // A word left over makes the line fail.
  return !(in >> extra);
}

// Feeds each line of the file named by the environment variable to vt84rx_sim_add(), so signal
// lines must follow the unit they belong to. Blank lines are skipped; an unreadable one is
// reported and the rest still loads.
void load_units_file() {
  const char* name = getenv("TAMREL_VT84RX_SIM");
  if (!name || !*name) return;
  std::ifstream file(name);
  std::string line;
  while (std::getline(file, line))
    if (line.find_first_not_of(" \t") != std::string::npos && vt84rx_sim_add(line.c_str()) < 0)
      fprintf(stderr, "vt84rx-sim: %s: cannot read \"%s\"\n", name, line.c_str());
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) platform::Vt84rxDriver* vt84rx_driver() {
  static SimDriver driver;
  static std::once_flag loaded;
  // The file is loaded once per process, on the first call, so units removed by vt84rx_sim_reset()
  // do not come back. The caller must not delete the driver.
  std::call_once(loaded, load_units_file);
  return &driver;
}

// Units with an open file live on until it closes. Dropping the last reference joins the worker
// while units_lock is held, so the worker must never take that lock.
void vt84rx_sim_reset(void) {
  std::lock_guard lock(units_lock);
  units.clear();
}

// Returns the index of the unit added or changed, or -1. A line not starting with "unit" applies
// to the unit added last and fails if there is none.
int vt84rx_sim_add(const char* line) {
  if (!line) return -1;
  std::string word;
  std::istringstream(line) >> word;
  if (word != "unit") {
    std::lock_guard lock(units_lock);
    if (units.empty()) return -1;
    Unit& unit = *units.back();
    std::lock_guard unit_lock(unit.mutex);
    return apply_scenario(unit, line) ? static_cast<int>(units.size() - 1) : -1;
  }
  std::shared_ptr<Unit> unit = parse_unit(line);
  if (!unit) return -1;
  std::lock_guard lock(units_lock);
  units.push_back(unit);
  return static_cast<int>(units.size() - 1);
}

// Replaces an earlier setting for the same request; a count of 0 turns the failure off.
void vt84rx_sim_fail(int index, uint32_t code, int times, uint32_t error) {
  if (auto unit = unit_at(index)) {
    std::lock_guard lock(unit->mutex);
    unit->failures[code] = {times, error};
  }
}

// Waiting reads end at once with the disconnect error. An open file stays valid but its requests
// fail from now on, and it still has to be closed.
void vt84rx_sim_unplug(int index) {
  if (auto unit = unit_at(index)) {
    std::lock_guard lock(unit->mutex);
    unit->unplugged = true;
    SimFile::finish_queued(*unit, error_device_not_connected);
  }
}

// Returns the full length without the terminator, whatever was copied, so a call with a null
// buffer gives the size needed. A short buffer gets cut text, still terminated.
size_t vt84rx_sim_transcript(int index, char* buffer, size_t size) {
  std::string text;
  if (auto unit = unit_at(index)) {
    std::lock_guard lock(unit->mutex);
    for (const std::string& line : unit->transcript) text += line + "\n";
  }
  if (buffer && size) {
    size_t n = std::min(size - 1, text.size());
    memcpy(buffer, text.data(), n);
    buffer[n] = 0;
  }
  return text.size();
}

void vt84rx_sim_clear_transcript(int index) {
  if (auto unit = unit_at(index)) {
    std::lock_guard lock(unit->mutex);
    // Empties the list in memory; lines already written to a transcript file stay there.
    unit->transcript.clear();
  }
}

// Returns the stored size even if `size` was smaller and the copy was cut. 0 means an unknown unit
// or a request that has not been stored.
uint32_t vt84rx_sim_register(int index, uint32_t code, void* value, uint32_t size) {
  auto unit = unit_at(index);
  if (!unit) return 0;
  std::lock_guard lock(unit->mutex);
  auto found = unit->registers.find(code);
  if (found == unit->registers.end()) return 0;
  if (size) memcpy(value, found->second.data(), std::min<size_t>(size, found->second.size()));
  return static_cast<uint32_t>(found->second.size());
}

uint32_t vt84rx_sim_upload(int index, void* image, uint32_t size) {
  auto unit = unit_at(index);
  if (!unit) return 0;
  std::lock_guard lock(unit->mutex);
  if (size) memcpy(image, unit->upload.data(), std::min<size_t>(size, unit->upload.size()));
  return static_cast<uint32_t>(unit->upload.size());
}

// `image` must have room for eeprom_size bytes; an unknown index leaves it unchanged.
void vt84rx_sim_eeprom(int index, void* image) {
  if (auto unit = unit_at(index)) {
    std::lock_guard lock(unit->mutex);
    memcpy(image, unit->eeprom, eeprom_size);
  }
}
}
