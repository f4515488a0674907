// One open VT84RX receiver, or the demo device standing in for one.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ddcapi/ddc2_channel.h"
#include "ddcapi/library.h"
#include "platform/thread.h"
#include "platform/vt84rx_driver.h"

class TDevice;

struct CompensationPoint {
  int32_t FrequencyHz;
  double CorrectionDb;
};

class TDevice final : public Counted<IVT84RXDevice, std::atomic<int32_t>> {
 public:
  TDevice();
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  BOOL Open(const char* path) override;
  void Close() override;
  BOOL IsOpen() override;
  BOOL IsConnected() override;
  BOOL SetCallbackObject(IVT84RXDeviceCallback* callback) override;
  IVT84RXDeviceCallback* GetCallbackObject() override;
#define VT84RX_DECLARE_OVERRIDE(name, parameters, arguments) BOOL name parameters override;
  VT84RX_DEVICE_OPERATIONS(VT84RX_DECLARE_OVERRIDE)
#undef VT84RX_DECLARE_OVERRIDE

  // The driver's answer to one request (0 = success); on a disconnected
  // receiver 0 without I/O, and 1167 leaves the receiver disconnected.
  DWORD SendIoctl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned = nullptr);

  // EEPROM and calibration.
  BOOL ReadEepromCache(WORD offset, void* buffer, WORD length);
  BOOL WriteEepromRange(WORD offset, const void* buffer, WORD length);
  BOOL WriteSerialNumber(const char* serial);
  BOOL WriteSetting(DWORD value, BOOL store);
  BOOL SendCalibrationPpm(double ppm, BOOL store);
  BOOL QueryCalibrationPpm(double* ppm);

  // The channel's debug values (channel checked by the caller).
  BOOL SetDebugCutoff(DWORD channel, double hz);
  BOOL SetDebugCount(DWORD channel, DWORD count);
  TDDC2Channel& channel(DWORD index) { return Channels[index]; }

  // What the stream threads and the channels share.
  void DistributeDDC1(const void* block, DWORD count, DWORD bits);
  void UpdateLevelScale(DWORD channel);
  void ResetChannelPlls();
  // Tests: the channel's DDC2 side as StartDDC2 configures it.
  TDDC2Channel Channels[3];
  VT84RXDDCInfo DDC1Info{};
  VT84RXDDCInfo DDC2Info{};
  DWORD DDC1Type = 0;
  DWORD DDC2Type = 0;
  DWORD DDC1SamplesPerBuffer = 0;
  DWORD DDC1StreamBits = 32;
  // N complex floats (cos, -sin) of 2 pi (k + 1) / N, N = the DDC2 rate.
  std::vector<float> DDC2UnitTable;
  IVT84RXDeviceCallback* CallbackObject = nullptr;
  Semaphore CallbackSemaphore{16};
  bool DemoDevice = false;
  bool PowerOn = false;

  // Held by the flat functions around every call, so that closing a handle
  // waits for the calls still running on it.
  std::recursive_mutex CallLock;
  // The caller is one of this device's stream threads (in a callback): the
  // close waits for that thread itself, so its calls do not take CallLock.
  bool OnStreamThread() const;

 private:
  ~TDevice() override;
  void SetDefaults();
  bool Disconnected() const { return !DemoDevice && !DeviceHandle.load(); }
  DWORD OpenPath(const char* path);
  BOOL OpenFirstReceiver();
  void SendSettings();
  BOOL SendPreselector(DWORD frequency_hz);
  void BuildCompensationTable();
  BOOL UploadFpga();
  // Stores `value` in `field` after its request succeeded, or at once where
  // no request goes out (demo device, disconnected receiver).
  template <typename T>
  BOOL StoreSetting(T& field, T value, DWORD code, const void* in, DWORD in_size);
  void StopStreamThreads();
  void CloseHandle();
  // The IF and DDC1 threads and what they run.
  void StopIFThread();
  DWORD StartDDC1Thread();
  void StopDDC1Thread();
  bool BuildDDC2UnitTable();
  void ReadIFThread();
  void GenerateDemoIFThread();
  void ReadDDC1Thread();
  void GenerateDemoDDC1Thread();
  void PlayDDC1Thread();
  // Queues a stream read; 1167 once the handle is gone.
  DWORD SubmitRead(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                   platform::Vt84rxRequest* request);
  void CancelReads();
  // A reading thread's loop over its slots (ddc1_stream.cpp).
  template <typename Slots, typename Submit, typename Deliver>
  void RunReads(Slots& slots, platform::ManualEvent& stop, Submit submit, Deliver deliver);
  // The channels' side of the DDC1 type.
  void UpdateDDC1Rates();
  void UpdateDDC2Rates();
  // Channel parts.
  DWORD StartDDC2Thread(TDDC2Channel& c);
  void StopDDC2Thread(TDDC2Channel& c);
  void ProcessDDC2Thread(TDDC2Channel& c);
  void PlayAudioThread(TDDC2Channel& c);
  void FreeAudioBuffers(TDDC2Channel& c);
  bool AllocateAudioBuffers(TDDC2Channel& c);

  VT84RXDeviceInfo DeviceInfo{};
  DWORD DDC1Frequency = 10000000;
  std::atomic<bool> DDC1Running{false};
  bool DDC1Playback = false;
  std::atomic<bool> DDC1Paused{false};
  // The playback thread's block, made by the start.
  void* DDC1PlaybackBlock = nullptr;
  platform::ThreadHandle DDC1Thread;
  platform::ManualEvent DDC1Stop;
  platform::ManualEvent DDC1Resume;
  std::atomic<std::thread::id> DDC1ThreadId{};
  platform::ThreadHandle IFThread;
  platform::ManualEvent IFStop;
  std::atomic<std::thread::id> IFThreadId{};
  // Guard the thread handles against two stops at once.
  std::mutex IFThreadLock, DDC1ThreadLock;
  std::atomic<WORD> IFPeriodMs{0};
  DWORD AttenuatorDb = 0;
  DWORD DitherMode = 1;
  BOOL Dithering = FALSE;
  BOOL MWFilterOn = FALSE;
  DWORD LEDMode = 0;
  BOOL InvertedSpectrum = FALSE;
  BOOL ADCNoiseBlankerOn = FALSE;
  WORD ADCNoiseBlankerThreshold = 0x4000;
  // Null when closed or disconnected.
  std::atomic<platform::Vt84rxFile*> DeviceHandle{nullptr};
  // Requests hold it shared; closing the handle holds it alone.
  std::shared_mutex HandleLock;
  bool OpenFlag = false;
  uint8_t EepromCache[eeprom_size] = {};
  std::vector<CompensationPoint> CompensationTable;
};

// The first receiver found that is not open elsewhere, and so on: records
// of every receiver this process may open now.
class TDeviceEnumerator final : public Counted<IVT84RXDeviceEnumerator, std::atomic<int32_t>> {
 public:
  BOOL Enumerate() override;
  DWORD GetCount() override;
  BOOL GetInfo(DWORD index, VT84RXDeviceInfo* info, DWORD size) override;

  const std::vector<VT84RXDeviceInfo>& records() const { return Records; }

 private:
  ~TDeviceEnumerator() override = default;
  std::vector<VT84RXDeviceInfo> Records;
};

// Asks an open unit for its interface byte and serial number.
DWORD query_device_info(platform::Vt84rxFile* file, VT84RXDeviceInfo& info);
// Copies a path into DevicePath; false when it does not fit.
bool store_device_path(VT84RXDeviceInfo& info, const std::string& path);

// The carried image for a receiver: by its serial number, then its
// hardware version (major in the high byte).
const char* fpga_resource_for(const char* serial, uint16_t hardware_version);

IVT84RXEEPROM* make_eeprom_object();
IVT84RXDebug* make_debug_object();
IVT8XRXDiag* make_diag_object();
