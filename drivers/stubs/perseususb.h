// The entry points of the Perseus library as the driver binds them by name.
#pragma once

#include <cstdint>

extern "C" {
// Called on the library's thread with each transfer; returns its context.
using PerseusCallback = void* (*)(void* buffer, void* context);

using PerseusGetDLLVersion = int (*)();  // major << 16 | minor; 0 failure
using PerseusOpen = int (*)();           // non-zero when a receiver opened
using PerseusClose = void (*)();
using PerseusGetDeviceName = const char* (*)();
using PerseusGetFriendlyDeviceName = const char* (*)();
using PerseusEepromRead = int (*)(uint8_t* buffer, int address, int count);
using PerseusFirmwareDownload = int (*)(int which);
using PerseusFpgaConfig = int (*)(const char* image, const uint8_t* descriptor);
using PerseusSetAttenuator = int (*)(uint8_t value);
using PerseusSetPreselector = int (*)(uint8_t filter);
using PerseusSio = int (*)(const uint8_t* record, int size);
using PerseusStartAsyncInput = int (*)(int transfer_bytes, PerseusCallback callback, void* context);
using PerseusStopAsyncInput = int (*)();
}
