// The receiver's analogue front end and A/D converter, and the spectrum
// compensation from the calibration points of its EEPROM.
#include <algorithm>
#include <cstring>

#include "ddcapi/device.h"

namespace {

// SendPreselector relies on the ascending order: it keeps the last edge that is not above the
// frequency.
const DWORD PreselectorEdges[14] = {1000000,  2000000,  3000000,  4000000,  5000000,  6500000,  8000000,
                                    9500000,  11000000, 13000000, 15000000, 17000000, 20000000, 25000000};
// One past the last edge index, so a search that finds nothing still has a bit of its own, bit 14.
constexpr int no_band = 14;

// All 15 low bits are set except the chosen one: index 2 gives 0x7FFB and no_band gives 0x3FFF.
uint16_t edge_word(int index) { return static_cast<uint16_t>(0x7FFF & ~(1u << index)); }

// A null pointer is reported before a closed receiver, and in both cases the output is left
// untouched.
template <typename T>
BOOL get_field(T* out, const T& field, bool open) {
  if (!out) return result_of(ERROR_INVALID_PARAMETER);
  if (!open) return result_of(ERROR_INVALID_HANDLE);
  *out = field;
  return result_of(ERROR_SUCCESS);
}

}  // namespace

// The field changes only after the driver has accepted the request, so a failed send leaves the
// old value and the next call tries again. A demo or disconnected receiver only has the field
// updated.
template <typename T>
BOOL TDevice::StoreSetting(T& field, T value, DWORD code, const void* in, DWORD in_size) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  // An unchanged value costs no request, so callers must bring the value to its stored form before
  // they call.
  if (field == value) return result_of(ERROR_SUCCESS);
  if (!DemoDevice && !Disconnected())
    if (DWORD error = SendIoctl(code, in, in_size, nullptr, 0)) return result_of(error);
  field = value;
  return result_of(ERROR_SUCCESS);
}

// The record holds the upper edge word, then the lower one. For 3500000 the last edge at or below
// is 3000000, index 2, so the lower word is 0x7FFB; for 0 no edge qualifies and it is 0x3FFF.
BOOL TDevice::SendPreselector(DWORD frequency_hz) {
  int upper = no_band;
  for (int i = 0; i < 14; ++i)
    if (PreselectorEdges[i] >= 50000000) {
      upper = i;
      break;
    }
  int lower = no_band;
  for (int i = 0; i < 14; ++i)
    if (PreselectorEdges[i] <= frequency_hz) lower = i;
  uint16_t record[2] = {edge_word(upper), edge_word(lower)};
  return result_of(SendIoctl(IOCTL_VT84RX_SET_PRESELECTOR, record, sizeof record, nullptr, 0));
}

BOOL TDevice::SetAttenuator(DWORD db) {
  // Limits the request to 21 dB and rounds it down to a step of 3: 8 becomes 6, and 30 becomes 21.
  uint32_t value = std::min<DWORD>(db, 21) / 3 * 3;
  BOOL stored = StoreSetting(AttenuatorDb, value, IOCTL_VT84RX_SET_ATTENUATOR, &value, 4);
  // The level scales are refreshed only once AttenuatorDb holds the accepted value.
  if (stored)
    for (DWORD channel = 0; channel < 3; ++channel) UpdateLevelScale(channel);
  return stored;
}

BOOL TDevice::GetAttenuator(DWORD* db) { return get_field(db, AttenuatorDb, OpenFlag); }

BOOL TDevice::SetDithering(BOOL on) {
  // Any nonzero argument becomes TRUE, so that the comparison in StoreSetting sees equal settings
  // as equal.
  BOOL value = on ? TRUE : FALSE;
  uint32_t record[2] = {DitherMode, static_cast<uint32_t>(value)};
  return StoreSetting(Dithering, value, IOCTL_VT84RX_SET_DITHERING, record, sizeof record);
}

BOOL TDevice::GetDithering(BOOL* on) { return get_field(on, Dithering, OpenFlag); }

