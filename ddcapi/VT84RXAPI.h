/* The VT84RX receiver library: flat functions (C) and, for C++ callers, the
   interfaces of the objects that CreateInstance makes. Records are packed
   little-endian as they cross the interface. */
#ifndef VT84RXAPI_H
#define VT84RXAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The Windows type names with their Windows widths, spelled with fixed-width types. A plain `long`
// would not do for DWORD, as it has 64 bits on 64-bit Linux and would change both the record
// layouts and the argument sizes.
typedef int32_t BOOL;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint64_t UINT64;
// As wide as a pointer, so a caller can pass the address of its own object as the `user` value of
// SetCallbacks.
typedef uintptr_t DWORD_PTR;

#ifndef TRUE
// One test guards both names: a header included earlier that defines TRUE is expected to define
// FALSE too.
#define TRUE 1
#define FALSE 0
#endif

// Keeps a function in the library's dynamic symbol table even when the rest is built with hidden
// visibility. The attribute is GCC and Clang syntax.
#define VT84RX_API __attribute__((visibility("default")))

#include "vt84rx_records.h"

/* CreateInstance codes. */
enum {
  // Each code selects one of the counted interfaces declared at the end of this header. The values
  // are compiled into callers, so renumbering one would make existing programs ask for a different
  // object.
  VT84RX_CREATE_DEVICE_ENUMERATOR = 0x7101,
  VT84RX_CREATE_DEVICE = 0x7102,
  VT84RX_CREATE_EEPROM = 0x7201,
  VT84RX_CREATE_DEBUG = 0x7202,
  VT84RX_CREATE_DIAG = 0x9876
};

/* Pass as the serial number (or path) for the first receiver that opens. */
#define VT84RX_FIRST_RECEIVER ((const char*)(intptr_t)-1)

/* The device functions after the handle, in the slot order of the device
   interface: X(name, parameters, arguments). */
