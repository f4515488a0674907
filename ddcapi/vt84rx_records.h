/* The records that cross the VT84RX library's interface, as plain structs:
   packed little-endian, for the library and for the program that loads it. */
#ifndef VT84RX_RECORDS_H
#define VT84RX_RECORDS_H

#include <stdint.h>

#pragma pack(push, 1)
/* One receiver of GetDeviceList and GetDeviceInfo. */
typedef struct {
  char DevicePath[260];
  uint8_t Interface; /* 1 USB, 255 the demo device, else PCIe */
  char SerialNumber[9];
  uint32_t ChannelCount;
  uint32_t DDCTypeCount;
} Vt84rxDeviceRecord;

/* One DDC type of GetDDCInfo. */
typedef struct {
  uint32_t SampleRate;
  uint32_t Bandwidth;
  uint32_t BitsPerSample;
} Vt84rxDdcRecord;

typedef void (*Vt84rxIfCallback)(const short* samples, uint32_t count, uint16_t header, uint32_t rate,
                                 uintptr_t user);
typedef void (*Vt84rxDdc1Callback)(const void* samples, uint32_t count, uint32_t bits, uintptr_t user);

/* The seven notifications of SetCallbacks; a null entry is not wanted. Only
   the first two are typed here: the program leaves the others null. */
typedef struct {
  Vt84rxIfCallback IFCallback;
  Vt84rxDdc1Callback DDC1StreamCallback;
  void* DDC1PlaybackStreamCallback;
  void* DDC2StreamCallback;
  void* DDC2PreprocessedStreamCallback;
  void* AudioStreamCallback;
  void* AudioPlaybackStreamCallback;
} Vt84rxCallbackRecord;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(Vt84rxDeviceRecord) == 278, "a device record is 278 bytes");
static_assert(sizeof(Vt84rxDdcRecord) == 12, "a DDC record is 12 bytes");
static_assert(sizeof(Vt84rxCallbackRecord) == 7 * sizeof(void*), "seven callbacks");
#endif

#endif