BOOL TDevice::SetMWFilter(BOOL on) {
  BOOL value = on ? TRUE : FALSE;
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (value == MWFilterOn) return result_of(ERROR_SUCCESS);
  // The filter travels as a preselector request, so StoreSetting cannot carry it. SendPreselector
  // has already set the error word, which a plain FALSE preserves.
  if (!DemoDevice && !Disconnected() && !SendPreselector(value ? 3500000 : 0)) return FALSE;
  MWFilterOn = value;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetMWFilter(BOOL* on) { return get_field(on, MWFilterOn, OpenFlag); }

BOOL TDevice::SetLED(DWORD mode) {
  if (mode >= 3) return result_of(ERROR_INVALID_PARAMETER);
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  // Sent even when unchanged.
  uint8_t byte = static_cast<uint8_t>(mode);
  if (!DemoDevice && !Disconnected())
    if (DWORD error = SendIoctl(IOCTL_VT84RX_SET_LED, &byte, 1, nullptr, 0)) return result_of(error);
  LEDMode = mode;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetLED(DWORD* mode) { return get_field(mode, LEDMode, OpenFlag); }

BOOL TDevice::SetInverted(BOOL on) {
  BOOL value = on ? TRUE : FALSE;
  uint32_t word = static_cast<uint32_t>(value);
  return StoreSetting(InvertedSpectrum, value, IOCTL_VT84RX_SET_INVERTED, &word, 4);
}

BOOL TDevice::GetInverted(BOOL* on) { return get_field(on, InvertedSpectrum, OpenFlag); }

BOOL TDevice::SetADCNoiseBlanker(BOOL on) {
  BOOL value = on ? TRUE : FALSE;
  uint32_t word = static_cast<uint32_t>(value);
  return StoreSetting(ADCNoiseBlankerOn, value, IOCTL_VT84RX_SET_ADC_NOISE_BLANKER, &word, 4);
}

BOOL TDevice::GetADCNoiseBlanker(BOOL* on) { return get_field(on, ADCNoiseBlankerOn, OpenFlag); }

BOOL TDevice::SetADCNoiseBlankerThreshold(WORD threshold) {
  // The driver gets at most 15 bits: 0x9000 is held at 0x7FFF, while 0x1234 passes unchanged.
  WORD value = (threshold & 0x8000) ? 0x7FFF : threshold;
  return StoreSetting(ADCNoiseBlankerThreshold, value, IOCTL_VT84RX_SET_ADC_NOISE_BLANKER_THRESHOLD, &value, 2);
}

BOOL TDevice::GetADCNoiseBlankerThreshold(WORD* threshold) {
  return get_field(threshold, ADCNoiseBlankerThreshold, OpenFlag);
}

// The EEPROM holds a little-endian count at 256, then three bytes a point: the frequency in kHz,
// low byte first, and a signed correction in thirds of a dB. Bytes 10 27 FD (hex) give 10000 kHz
// and -1 dB. The points keep their EEPROM order.
void TDevice::BuildCompensationTable() {
  CompensationTable.clear();
  uint32_t count = EepromCache[256] | EepromCache[257] << 8;
  // A count whose points would run past the EEPROM leaves the table empty, and the compensation is
  // then flat.
  if (258 + 3 * count > eeprom_size) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* point = EepromCache + 258 + 3 * i;
    int32_t khz = point[0] | point[1] << 8;
    CompensationTable.push_back({khz * 1000, static_cast<int8_t>(point[2]) / 3.0});
  }
}

BOOL TDevice::GetSpectrumCompensation(UINT64 centre_hz, DWORD width_hz, float* values, DWORD count) {
  if (!values || !count || !width_hz) return result_of(ERROR_INVALID_PARAMETER);
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (DemoDevice) {
    std::fill(values, values + count, 0.0f);
    return result_of(ERROR_SUCCESS);
  }
  const std::vector<CompensationPoint>& points = CompensationTable;
  // Each value starts from the attenuation in force plus a constant 6 dB; the calibration is added
  // to that.
  double base = AttenuatorDb + 6.0;
  double centre = static_cast<double>(centre_hz);
  // Worked in double because the left edge is negative when the centre is less than half the
  // width.
  double t0 = centre - width_hz / 2.0;
  // Interpolates linearly between the two points around t and holds the end corrections outside
  // them, which needs points in ascending frequency. With 1 dB at 10 MHz, 3 dB at 20 MHz and no
  // attenuation, 15 MHz gives 6 + 2 = 8 dB.
  auto value_at = [&](double t) -> double {
    if (points.empty()) return base;
    if (points.size() == 1 || points.front().FrequencyHz >= centre + width_hz / 2.0)
      return base + points.front().CorrectionDb;
    if (points.back().FrequencyHz <= t0) return base + points.back().CorrectionDb;
    auto right = std::find_if(points.begin(), points.end(), [&](const CompensationPoint& p) { return p.FrequencyHz > t; });
    if (right == points.begin()) return base + points.front().CorrectionDb;
    if (right == points.end()) return base + points.back().CorrectionDb;
    const CompensationPoint& left = *(right - 1);
    // Two points at one frequency would make the slope divide by zero.
    if (left.FrequencyHz == right->FrequencyHz || left.CorrectionDb == right->CorrectionDb)
      return base + left.CorrectionDb;
    double slope = (right->CorrectionDb - left.CorrectionDb) / (right->FrequencyHz - left.FrequencyHz);
    return base + left.CorrectionDb + slope * (t - left.FrequencyHz);
  };
  double step = static_cast<double>(width_hz) / count;
  // The values start at the left edge and stop one step short of the right: a width of 1000 in 4
  // values lies at 0, 250, 500 and 750 from t0. An inverted spectrum is filled from the end
  // backwards.
  for (DWORD k = 0; k < count; ++k) {
    float value = static_cast<float>(value_at(t0 + k * step));
    values[InvertedSpectrum ? count - 1 - k : k] = value;
  }
  return result_of(ERROR_SUCCESS);
}
