// The records that cross the two pipes between the receiver library and its
// DRM bridge program: little-endian, byte-packed, each written with one
// write. Plain C, so that the bridge, which links only libc, shares them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#define DRM_RECORD_SIZE(type, size) static_assert(sizeof(type) == (size), #type " has its wire size")
#else
#define DRM_RECORD_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " has its wire size")
#endif

enum {
  DRM_PATH_BYTES = 1024,
  DRM_BLOCK_SAMPLES = 8192,
  DRM_SAMPLE_RATE = 48000,
  // The bridge's audio area: the most stereo frames one reply carries.
  DRM_BRIDGE_MAX_FRAMES = 19200,
  DRM_SERVICES = 4,
  // Load answers besides the loader's own error: an entry point missing.
  DRM_LOAD_ENTRY_MISSING = 127,
};

#pragma pack(push, 1)

// Library to bridge, first: the codec's full path, NUL-terminated.
typedef struct {
  char Path[DRM_PATH_BYTES];
} DrmPathMessage;

// Bridge to library, the answer: 0 loaded with all entry points, 127 one
// missing, else the error of loading the file.
typedef struct {
  int32_t Status;
} DrmLoadStatus;

// Library to bridge, once per 8,192 real samples at 48 kHz centred on 12 kHz.
typedef struct {
  uint8_t ResetFlag;
  uint8_t AudioService;  // 0 to 4, 0 none
  uint8_t DataService;   // 0 to 4, 0 none
  int16_t Samples[DRM_BLOCK_SAMPLES];
} DrmSampleBlock;

enum { DRM_SERVICE_AUDIO = 1 << 0, DRM_SERVICE_DATA = 1 << 2 };

typedef struct {
  uint32_t Flags;  // DRM_SERVICE_AUDIO, DRM_SERVICE_DATA
  char Texts[4][256];
  uint8_t Reserved[4];
  double Values[4];
} DrmServiceRecord;

typedef struct {
  uint32_t Present;
  uint8_t Kind;
  uint8_t Padding[3];
  uint32_t Flag;
  uint32_t Value;
} DrmStatusEntry;

// Filled by the codec; only these parts of it are relied on.
typedef struct {
  int32_t Valid;  // 1: the rest is valid
  uint8_t Values[236];
  DrmServiceRecord Services[DRM_SERVICES];
  DrmStatusEntry Entries[4];
  uint8_t Rest[8];
} DrmStatus;

// Bridge to library after every block; AudioFrameCount stereo frames of
// int16 {left, right} follow when it is above 0.
typedef struct {
  int32_t Result;
  int32_t AudioFrameCount;
  DrmStatus Status;
} DrmBlockReply;

#pragma pack(pop)

DRM_RECORD_SIZE(DrmPathMessage, 1024);
DRM_RECORD_SIZE(DrmLoadStatus, 4);
DRM_RECORD_SIZE(DrmSampleBlock, 16387);
DRM_RECORD_SIZE(DrmServiceRecord, 1064);
DRM_RECORD_SIZE(DrmStatusEntry, 16);
DRM_RECORD_SIZE(DrmStatus, 4568);
DRM_RECORD_SIZE(DrmBlockReply, 4576);

// The codec's entry points. Its control record is its own; the bridge sets
// the reset word and the two service words at their places.
typedef struct {
  int32_t ResetWord;
  uint16_t AudioService;
  uint16_t DataService;
} DrmControlHead;

typedef int (*DrmCdLibProcessFn)(void* control, const int16_t* samples, int count, int16_t* audio,
                                 int* frame_count, DrmStatus* status);
typedef void (*DrmCdLibClearControlFn)(void* control);
