// What an ExtIO library and its host exchange: the data callback, its
// status codes and the sample formats. The host and the HVX-R4 plug-in
// share this header.
#pragma once

#include <cstdint>

// count < 0: no data in this call, a status only; iq_data holds one block
// in the format of the library's hardware type, valid during the call.
using ExtioCallback = void (*)(int count, int status, float iq_offset, void* iq_data);
// The control program's callback of the HVX-R4 plug-in.
using ExtioCallbackOnyr = void (*)(int count, int status, float iq_offset, float* iq_data, void* aux);

enum ExtioCallbackStatus : int32_t {
  EXTIO_STATUS_DATA = 0,
  EXTIO_STATUS_RATE_CHANGED = 100,
  EXTIO_STATUS_LO_CHANGED = 101,
  EXTIO_STATUS_GAIN_CHANGED = 210,
};

// Written by InitHW; 2 is taken as 4.
enum ExtioHwType : int32_t {
  EXTIO_INT16 = 1,
  EXTIO_INT16_ALT = 3,
  EXTIO_SOUNDCARD_ALT = 2,
  EXTIO_SOUNDCARD = 4,
  EXTIO_INT24 = 5,
  EXTIO_INT32 = 6,
  EXTIO_FLOAT32 = 7,
  EXTIO_INT24_ALT = 8,
};

// The entry points by name, as libraries export them.
extern "C" {
using ExtioOpenHW = bool (*)();
using ExtioSetHWLO = int (*)(int lo_hz);
using ExtioCloseHW = void (*)();
using ExtioSetCallback = void (*)(ExtioCallback callback);
using ExtioInitHW = bool (*)(char* name, char* model, int* type);
using ExtioStopHW = void (*)();
using ExtioShowGUI = void (*)();
using ExtioHideGUI = void (*)();
using ExtioStartHW = int (*)(int freq_hz);
using ExtioTuneChanged = void (*)(int freq_hz);
using ExtioGetHWLO = int (*)();
using ExtioSetRFGain = void (*)(int db);
using ExtioGetRFGain = int (*)();
using ExtioGetHWSR = int (*)();
using ExtioSetHWSR = void (*)(int rate_hz);
}
