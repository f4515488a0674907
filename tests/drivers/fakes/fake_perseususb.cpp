// A Perseus receiver: its library version, identity, firmware and FPGA
// answers come from the script; streaming sends 6-byte 24-bit I/Q records
// of the two carriers at the rate of the loaded image; FAKE_Overload marks
// every transfer as overloaded. FAKE_HangInFirmware keeps FirmwareDownload
// in the library until Close is called.
#include <cstdint>
#include <optional>
#include <vector>

#include "drivers/stubs/perseususb.h"
#include "fake_script.h"
#include "two_carriers.h"

namespace {

// Open clears it and Close sets it. It is atomic because Close has to come from another thread
// while FirmwareDownload is waiting.
std::atomic<bool> closed{false};
// FpgaConfig sets this and StartAsyncInput uses it, so the image has to be loaded before streaming
// starts.
double rate = 192308;
FakeStream stream;
// This and carriers outlive StartAsyncInput because the stream's callback keeps using them after
// that call has returned.
std::vector<uint8_t> transfer;
std::optional<TwoCarriers> carriers;

// Needs the exact image name. The table gives the real rate where the name is rounded:
// perseus95k24v31 runs at 95238. An unknown name gives 0.
double image_rate(const char* image) {
  const struct {
    const char* name;
    double rate;
  } rows[] = {{"perseus48k24v31", 48000},     {"perseus95k24v31", 95238},    {"perseus96k24v31", 96154},
              {"perseus125k24v21", 125000},   {"perseus192k24v31", 192308},  {"perseus250k24v21", 250000},
              {"perseus500k24v21", 500000},   {"perseus1m24v21", 1000000},   {"perseus1d6m24v21", 1600000},
              {"perseus2m24v21", 2000000}};
  for (const auto& row : rows)
    if (strcmp(row.name, image) == 0) return row.rate;
  return 0;
}

// Stores the low 24 bits, lowest byte first: 0x123456 becomes 56 34 12, and -2 becomes FE FF FF in
// two's complement.
void put24(uint8_t* at, int32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
}

}  // namespace

extern "C" {
EXPORT int GetDLLVersion() { return static_cast<int>(fake_result("GetDLLVersion", 0x40000)); }
EXPORT int Open() {
  closed = false;
  fake_log("Open");
  return static_cast<int>(fake_result("Open", 1));
}
EXPORT void Close() {
  closed = true;
  fake_log("Close");
}
EXPORT const char* GetDeviceName() { return "Perseus fake"; }
EXPORT const char* GetFriendlyDeviceName() { return "Perseus SDR receiver"; }
EXPORT int EepromRead(uint8_t* buffer, int, int count) {
  const uint8_t id[12] = {0x39, 0x30, 0x02, 0x00, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  // At most the 12 bytes of the identity are copied, whatever address is asked for. A larger count
  // is still returned in full, with the rest of the buffer untouched.
  memcpy(buffer, id, count < 12 ? count : 12);
  return count;
}
EXPORT int FirmwareDownload(int) {
  // Polls every millisecond until Close sets the flag, then goes on to the scripted result like a
  // normal call.
  if (fake_flag("HangInFirmware")) {
    fake_log("FirmwareDownload waits");
    while (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return static_cast<int>(fake_result("FirmwareDownload", 0));
}
EXPORT int FpgaConfig(const char* image, const uint8_t* descriptor) {
  // The rate changes even if the script makes the call fail. The log needs a descriptor of at
  // least three bytes.
  rate = image_rate(image);
  fake_log("FpgaConfig %s %02x", image, descriptor[2]);
  return static_cast<int>(fake_result("FpgaConfig", 0));
}
EXPORT int SetAttenuator(uint8_t value) {
  fake_log("SetAttenuator %d", value);
  return 0;
}
EXPORT int SetPreselector(uint8_t filter) {
  fake_log("SetPreselector %d", filter);
  return 0;
}
EXPORT int Sio(const uint8_t* record, int size) {
  uint32_t nco;
  // The 32-bit value starts at offset 1, which is not aligned, so it is copied out. A record needs
  // at least 5 bytes.
  memcpy(&nco, record + 1, 4);
  fake_log("Sio %d %u %d", record[0], nco, size);
  return 0;
}
EXPORT int StartAsyncInput(int bytes, PerseusCallback callback, void* context) {
  fake_log("StartAsyncInput %d", bytes);
  // Here 0 means failure and 1 success, while FpgaConfig and FirmwareDownload give 0 by default.
  if (!fake_result("StartAsyncInput", 1)) return 0;
  // The buffer and the carriers must be ready before stream.start, as its callback uses both.
  transfer.assign(bytes, 0);
  carriers.emplace(rate);
  place_scripted_carriers(*carriers);
  const bool overload = fake_flag("Overload");
  stream.start(rate, bytes / 6, [callback, context, overload] {
    // Whole records only: 16384 bytes hold 2730 of them, and the last 4 bytes stay zero.
    for (size_t k = 0; k + 6 <= transfer.size(); k += 6) {
      double i, q;
      carriers->next(i, q);
      put24(&transfer[k], TwoCarriers::to_integer(i, 8388608.0) & ~1);
      put24(&transfer[k + 3], TwoCarriers::to_integer(q, 8388608.0));
    }
    if (overload) transfer[transfer.size() / 6 * 6 - 6] |= 1;
    callback(transfer.data(), context);
  });
  return 1;
}
EXPORT int StopAsyncInput() {
  stream.stop();
  fake_log("StopAsyncInput");
  return 0;
}
}