#define VT84RX_DEVICE_OPERATIONS(X)                                                                  \
  X(GetDeviceInfo, (VT84RXDeviceInfo * info, DWORD size), (info, size))                              \
  X(SetPower, (BOOL on), (on))                                                                       \
  X(GetPower, (BOOL * on), (on))                                                                     \
  X(SetAttenuator, (DWORD db), (db))                                                                 \
  X(GetAttenuator, (DWORD * db), (db))                                                               \
  X(SetDithering, (BOOL on), (on))                                                                   \
  X(GetDithering, (BOOL * on), (on))                                                                 \
  X(SetMWFilter, (BOOL on), (on))                                                                    \
  X(GetMWFilter, (BOOL * on), (on))                                                                  \
  X(SetLED, (DWORD mode), (mode))                                                                    \
  X(GetLED, (DWORD * mode), (mode))                                                                  \
  X(SetInverted, (BOOL on), (on))                                                                    \
  X(GetInverted, (BOOL * on), (on))                                                                  \
  X(SetADCNoiseBlanker, (BOOL on), (on))                                                             \
  X(GetADCNoiseBlanker, (BOOL * on), (on))                                                           \
  X(SetADCNoiseBlankerThreshold, (WORD threshold), (threshold))                                      \
  X(GetADCNoiseBlankerThreshold, (WORD * threshold), (threshold))                                    \
  X(StartIF, (WORD period_ms), (period_ms))                                                          \
  X(StopIF, (), ())                                                                                  \
  X(GetDDCInfo, (DWORD type, VT84RXDDCInfo * info), (type, info))                                    \
  X(GetDDC1Count, (DWORD * count), (count))                                                          \
  X(SetDDC1, (DWORD type), (type))                                                                   \
  X(GetDDC1, (DWORD * type, VT84RXDDCInfo * info), (type, info))                                     \
  X(StartDDC1, (DWORD samples_per_buffer), (samples_per_buffer))                                     \
  X(StopDDC1, (), ())                                                                                \
  X(StartDDC1Playback, (DWORD samples_per_buffer, DWORD bits), (samples_per_buffer, bits))           \
  X(PauseDDC1Playback, (), ())                                                                       \
  X(ResumeDDC1Playback, (), ())                                                                      \
  X(SetDDC1Frequency, (DWORD hz), (hz))                                                              \
  X(GetDDC1Frequency, (DWORD * hz), (hz))                                                            \
  X(GetDDC2, (DWORD * type, VT84RXDDCInfo * info), (type, info))                                     \
  X(StartDDC2, (DWORD channel, DWORD samples_per_buffer), (channel, samples_per_buffer))             \
  X(StopDDC2, (DWORD channel), (channel))                                                            \
  X(SetDDC2Frequency, (DWORD channel, int hz), (channel, hz))                                        \
  X(GetDDC2Frequency, (DWORD channel, int* hz), (channel, hz))                                       \
  X(SetDDC2NoiseBlanker, (DWORD channel, BOOL on), (channel, on))                                    \
  X(GetDDC2NoiseBlanker, (DWORD channel, BOOL * on), (channel, on))                                  \
  X(SetDDC2NoiseBlankerThreshold, (DWORD channel, double threshold), (channel, threshold))           \
  X(GetDDC2NoiseBlankerThreshold, (DWORD channel, double* threshold), (channel, threshold))          \
  X(GetDDC2NoiseBlankerExcessValue, (DWORD channel, double* value), (channel, value))                \
  X(GetSignalLevel, (DWORD channel, float* peak, float* rms), (channel, peak, rms))                  \
  X(SetAGC, (DWORD channel, BOOL on), (channel, on))                                                 \
  X(GetAGC, (DWORD channel, BOOL * on), (channel, on))                                               \
  X(SetAGCParams, (DWORD channel, double attack, double decay, double reference),                    \
    (channel, attack, decay, reference))                                                             \
  X(GetAGCParams, (DWORD channel, double* attack, double* decay, double* reference),                 \
    (channel, attack, decay, reference))                                                             \
  X(SetMaxAGCGain, (DWORD channel, double db), (channel, db))                                        \
  X(GetMaxAGCGain, (DWORD channel, double* db), (channel, db))                                       \
  X(SetGain, (DWORD channel, double db), (channel, db))                                              \
  X(GetGain, (DWORD channel, double* db), (channel, db))                                             \
  X(GetCurrentGain, (DWORD channel, double* db), (channel, db))                                      \
  X(SetNotchFilter, (DWORD channel, BOOL on), (channel, on))                                         \
  X(GetNotchFilter, (DWORD channel, BOOL * on), (channel, on))                                       \
  X(SetNotchFilterFrequency, (DWORD channel, int hz), (channel, hz))                                 \
  X(GetNotchFilterFrequency, (DWORD channel, int* hz), (channel, hz))                                \
  X(SetNotchFilterBandwidth, (DWORD channel, DWORD hz), (channel, hz))                               \
  X(GetNotchFilterBandwidth, (DWORD channel, DWORD * hz), (channel, hz))                             \
  X(SetNotchFilterLength, (DWORD channel, DWORD length), (channel, length))                          \
  X(GetNotchFilterLength, (DWORD channel, DWORD * length), (channel, length))                        \
  X(SetDemodulatorMode, (DWORD channel, DWORD mode), (channel, mode))                                \
  X(GetDemodulatorMode, (DWORD channel, DWORD * mode), (channel, mode))                              \
  X(SetDemodulatorFrequency, (DWORD channel, int hz), (channel, hz))                                 \
  X(GetDemodulatorFrequency, (DWORD channel, int* hz), (channel, hz))                                \
  X(SetDemodulatorFilterBandwidth, (DWORD channel, DWORD hz), (channel, hz))                         \
  X(GetDemodulatorFilterBandwidth, (DWORD channel, DWORD * hz), (channel, hz))                       \
  X(SetDemodulatorFilterShift, (DWORD channel, int hz), (channel, hz))                               \
  X(GetDemodulatorFilterShift, (DWORD channel, int* hz), (channel, hz))                              \
  X(SetDemodulatorFilterLength, (DWORD channel, DWORD length), (channel, length))                    \
  X(GetDemodulatorFilterLength, (DWORD channel, DWORD * length), (channel, length))                  \
  X(SetDemodulatorParam, (DWORD channel, DWORD code, void* buffer, DWORD size),                      \
    (channel, code, buffer, size))                                                                   \
  X(GetDemodulatorParam, (DWORD channel, DWORD code, void* buffer, DWORD size),                      \
    (channel, code, buffer, size))                                                                   \
  X(GetDemodulatorState, (DWORD channel, DWORD code, void* buffer, DWORD size),                      \
    (channel, code, buffer, size))                                                                   \
  X(StartAudio, (DWORD channel, DWORD samples_per_buffer), (channel, samples_per_buffer))            \
  X(StopAudio, (DWORD channel), (channel))                                                           \
  X(StartAudioPlayback, (DWORD channel, DWORD samples_per_buffer), (channel, samples_per_buffer))    \
  X(PauseAudioPlayback, (DWORD channel), (channel))                                                  \
  X(ResumeAudioPlayback, (DWORD channel), (channel))                                                 \
  X(SetAudioFilter, (DWORD channel, BOOL on), (channel, on))                                         \
  X(GetAudioFilter, (DWORD channel, BOOL * on), (channel, on))                                       \
  X(SetAudioFilterParams, (DWORD channel, DWORD low_cut, DWORD high_cut, double deemphasis),         \
    (channel, low_cut, high_cut, deemphasis))                                                        \
  X(GetAudioFilterParams, (DWORD channel, DWORD * low_cut, DWORD * high_cut, double* deemphasis),    \
    (channel, low_cut, high_cut, deemphasis))                                                        \
  X(SetAudioFilterLength, (DWORD channel, DWORD length), (channel, length))                          \
  X(GetAudioFilterLength, (DWORD channel, DWORD * length), (channel, length))                        \
  X(SetAudioGain, (DWORD channel, double db), (channel, db))                                         \
  X(GetAudioGain, (DWORD channel, double* db), (channel, db))                                        \
  X(GetSpectrumCompensation, (UINT64 centre_hz, DWORD width_hz, float* values, DWORD count),         \
    (centre_hz, width_hz, values, count))                                                            \
  X(SetFrequency, (DWORD channel, DWORD hz), (channel, hz))                                          \
  X(GetFrequency, (DWORD channel, DWORD * hz), (channel, hz))

