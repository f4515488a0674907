// Our Perseus library: the entry points the driver binds, on a machine with
// no Perseus receiver. Open finds none, so nothing else is ever reached.
#include <cstdint>

#include "drivers/stubs/perseususb.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int GetDLLVersion() { return 4 << 16; }
EXPORT int Open() { return 0; }
EXPORT void Close() {}
EXPORT const char* GetDeviceName() { return nullptr; }
EXPORT const char* GetFriendlyDeviceName() { return nullptr; }
EXPORT int EepromRead(uint8_t*, int, int) { return 0; }
EXPORT int FirmwareDownload(int) { return 1; }
EXPORT int FpgaConfig(const char*, const uint8_t*) { return 1; }
EXPORT int SetAttenuator(uint8_t) { return 0; }
EXPORT int SetPreselector(uint8_t) { return 0; }
EXPORT int Sio(const uint8_t*, int) { return 0; }
EXPORT int StartAsyncInput(int, PerseusCallback, void*) { return 0; }
EXPORT int StopAsyncInput() { return 0; }
