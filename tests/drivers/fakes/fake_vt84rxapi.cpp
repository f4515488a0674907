// The VT84RX library with three receivers and the 21 DDC types: its DDC1
// thread sends 32-bit I/Q of the two carriers at the chosen type's rate in
// blocks of the size StartDDC1 asks for. FAKE_<entry> replaces a result;
// FAKE_Units sets the number of receivers; -DOMIT_<entry> leaves an entry
// out.
#include <cstdint>
#include <optional>
#include <vector>

#include "ddcapi/vt84rx_records.h"
#include "fake_script.h"
#include "two_carriers.h"

namespace {

// Arguments of the set-up entries are kept in globals shared by every handle, and StartDDC1 turns
// them into a running FakeStream thread. That thread fills one block with the carriers, then
// passes it to the callback stored by SetCallbacks. SetDDC1 has to come before StartDDC1, which
// reads the type once to pick the rate. The first column of this table paces the stream;
// GetDDCInfo reports both.
const uint32_t ddc_rates[21][2] = {
    {25000, 20000},     {32000, 24000},     {40000, 32000},     {50000, 40000},     {62500, 50000},
    {80000, 64000},     {100000, 80000},    {125000, 100000},   {160000, 125000},   {200000, 160000},
    {250000, 200000},   {312500, 250000},   {400000, 320000},   {500000, 400000},   {625000, 500000},
    {800000, 640000},   {1000000, 800000},  {1250000, 1000000}, {1666667, 1250000}, {2000000, 1500000},
    {2500000, 2000000}};

VT84RXCallbacks callbacks;
uintptr_t user;
uint32_t ddc_type;
FakeStream stream;
std::optional<TwoCarriers> carriers;
std::vector<int32_t> block;

// An entry without a script answers 1, its success value, so FAKE_StartDDC1=0 makes the start
// fail.
int32_t result(const char* entry) { return static_cast<int32_t>(fake_result(entry, 1)); }

}  // namespace

extern "C" {
EXPORT int GetDeviceList(VT84RXDeviceInfo* buffer, uint32_t size) {
  const int units = static_cast<int>(fake_result("Units", 3));
  // A null buffer asks for the number of units only, whatever the size.
  if (!buffer) return units;
  const int fit = static_cast<int>(size / sizeof(VT84RXDeviceInfo));
  for (int k = 0; k < units && k < fit; k++) {
    buffer[k] = {};
    // The size 9 holds eight characters and the terminator: unit 0 becomes KS000101.
    snprintf(buffer[k].SerialNumber, 9, "KS%06d", 101 + k);
    buffer[k].Interface = 1;
    buffer[k].ChannelCount = 3;
    buffer[k].DDCTypeCount = 21;
  }
  return units < fit ? units : fit;
}
EXPORT int OpenDevice(const char* serial) {
  fake_log("OpenDevice %s", serial);
  return static_cast<int>(fake_result("OpenDevice", 0));
}
EXPORT int32_t CloseDevice(int) {
  stream.stop();
  fake_log("CloseDevice");
  return 1;
}
EXPORT int32_t GetDeviceInfo(int, VT84RXDeviceInfo* info, uint32_t) {
  // Room for one record makes the list stop after the first unit, so every handle gets that unit's
  // data.
  GetDeviceList(info, sizeof *info);
  return 1;
}
EXPORT int32_t SetDDC1(int, uint32_t type) {
  ddc_type = type;
  fake_log("SetDDC1 %u", type);
  return 1;
}
EXPORT int32_t SetDDC1Frequency(int, uint32_t hz) {
  fake_log("SetDDC1Frequency %u", hz);
  return 1;
}
EXPORT int32_t SetMWFilter(int, int32_t on) {
  fake_log("SetMWFilter %d", on);
  return 1;
}
EXPORT int32_t SetAttenuator(int, uint32_t db) {
  fake_log("SetAttenuator %u", db);
  return 1;
}
EXPORT int32_t SetCallbacks(int, const VT84RXCallbacks* record, uintptr_t data) {
  // The thread is joined before the record it calls through is cleared.
  if (!record) stream.stop();
  callbacks = record ? *record : VT84RXCallbacks{};
  user = data;
  return 1;
}
EXPORT int32_t SetPower(int, int32_t on) {
  fake_log("SetPower %d", on);
  return 1;
}
EXPORT int32_t SetDithering(int, int32_t on) {
  fake_log("SetDithering %d", on);
  return 1;
}
EXPORT int32_t StartDDC1(int, uint32_t samples) {
  fake_log("StartDDC1 %u", samples);
  if (!result("StartDDC1")) return 0;
  // A type beyond the table falls back to row 0, 25000 frames a second.
  const double rate = ddc_rates[ddc_type < 21 ? ddc_type : 0][0];
  carriers.emplace(rate);
  block.assign(2 * samples, 0);
  stream.start(rate, static_cast<int>(samples), [] {
    for (size_t k = 0; k < block.size(); k += 2) {
      double i, q;
      carriers->next(i, q);
      block[k] = TwoCarriers::to_integer(i, 2147483648.0);
      block[k + 1] = TwoCarriers::to_integer(q, 2147483648.0);
    }
    // Without a callback the blocks are still made at the same pace. The count passed on is in
    // frames, half the elements.
    if (callbacks.DDC1StreamCallback)
      callbacks.DDC1StreamCallback(block.data(), static_cast<uint32_t>(block.size() / 2), 32, user);
  });
  return 1;
}
#ifndef OMIT_StopDDC1
EXPORT int32_t StopDDC1(int) {
  stream.stop();
  fake_log("StopDDC1");
  return 1;
}
#endif
EXPORT int32_t StartIF(int, uint16_t period) {
  fake_log("StartIF %u", period);
  return result("StartIF");
}
EXPORT int32_t StopIF(int) { return 1; }
#ifndef OMIT_GetDDCInfo
EXPORT int32_t GetDDCInfo(int, uint32_t type, VT84RXDDCInfo* info) {
  if (type >= 21) return 0;
  *info = {ddc_rates[type][0], ddc_rates[type][1], 32};
  return 1;
}
#endif
}
