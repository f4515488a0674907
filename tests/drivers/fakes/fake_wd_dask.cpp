// A PCIe-9842 card: double-buffered acquisition of 16-bit real samples of
// the two carriers (at a quarter of the rate plus their offsets), one half
// buffer per callback, at 200 MHz over the dividend. FAKE_<entry> replaces
// an entry's result; FAKE_Memory sets the driver memory in kB.
#include <cstdint>
#include <optional>
#include <vector>

#include "drivers/stubs/wd_dask.h"
#include "fake_script.h"
#include "two_carriers.h"

namespace {

// Acquisition alternates between two buffers owned by the caller. WD_AI_ContBufferSetup records
// them, WD_AI_EventCallBack stores the function to call, and WD_AI_ContReadChannel starts the
// thread that fills one half after the other. Both halves must therefore be set up before the read
// starts. WD_AI_AsyncClear or an event mode of 0 joins the thread.
int16_t* halves[2];
uint32_t half_samples;
WdHalfBufferCallback callback;
FakeStream stream;
std::optional<TwoCarriers> carriers;
int filled;

// Here 0 is success, so any other scripted value is an error code.
int32_t result(const char* entry) { return static_cast<int32_t>(fake_result(entry, 0)); }

}  // namespace

extern "C" {
EXPORT int32_t WD_Register_Card(uint16_t type, uint16_t) {
  fake_log("WD_Register_Card %d", type);
  return result("WD_Register_Card");
}
EXPORT int32_t WD_AI_Config(uint16_t, uint16_t, uint32_t) { return 0; }
EXPORT int32_t WD_Release_Card(uint16_t) {
  fake_log("WD_Release_Card");
  return 0;
}
EXPORT int32_t WD_AI_ContBufferSetup(uint16_t, void* buffer, uint32_t samples, uint16_t* id) {
  static uint16_t next_id;
  // Logs 1 when the buffer's address is a multiple of 256.
  fake_log("WD_AI_ContBufferSetup %u aligned %d", samples, (reinterpret_cast<uintptr_t>(buffer) & 255) == 0);
  // The id runs on for the life of the library and its lowest bit picks the half: ids 0 and 2 set
  // the first, 1 and 3 the second.
  halves[next_id & 1] = static_cast<int16_t*>(buffer);
  half_samples = samples;
  *id = next_id++;
  return result("WD_AI_ContBufferSetup");
}
EXPORT int32_t WD_AI_EventCallBack(uint16_t, int16_t mode, int16_t, WdHalfBufferCallback function) {
  fake_log("WD_AI_EventCallBack %d", mode);
  if (mode == 0) stream.stop();
  callback = function;
  return mode ? result("WD_AI_EventCallBack") : 0;
}
EXPORT int32_t WD_AI_ContReadChannel(uint16_t, uint16_t channel, uint16_t, uint32_t samples, uint32_t scan,
                                     uint32_t, uint16_t) {
  fake_log("WD_AI_ContReadChannel %d %u %u", channel, samples, scan);
  // A scripted error returns before any thread is started.
  if (const int32_t r = result("WD_AI_ContReadChannel")) return r;
  // A dividend of 2 gives 100 MHz, one of 4 gives 50 MHz.
  const double rate = 2e8 / scan;
  carriers.emplace(rate);
  place_scripted_carriers(*carriers);
  filled = 0;
  stream.start(rate, static_cast<int>(half_samples), [] {
    int16_t* half = halves[filled];
    // At full scale 32768 the strong carrier's level of 0.1 peaks near 3277.
    for (uint32_t k = 0; k < half_samples; k++) half[k] = static_cast<int16_t>(TwoCarriers::to_integer(carriers->next_real(), 32768.0));
    // The index moves on before the callback runs, so it already names the half to be filled next.
    filled ^= 1;
    if (callback) callback();
  });
  return 0;
}
EXPORT int32_t WD_AI_ContReadMultiChannels(uint16_t, uint16_t, uint16_t*, uint16_t, uint32_t, uint32_t, uint32_t,
                                           uint16_t) {
  return -1;
}
EXPORT int32_t WD_AI_AsyncClear(uint16_t, uint32_t* count, uint32_t* position) {
  stream.stop();
  fake_log("WD_AI_AsyncClear");
  *count = *position = 0;
  return 0;
}
EXPORT int32_t WD_AI_ContBufferReset(uint16_t) { return 0; }
EXPORT int32_t WD_AI_Set_Mode(uint16_t, uint16_t, uint16_t) { return -1; }
EXPORT int32_t WD_AI_AsyncDblBufferMode(uint16_t, int16_t enable) {
  fake_log("WD_AI_AsyncDblBufferMode %d", enable);
  return result("WD_AI_AsyncDblBufferMode");
}
EXPORT int32_t WD_AI_AsyncDblBufferHandled(uint16_t) { return 0; }
EXPORT int32_t WD_AI_InitialMemoryAllocated(uint16_t, uint32_t* kilobytes) {
  *kilobytes = static_cast<uint32_t>(fake_result("Memory", 65536));
  return result("WD_AI_InitialMemoryAllocated");
}
}