// Puts the handle in front of a parenthesised parameter list. The list's own parentheses become
// the macro call: with (BOOL on) the result is (int handle, BOOL on). __VA_OPT__ drops the comma
// when the list is empty, so StopIF, listed with (), becomes (int handle) and not a list with a
// stray comma.
#define VT84RX_WITH_HANDLE(...) (int handle __VA_OPT__(, ) __VA_ARGS__)

// The object comes back untyped: the caller casts it to the interface that belongs to `code`, and
// a mismatch is not caught by the compiler. The objects are reference counted, so the caller gives
// one up with Release and not with delete or free.
VT84RX_API BOOL CreateInstance(DWORD code, void** object);
// Returns an int and not a BOOL, so the rule below about the error word does not cover it. The
// same holds for OpenDevice.
VT84RX_API int GetDeviceList(VT84RXDeviceInfo* buffer, DWORD size);
// The result is the handle that the other flat device functions take as their first argument.
// VT84RX_FIRST_RECEIVER is a marker address, not a string, so it must be compared as a pointer
// before anything reads characters through `serial`.
VT84RX_API int OpenDevice(const char* serial);
VT84RX_API BOOL CloseDevice(int handle);
// The flat counterpart of SetCallbackObject: a record of callbacks plus one caller value, in place
// of an object with virtual methods.
VT84RX_API BOOL SetCallbacks(int handle, const VT84RXCallbacks* callbacks, DWORD_PTR user);
// Returns BOOL, so it too sets the error word. A caller that wants the error of an earlier call
// must fetch it before asking this.
VT84RX_API BOOL IsDeviceConnected(int handle);
// Turns one entry of the operation list into a prototype: SetPower becomes BOOL SetPower(int
// handle, BOOL on). `arguments` goes unused here but must be accepted, because the list passes
// three items per entry. It holds the bare names, ready for code that forwards a call.
#define VT84RX_DECLARE_EXPORT(name, parameters, arguments) VT84RX_API BOOL name VT84RX_WITH_HANDLE parameters;
// Declares the whole device group. An operation added to the list appears here and in
// IVT84RXDevice together, so both need an implementation.
VT84RX_DEVICE_OPERATIONS(VT84RX_DECLARE_EXPORT)
#undef VT84RX_DECLARE_EXPORT
/* The calling thread's error word, set by every function that returns BOOL. */
VT84RX_API DWORD GetLastError(void);

