// Our WD-Dask library: the entry points the PCIe-9842 driver binds, on a
// machine with no such card. Registering a card fails, so nothing else is
// ever reached.
#include <cstdint>

#include "drivers/stubs/wd_dask.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// The library's "no card" answer: bit 15 set.
constexpr int32_t NO_CARD = -1;
}  // namespace

EXPORT int32_t WD_Register_Card(uint16_t, uint16_t) { return NO_CARD; }
EXPORT int32_t WD_AI_Config(uint16_t, uint16_t, uint32_t) { return NO_CARD; }
EXPORT int32_t WD_Release_Card(uint16_t) { return NO_CARD; }
EXPORT int32_t WD_AI_ContBufferSetup(uint16_t, void*, uint32_t, uint16_t*) { return NO_CARD; }
EXPORT int32_t WD_AI_EventCallBack(uint16_t, int16_t, int16_t, WdHalfBufferCallback) { return NO_CARD; }
EXPORT int32_t WD_AI_ContReadChannel(uint16_t, uint16_t, uint16_t, uint32_t, uint32_t, uint32_t, uint16_t) {
  return NO_CARD;
}
EXPORT int32_t WD_AI_ContReadMultiChannels(uint16_t, uint16_t, uint16_t*, uint16_t, uint32_t, uint32_t, uint32_t,
                                           uint16_t) {
  return NO_CARD;
}
EXPORT int32_t WD_AI_AsyncClear(uint16_t, uint32_t*, uint32_t*) { return NO_CARD; }
EXPORT int32_t WD_AI_ContBufferReset(uint16_t) { return NO_CARD; }
EXPORT int32_t WD_AI_Set_Mode(uint16_t, uint16_t, uint16_t) { return NO_CARD; }
EXPORT int32_t WD_AI_AsyncDblBufferMode(uint16_t, int16_t) { return NO_CARD; }
EXPORT int32_t WD_AI_AsyncDblBufferHandled(uint16_t) { return NO_CARD; }
EXPORT int32_t WD_AI_InitialMemoryAllocated(uint16_t, uint32_t*) { return NO_CARD; }
EXPORT int32_t WD_AI_AsyncDblBufferHalfReady(uint16_t, int16_t*, int16_t*) { return NO_CARD; }
