/* The records that cross the VT84RX library's interface: packed
   little-endian, for the library and for the program that loads it. */
#ifndef VT84RX_RECORDS_H
#define VT84RX_RECORDS_H

#include <stdint.h>

#pragma pack(push, 1)
/* Packing puts ChannelCount at offset 260 + 1 + 9 = 270, which is not a multiple of 4. Copy the
   field rather than taking a uint32_t pointer to it. */
typedef struct {
  char DevicePath[260];
  uint8_t Interface; /* 1 USB, 255 the demo device, else PCIe */
  char SerialNumber[9];
  uint32_t ChannelCount;
  uint32_t DDCTypeCount;
} VT84RXDeviceInfo;

typedef struct {
  uint32_t SampleRate;
  uint32_t Bandwidth;
  uint32_t BitsPerSample;
} VT84RXDDCInfo;

typedef void (*VT84RXIFCallback)(const short* samples, uint32_t count, uint16_t header, uint32_t rate, uintptr_t user);
/* The buffer is untyped because the sample width is given by bits at each call. */
typedef void (*VT84RXDDC1StreamCallback)(const void* samples, uint32_t count, uint32_t bits, uintptr_t user);
/* Here the buffer is writable: the callee fills it and answers with an int32_t. */
typedef int32_t (*VT84RXDDC1PlaybackStreamCallback)(void* samples, uint32_t count, uint32_t bits, uintptr_t user);
typedef void (*VT84RXDDC2StreamCallback)(uint32_t channel, const float* samples, uint32_t count, uintptr_t user);
typedef void (*VT84RXDDC2PreprocessedStreamCallback)(uint32_t channel, const float* samples, uint32_t count,
                                                     float level1, float level2, uintptr_t user);
typedef void (*VT84RXAudioStreamCallback)(uint32_t channel, const float* audio, const float* filtered, uint32_t count,
                                          uintptr_t user);
typedef int32_t (*VT84RXAudioPlaybackStreamCallback)(uint32_t channel, float* audio, uint32_t count, uintptr_t user);

/* The order of the members is part of the interface, since the two sides may be built separately.
   Moving one keeps the size, so the assertions below would not notice it. */
typedef struct {
  VT84RXIFCallback IFCallback;
  VT84RXDDC1StreamCallback DDC1StreamCallback;
  VT84RXDDC1PlaybackStreamCallback DDC1PlaybackStreamCallback;
  VT84RXDDC2StreamCallback DDC2StreamCallback;
  VT84RXDDC2PreprocessedStreamCallback DDC2PreprocessedStreamCallback;
  VT84RXAudioStreamCallback AudioStreamCallback;
  VT84RXAudioPlaybackStreamCallback AudioPlaybackStreamCallback;
} VT84RXCallbacks;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(VT84RXDeviceInfo) == 278, "VT84RXDeviceInfo is 278 bytes");
static_assert(sizeof(VT84RXDDCInfo) == 12, "VT84RXDDCInfo is 12 bytes");
/* Pointer size differs between builds, so the expected size is 28 bytes in a 32-bit program and 56
   in a 64-bit one. Both sides must have the same pointer width. */
static_assert(sizeof(VT84RXCallbacks) == 7 * sizeof(void*), "VT84RXCallbacks holds seven pointers");
#else
/* The same checks in the spelling that C11 provides. */
_Static_assert(sizeof(VT84RXDeviceInfo) == 278, "VT84RXDeviceInfo is 278 bytes");
_Static_assert(sizeof(VT84RXDDCInfo) == 12, "VT84RXDDCInfo is 12 bytes");
_Static_assert(sizeof(VT84RXCallbacks) == 7 * sizeof(void*), "VT84RXCallbacks holds seven pointers");
#endif

#endif