#ifdef __cplusplus
}

// Needed ahead of its definition because the callback methods take a device pointer, while the
// device in turn takes a callback pointer.
struct IVT84RXDevice;

// Implemented by the caller and called by the library. All methods are pure, so an implementer
// must define even those for streams it never starts. Their order fixes the virtual table that
// both sides were compiled with: inserting or moving one breaks existing callers. There is no
// reference count here, so ownership stays with the caller.
struct IVT84RXDeviceCallback {
  // The 16-bit samples are read-only to the callback, as in the other methods that deliver data.
  virtual void OnIF(IVT84RXDevice* device, const short* samples, DWORD count, WORD header, DWORD rate) = 0;
  // The samples are untyped because their width varies: `bits` tells how to read them, and the
  // buffer must be cast to match.
  virtual void OnDDC1Stream(IVT84RXDevice* device, const void* samples, DWORD count, DWORD bits) = 0;
  // Data flows the other way here: the buffer is not const, and the callback fills it with `count`
  // samples of the width `bits`. The BOOL carries its answer back to the library.
  virtual BOOL OnDDC1PlaybackStream(IVT84RXDevice* device, void* samples, DWORD count, DWORD bits) = 0;
  // DDC2 and audio methods carry a channel number, which the DDC1 ones do not, so one callback
  // object can serve several channels.
  virtual void OnDDC2Stream(IVT84RXDevice* device, DWORD channel, const float* samples, DWORD count) = 0;
  virtual void OnDDC2PreprocessedStream(IVT84RXDevice* device, DWORD channel, const float* samples, DWORD count,
                                        float level1, float level2) = 0;
  // Two buffers with one `count`: `audio` and `filtered` have the same length.
  virtual void OnAudioStream(IVT84RXDevice* device, DWORD channel, const float* audio, const float* filtered,
                             DWORD count) = 0;
  // The playback counterpart for one channel: `audio` is writable and is filled by the callback.
  // The samples are float, so no `bits` argument is needed.
  virtual BOOL OnAudioPlaybackStream(IVT84RXDevice* device, DWORD channel, float* audio, DWORD count) = 0;

 protected:
  // Protected and not virtual: the library cannot delete a caller's object through this type, and
  // the destructor takes no slot in the virtual table.
  ~IVT84RXDeviceCallback() = default;
};

// Base of all the interfaces that CreateInstance hands out, so AddRef and Release hold the first
// two slots in each of them.
struct IVT84RXCounted {
  // Pair each call with one Release. A holder that keeps a second pointer without it may be left
  // with a deleted object when the first holder releases.
  virtual DWORD AddRef() = 0;
  // Deletes the object when the count reaches 0; returns the new count.
  virtual DWORD Release() = 0;

 protected:
  // Protected, so that `delete` on an interface pointer does not compile and Release remains the
  // way to end an object.
  ~IVT84RXCounted() = default;
};

