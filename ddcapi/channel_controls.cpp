// The channel's stages and their settings: noise blanker, level, AGC and
// gain, notch, and the demodulator's frequency and filter.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ddcapi/ddc1_stream.h"
#include "ddcapi/device.h"

namespace {

// Not open, then the channel number: the error of a channel operation.
DWORD channel_error(bool open, DWORD channel) {
  if (!open) return ERROR_INVALID_HANDLE;
  return channel >= 3 ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

template <typename T, typename V>
BOOL copy_out(bool open, DWORD channel, T* out, const V& value) {
  // A closed handle or bad channel is reported before a null pointer. The value is worked out
  // before this runs, which is why callers test the channel themselves before they index Channels.
  if (DWORD error = channel_error(open, channel)) return result_of(error);
  if (!out) return result_of(ERROR_INVALID_PARAMETER);
  *out = static_cast<T>(value);
  return result_of(ERROR_SUCCESS);
}

// f reduced into the band of half the rate, keeping its sign.
int into_band(int f, DWORD rate) {
  int h = static_cast<int>(rate / 2);
  // A rate below 2 would otherwise mean a remainder by zero.
  if (h == 0) return 0;
  // At a rate of 50,000 the band is 25,000, so 30,000 becomes 5,000, -30,000 becomes -5,000 and
  // 25,000 itself becomes 0. The unsigned negation also copes with the lowest int, whose positive
  // form does not fit an int.
  return f < 0 ? -static_cast<int>((0u - static_cast<unsigned>(f)) % h) : f % h;
}

// 20 dB gives 10, 0 dB gives 1.
float db_to_linear(double db) { return static_cast<float>(std::pow(10.0, db * 0.05)); }

// A stage switched on or off changes which stages the channel runs.
void switch_stage(TDDC2Channel& c, bool TDDC2Channel::*stage_on, BOOL on) {
  // Any nonzero BOOL counts as on, so 1 and 2 compare equal.
  const bool value = on != FALSE;
  if (value == c.*stage_on) return;
  {
    std::lock_guard lock(c.ParameterLock);
    c.*stage_on = value;
  }
  // Called after ParameterLock is released, as in the frequency, shift and bandwidth setters.
  UpdateChannelMixers(c);
}

}  // namespace

// Returns from the enclosing method on error and leaves c declared in its scope, so it has to
// stand as a statement of its own at the top of the body, not under an if.
#define CHANNEL_OR_FAIL(channel)                                          \
  if (DWORD error = channel_error(OpenFlag, channel)) return result_of(error); \
  TDDC2Channel& c = Channels[channel]

// Runs I/Q pairs through a ring and clears the neighbourhood of any sample that stands out from
// the average magnitude. The write, test and read positions move together, so their distances stay
// fixed. Writing must lead the test by at least half, or later samples refill cleared entries;
// reading must trail it by as much, or the start of a pulse has already left.
void BlankDDC2Noise(TDDC2Channel& c, float* block, int count) {
  float ratio = 0, best = 0;
  const float x = c.SmoothingCoefficient, rest = c.SmoothingRest;
  const float limit = c.ThresholdFactor + 1;
  // The cleared span is symmetric: a DebugCount of 9 clears 4 entries on each side of the tested
  // one, 9 in all.
  const int half = static_cast<int>(c.DebugCount - 1) / 2;
  // Wrapping by mask needs blanker_line to be a power of two; it also handles a negative t + j.
  constexpr int mask = blanker_line - 1;
  for (int i = 0; i < count; ++i) {
    float& re = block[2 * i];
    float& im = block[2 * i + 1];
    c.BlankerI[c.BlankerWrite] = re;
    c.BlankerQ[c.BlankerWrite] = im;
    const int t = c.BlankerTest;
    const float m = std::sqrt(c.BlankerI[t] * c.BlankerI[t] + c.BlankerQ[t] * c.BlankerQ[t]);
    // The sample joins the average before it is tested. With x 0.99, level 1 and m 10 the level
    // becomes 1.09, and a limit of 2 compares m with 2.18.
    c.BlankerLevel = x * c.BlankerLevel + rest * m;
    if (m > c.BlankerLevel * limit)
      for (int j = -half; j <= half; ++j) c.BlankerI[(t + j) & mask] = c.BlankerQ[(t + j) & mask] = 0;
    // With the blanker off the block passes unchanged, yet the ring and level are kept up, so the
    // excess can still be read.
    if (c.NoiseBlankerOn) {
      re = c.BlankerI[c.BlankerRead];
      im = c.BlankerQ[c.BlankerRead];
    }
    c.BlankerWrite = (c.BlankerWrite + 1) & mask;
    c.BlankerTest = (c.BlankerTest + 1) & mask;
    c.BlankerRead = (c.BlankerRead + 1) & mask;
    float d = m - c.BlankerLevel;
    // Keeps the ratio of the sample with the largest distance above the level, which need not be
    // the largest ratio. The level test prevents a division by zero.
    if (c.BlankerLevel > 0 && d > 0 && d > best) {
      best = d;
      ratio = d / c.BlankerLevel;
    }
  }
  // Replaced for each block, and 0 when no sample rose above the level.
  c.Excess = ratio;
}

// Must run again when the rate or DebugCutoffHz changes. A cutoff of 100 Hz at 50,000 Hz gives a
// coefficient of about 0.9875; the rest is its complement to 1, so a steady magnitude yields a
// level equal to itself.
void UpdateBlankerSmoothing(TDDC2Channel& c) {
  std::lock_guard lock(c.ParameterLock);
  double rate = ddc2_rate(c);
  // With no rate the coefficient is 0 and the level simply follows the current magnitude.
  c.SmoothingCoefficient = rate > 0 ? static_cast<float>(std::exp(-2 * std::numbers::pi * c.DebugCutoffHz / rate)) : 0;
  c.SmoothingRest = 1 - c.SmoothingCoefficient;
}

// Derives the AGC's working values from the stored settings and the channel's rate. It takes
// ParameterLock itself, so callers must have released it.
void UpdateAGC(TDDC2Channel& c) {
  std::lock_guard lock(c.ParameterLock);
  const double fs = ddc2_rate(c);
  // The floor keeps the divisions below away from zero.
  const double a = std::max(c.AGCAttack, 0.001), d = std::max(c.AGCDecay, 0.001);
  c.Agc.reference = db_to_linear(c.AGCReference);
  // A step that, taken a * fs * 0.5 times, leaves a tenth of the distance. An attack of 0.02 at
  // 50,000 Hz means 500 steps of about 0.0046; the decay takes five times as many for an equal
  // setting.
  c.Agc.attack = static_cast<float>(1 - std::pow(0.1, 1 / (a * fs * 0.5)));
  c.Agc.decay = static_cast<float>(1 - std::pow(0.1, 1 / (d * fs * 2.5)));
  c.Agc.smoothing = static_cast<float>(std::exp(-2 * std::numbers::pi / (std::min(a, d) * fs)));
  c.Agc.smoothing_rest = 1 - c.Agc.smoothing;
  c.Agc.max_gain = db_to_linear(c.MaxAGCGain);
}

// Needs a fresh call when a frequency in the sum, the attenuator or the table changes. The table
// must be sorted by rising frequency.
void TDevice::UpdateLevelScale(DWORD channel) {
  if (DemoDevice) return;
  TDDC2Channel& c = Channels[channel];
  // Summed in 64 bits, because the shift may be any int; the clamp then bounds the result.
  int64_t f = int64_t{DDC1Frequency} + c.DDC2Frequency + c.DemodulatorFrequency + c.FilterShift;
  const double at = static_cast<double>(std::clamp<int64_t>(f, 0, 50000000));
  double k = 0;
  const auto& points = CompensationTable;
  if (!points.empty()) {
    // Outside the table the nearest end point applies, with no extrapolation. This also guarantees
    // that the search below stops inside the table.
    if (at <= points.front().FrequencyHz) {
      k = points.front().CorrectionDb;
    } else if (at >= points.back().FrequencyHz) {
      k = points.back().CorrectionDb;
    } else {
      size_t i = 1;
      while (points[i].FrequencyHz < at) ++i;
      const CompensationPoint &p = points[i - 1], &q = points[i];
      // Linear between neighbours: with 1 dB at 10 MHz and 3 dB at 20 MHz, 15 MHz gets 2 dB.
      k = at == q.FrequencyHz ? q.CorrectionDb
                              : p.CorrectionDb + (q.CorrectionDb - p.CorrectionDb) * (at - p.FrequencyHz) /
                                                     (double(q.FrequencyHz) - p.FrequencyHz);
    }
  }
  std::lock_guard lock(c.ParameterLock);
  // The square root of 0.1 equals -10 dB, so with no correction and no attenuation the total is -4
  // dB, a factor of about 0.631. Attenuation is added back: 10 dB more raises the scale about 3.16
  // times.
  c.LevelScale = static_cast<float>(std::pow(10.0, (k + AttenuatorDb + 6) * 0.05) * std::sqrt(0.1));
}

BOOL TDevice::SetDDC2NoiseBlanker(DWORD channel, BOOL on) {
  CHANNEL_OR_FAIL(channel);
  switch_stage(c, &TDDC2Channel::NoiseBlankerOn, on);
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetDDC2NoiseBlanker(DWORD channel, BOOL* on) {
  return copy_out(OpenFlag, channel, on, channel < 3 && Channels[channel].NoiseBlankerOn ? TRUE : FALSE);
}

BOOL TDevice::SetDDC2NoiseBlankerThreshold(DWORD channel, double threshold) {
  CHANNEL_OR_FAIL(channel);
  if (std::isnan(threshold)) return result_of(ERROR_INVALID_PARAMETER);
  double value = std::clamp(threshold, 1.0, 400.0);
  std::lock_guard lock(c.ParameterLock);
  c.NoiseBlankerThreshold = value;
  // The threshold is a percentage above the average: 50 gives 0.5, and BlankDDC2Noise then clears
  // samples above 1.5 times the level.
  c.ThresholdFactor = static_cast<float>(value * 0.01);
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetDDC2NoiseBlankerThreshold(DWORD channel, double* threshold) {
  return copy_out(OpenFlag, channel, threshold, channel < 3 ? Channels[channel].NoiseBlankerThreshold : 0.0);
}

BOOL TDevice::GetDDC2NoiseBlankerExcessValue(DWORD channel, double* value) {
  CHANNEL_OR_FAIL(channel);
  if (!value) return result_of(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(c.ParameterLock);
  *value = c.Excess * 100.0;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetSignalLevel(DWORD channel, float* peak, float* rms) {
  CHANNEL_OR_FAIL(channel);
  std::lock_guard lock(c.ParameterLock);
  if (peak) *peak = c.Level1;
  if (rms) *rms = c.Level2;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::SetAGC(DWORD channel, BOOL on) {
  CHANNEL_OR_FAIL(channel);
  bool value = on != FALSE;
  std::lock_guard lock(c.ParameterLock);
  // Only a change from off to on restarts the AGC. On a running channel it begins at the fixed
  // gain, which avoids a jump in volume.
  if (value != c.AGCOn && value) {
    c.Agc.envelope = 0;
    c.Agc.gain = c.Running ? c.FixedGain : 1.0f;
  }
  c.AGCOn = value;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetAGC(DWORD channel, BOOL* on) {
  return copy_out(OpenFlag, channel, on, channel < 3 && Channels[channel].AGCOn ? TRUE : FALSE);
}

BOOL TDevice::SetAGCParams(DWORD channel, double attack, double decay, double reference) {
  CHANNEL_OR_FAIL(channel);
  if (std::isnan(attack) || std::isnan(decay) || std::isnan(reference)) return result_of(ERROR_INVALID_PARAMETER);
  // The floors come before the comparison, so repeating a too small value counts as no change.
  attack = std::max(attack, 0.001);
  decay = std::max(decay, 0.001);
  if (attack == c.AGCAttack && decay == c.AGCDecay && reference == c.AGCReference) return result_of(ERROR_SUCCESS);
  {
    std::lock_guard lock(c.ParameterLock);
    c.AGCAttack = attack;
    c.AGCDecay = decay;
    c.AGCReference = reference;
  }
  // Outside the block above, since UpdateAGC locks ParameterLock again.
  UpdateAGC(c);
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetAGCParams(DWORD channel, double* attack, double* decay, double* reference) {
  CHANNEL_OR_FAIL(channel);
  if (attack) *attack = c.AGCAttack;
  if (decay) *decay = c.AGCDecay;
  if (reference) *reference = c.AGCReference;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::SetMaxAGCGain(DWORD channel, double db) {
  CHANNEL_OR_FAIL(channel);
  std::lock_guard lock(c.ParameterLock);
  c.MaxAGCGain = db;
  // No other AGC value depends on this limit, so UpdateAGC is not needed.
  c.Agc.max_gain = db_to_linear(db);
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetMaxAGCGain(DWORD channel, double* db) {
  return copy_out(OpenFlag, channel, db, channel < 3 ? Channels[channel].MaxAGCGain : 0.0);
}

BOOL TDevice::SetGain(DWORD channel, double db) {
  CHANNEL_OR_FAIL(channel);
  std::lock_guard lock(c.ParameterLock);
  c.Gain = db;
  // Also the starting gain when SetAGC switches the AGC on.
  c.FixedGain = db_to_linear(db);
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetGain(DWORD channel, double* db) {
  return copy_out(OpenFlag, channel, db, channel < 3 ? Channels[channel].Gain : 0.0);
}

BOOL TDevice::GetCurrentGain(DWORD channel, double* db) {
  CHANNEL_OR_FAIL(channel);
  if (!db) return result_of(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(c.ParameterLock);
  *db = c.AGCOn ? 20 * std::log10(c.Agc.gain) : c.Gain;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::SetNotchFilter(DWORD channel, BOOL on) {
  CHANNEL_OR_FAIL(channel);
  switch_stage(c, &TDDC2Channel::NotchOn, on);
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetNotchFilter(DWORD channel, BOOL* on) {
  return copy_out(OpenFlag, channel, on, channel < 3 && Channels[channel].NotchOn ? TRUE : FALSE);
}

BOOL TDevice::SetNotchFilterFrequency(DWORD channel, int hz) {
  CHANNEL_OR_FAIL(channel);
  int value = into_band(hz, DDC2Info.SampleRate);
  if (value != c.NotchFrequency) {
    {
      std::lock_guard lock(c.ParameterLock);
      c.NotchFrequency = value;
    }
    // While the notch is off the value is only stored; switch_stage updates the mixers when it is
    // turned on.
    if (c.NotchOn) UpdateChannelMixers(c);
  }
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetNotchFilterFrequency(DWORD channel, int* hz) {
  return copy_out(OpenFlag, channel, hz, channel < 3 ? Channels[channel].NotchFrequency : 0);
}

BOOL TDevice::SetNotchFilterBandwidth(DWORD channel, DWORD hz) {
  CHANNEL_OR_FAIL(channel);
  DWORD value = std::clamp<DWORD>(hz, 1, 3000);
  if (value != c.NotchBandwidth) {
    std::lock_guard lock(c.ParameterLock);
    c.NotchBandwidth = value;
    // Half the width lies on each side of the centre, so 200 Hz sets 100.
    c.NotchFilter.SetLowFrequency(value * 0.5);
  }
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetNotchFilterBandwidth(DWORD channel, DWORD* hz) {
  return copy_out(OpenFlag, channel, hz, channel < 3 ? Channels[channel].NotchBandwidth : 0);
}

BOOL TDevice::SetNotchFilterLength(DWORD channel, DWORD length) {
  CHANNEL_OR_FAIL(channel);
  // Cut to the maximum before rounding, so a huge length cannot wrap around; 0 ends up as 64 and
  // 100 as 128.
  DWORD value = std::clamp<DWORD>(round_up_64(std::min<DWORD>(length, 32768)), 64, 32768);
  std::lock_guard lock(c.ParameterLock);
  c.NotchFilter.SetLength(value);
  c.NotchFilter.SetLowFrequency(c.NotchBandwidth * 0.5);
  // A position from a longer filter might lie outside a shorter one.
  c.NotchDelayIndex = 0;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetNotchFilterLength(DWORD channel, DWORD* length) {
  return copy_out(OpenFlag, channel, length, channel < 3 ? Channels[channel].NotchFilter.length : 0);
}

BOOL TDevice::SetDemodulatorFrequency(DWORD channel, int hz) {
  CHANNEL_OR_FAIL(channel);
  int value = into_band(hz, DDC2Info.SampleRate);
  if (value != c.DemodulatorFrequency) {
    {
      std::lock_guard lock(c.ParameterLock);
      c.DemodulatorFrequency = value;
    }
    UpdateChannelMixers(c);
    // The demodulator frequency is part of the sum that picks the level correction.
    UpdateLevelScale(channel);
    ResetChannelPlls();
  }
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetDemodulatorFrequency(DWORD channel, int* hz) {
  return copy_out(OpenFlag, channel, hz, channel < 3 ? Channels[channel].DemodulatorFrequency : 0);
}

BOOL TDevice::SetDemodulatorFilterBandwidth(DWORD channel, DWORD hz) {
  CHANNEL_OR_FAIL(channel);
  if (hz == 0) return result_of(ERROR_INVALID_PARAMETER);
  DWORD value = std::min<DWORD>(hz, DDC2Info.Bandwidth);
  if (value != c.FilterBandwidth) {
    {
      std::lock_guard lock(c.ParameterLock);
      c.FilterBandwidth = value;
      // The filter's cutoff is half the width, so 6,000 Hz sets 3,000.
      c.DemodulatorFilter.SetHighCutoff(value * 0.5);
    }
    // In the two sideband modes the mixers are updated for a new width as well; in other modes the
    // cutoff is enough.
    if (c.Demodulator.Mode == DEMOD_LSB || c.Demodulator.Mode == DEMOD_USB) UpdateChannelMixers(c);
  }
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetDemodulatorFilterBandwidth(DWORD channel, DWORD* hz) {
  return copy_out(OpenFlag, channel, hz, channel < 3 ? Channels[channel].FilterBandwidth : 0);
}

BOOL TDevice::SetDemodulatorFilterShift(DWORD channel, int hz) {
  CHANNEL_OR_FAIL(channel);
  // Stored as given, without folding into the band as the demodulator and notch frequencies are.
  if (hz != c.FilterShift) {
    {
      std::lock_guard lock(c.ParameterLock);
      c.FilterShift = hz;
    }
    UpdateChannelMixers(c);
    UpdateLevelScale(channel);
  }
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetDemodulatorFilterShift(DWORD channel, int* hz) {
  return copy_out(OpenFlag, channel, hz, channel < 3 ? Channels[channel].FilterShift : 0);
}

BOOL TDevice::SetDemodulatorFilterLength(DWORD channel, DWORD length) {
  CHANNEL_OR_FAIL(channel);
  DWORD value = std::clamp<DWORD>(round_up_64(std::min<DWORD>(length, 32768)), 64, 32768);
  std::lock_guard lock(c.ParameterLock);
  c.DemodulatorFilter.SetTapCount(value);
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetDemodulatorFilterLength(DWORD channel, DWORD* length) {
  // Reads the filter's own tap count, so the caller sees the rounded length rather than the one it
  // asked for.
  return copy_out(OpenFlag, channel, length, channel < 3 ? Channels[channel].DemodulatorFilter.tap_count : 0);
}