// The slots follow the declaration order: AddRef 0, Release 1, Open 2, and so on to
// GetCallbackObject 7. The operation list starts at slot 8 with GetDeviceInfo, and SetPower is 9.
// A new operation can only go at the end of the list, since anywhere earlier it would shift the
// slots that existing callers use.
struct IVT84RXDevice : IVT84RXCounted {
  // NULL: the demo device; VT84RX_FIRST_RECEIVER: the first that opens.
  virtual BOOL Open(const char* path) = 0;
  // Has no result to test, unlike the flat CloseDevice.
  virtual void Close() = 0;
  virtual BOOL IsOpen() = 0;
  virtual BOOL IsConnected() = 0;
  // The callback type has no AddRef, so the device cannot keep it alive. The caller must keep the
  // object valid for as long as it is set here.
  virtual BOOL SetCallbackObject(IVT84RXDeviceCallback* callback) = 0;
  virtual IVT84RXDeviceCallback* GetCallbackObject() = 0;
// The same list without the handle, as the object itself identifies the receiver: SetPower becomes
// virtual BOOL SetPower(BOOL on) = 0.
#define VT84RX_DECLARE_SLOT(name, parameters, arguments) virtual BOOL name parameters = 0;
  VT84RX_DEVICE_OPERATIONS(VT84RX_DECLARE_SLOT)
#undef VT84RX_DECLARE_SLOT

 protected:
  ~IVT84RXDevice() = default;
};

// The object form of GetDeviceList: records are fetched one at a time by index instead of into a
// single buffer.
struct IVT84RXDeviceEnumerator : IVT84RXCounted {
  virtual BOOL Enumerate() = 0;
  virtual DWORD GetCount() = 0;
  // `info` points to the caller's own record, and `size` travels with it as in GetDeviceInfo.
  virtual BOOL GetInfo(DWORD index, VT84RXDeviceInfo* info, DWORD size) = 0;

 protected:
  ~IVT84RXDeviceEnumerator() = default;
};

// Works on a device given as an interface pointer, not as a flat handle, so it is used together
// with an object from VT84RX_CREATE_DEVICE.
struct IVT84RXEEPROM : IVT84RXCounted {
  virtual BOOL SetDevice(IVT84RXDevice* device) = 0;
  virtual IVT84RXDevice* GetDevice() = 0;
  // Offset and length are 16-bit values, so a larger int passed by a caller is cut without an
  // error: 65536 arrives as 0.
  virtual BOOL Read(WORD offset, void* buffer, WORD length) = 0;
  virtual BOOL Write(WORD offset, const void* buffer, WORD length) = 0;
  virtual BOOL SetSerialNumber(const char* serial) = 0;
  virtual BOOL WriteSetting(DWORD value, BOOL store) = 0;
  // Parts per million, as a double so that fractions count: 0.5 ppm at 20 MHz is 10 Hz.
  virtual BOOL SetCalibration(double ppm, BOOL store) = 0;
  virtual BOOL GetCalibration(double* ppm) = 0;

 protected:
  ~IVT84RXEEPROM() = default;
};

// The result can exceed what was stored, which is how a caller detects a cut report. With a report
// of 300 characters and a size of 256, the buffer gets at most 255 and the result is 300; a second
// call with a size of 301 has room for all of it.
struct IVT8XRXDiag : IVT84RXCounted {
  // The length of the whole report; the buffer gets at most size - 1 of it.
  virtual int GetReport(char* buffer, DWORD size) = 0;

 protected:
  ~IVT8XRXDiag() = default;
};

// Like the EEPROM interface, bound to a device object through SetDevice. Its values are set per
// channel, so each call names the channel as well.
struct IVT84RXDebug : IVT84RXCounted {
  virtual BOOL SetDevice(IVT84RXDevice* device) = 0;
  virtual IVT84RXDevice* GetDevice() = 0;
  virtual BOOL SetDebugCutoff(DWORD channel, double hz) = 0;
  // As with the other getters, the value comes back through the pointer, because the return value
  // is taken by the BOOL result.
  virtual BOOL GetDebugCutoff(DWORD channel, double* hz) = 0;
  virtual BOOL SetDebugCount(DWORD channel, DWORD count) = 0;
  virtual BOOL GetDebugCount(DWORD channel, DWORD* count) = 0;

 protected:
  ~IVT84RXDebug() = default;
};
#endif

#endif
