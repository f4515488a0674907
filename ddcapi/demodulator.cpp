// The demodulator of a channel: the mode routines, the PLL, the FM
// discriminator's statistics and the settings the caller reads and sets.
#include "ddcapi/demodulator.h"

#include <pmmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "ddcapi/device.h"
#include "ddcapi/kernel_memory.h"

namespace {

// Turns blocks of complex samples into real values and hands them to the channel's audio stage, or
// in DRM mode to the bridge. RunDemodulator is the entry: it runs the FM discriminator in every
// mode for the tuning figures, then the routine that SelectDemodulator chose. ConfigureDemodulator
// must come first, since it derives the constants from the DDC2 rate and allocates the scratch
// buffer the routines share. InitDemodulatorKernels picks the SIMD forms and fills the sine table
// that DRM needs. The device methods change settings under the channel's ParameterLock, which the
// processing thread also holds while demodulating.
constexpr float pi = std::numbers::pi_v<float>;

// Envelope less its mean; the depth from the block's extremes.
void finish_envelope(const float* magnitude, float* out, int count, float y, EnvelopeState& s) {
  float top = 0, bottom = count ? magnitude[0] : 0;
  float mean = s.mean;
  for (int i = 0; i < count; ++i) {
    float m = magnitude[i];
    mean = y * mean + (1 - y) * m;
    out[i] = m - mean;
    top = std::max(top, m);
    bottom = std::min(bottom, m);
  }
  s.mean = mean;
  // Extremes of 1.5 and 0.5 give a ratio of 0.5; averaged with an old depth of 0 this makes 0.25,
  // and 0.375 after the next such block. A silent or empty block gives 0 instead of a division by
  // zero.
  float ratio = top + bottom == 0 ? 0 : (top - bottom) / (top + bottom);
  s.depth = 0.5f * ratio + 0.5f * s.depth;
}

// The magnitudes go to `out` first: the recursion then runs in place.
void AmDetectorPlain(const float* block, float* out, int count, float y, EnvelopeState& s) {
  for (int i = 0; i < count; ++i) out[i] = std::sqrt(block[2 * i] * block[2 * i] + block[2 * i + 1] * block[2 * i + 1]);
  finish_envelope(out, out, count, y, s);
}

// Kept apart because the attribute lets this one function use SSE3 while the rest of the file is
// built without it. It may run only on a processor that has SSE3.
__attribute__((target("sse3"))) __m128 horizontal_sums(__m128 a, __m128 b) { return _mm_hadd_ps(a, b); }

template <bool sse3>
void AmDetectorSse(const float* block, float* out, int count, float y, EnvelopeState& s) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 a = _mm_loadu_ps(block + 2 * i), b = _mm_loadu_ps(block + 2 * i + 4);
    a = _mm_mul_ps(a, a);
    b = _mm_mul_ps(b, b);
    __m128 power;
    if constexpr (sse3)
      power = horizontal_sums(a, b);
    else
      power = _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    _mm_storeu_ps(out + i, _mm_sqrt_ps(power));
  }
  for (; i < count; ++i) out[i] = std::sqrt(block[2 * i] * block[2 * i] + block[2 * i + 1] * block[2 * i + 1]);
  finish_envelope(out, out, count, y, s);
}

void FmStatsPlain(const float* v, int count, float g, float& mean, float& spread) {
  if (count <= 0) return;
  float top = v[0], bottom = v[0];
  for (int i = 0; i < count; ++i) {
    mean = g * mean + (1 - g) * v[i];
    top = std::max(top, v[i]);
    bottom = std::min(bottom, v[i]);
  }
  spread = 0.2f * (top - bottom) + 0.8f * spread;
}

// Only the extremes are found four at a time. Each mean depends on the one before it, so that loop
// stays scalar and in order, as in the plain form.
void FmStatsSse(const float* v, int count, float g, float& mean, float& spread) {
  if (count <= 0) return;
  __m128 top = _mm_set1_ps(v[0]), bottom = top;
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 x = _mm_loadu_ps(v + i);
    top = _mm_max_ps(top, x);
    bottom = _mm_min_ps(bottom, x);
  }
  float t[4], b[4];
  _mm_storeu_ps(t, top);
  _mm_storeu_ps(b, bottom);
  float hi = std::max(std::max(t[0], t[1]), std::max(t[2], t[3]));
  float lo = std::min(std::min(b[0], b[1]), std::min(b[2], b[3]));
  for (; i < count; ++i) hi = std::max(hi, v[i]), lo = std::min(lo, v[i]);
  for (int k = 0; k < count; ++k) mean = g * mean + (1 - g) * v[k];
  spread = 0.2f * (hi - lo) + 0.8f * spread;
}

void hand_to_audio(TDemodulator& d, const float* values, int count) {
  ReleaseAudioStream(*d.Channel, values, static_cast<DWORD>(count));
}

// The real part after a shift by the LO step, into the scratch.
bool mix_with_lo(TDemodulator& d, const float* block, int count) {
  float* out = d.Scratch;
  const int fs = static_cast<int>(d.Rate);
  // Without a table there is nothing to mix with, and a rate of zero would break the modulo below.
  // The callers then put out nothing.
  if (!d.LoTable || fs == 0) return false;
  for (int k = 0; k < count; ++k) {
    const float* lo = d.LoTable + 2 * d.LoIndex;
    // The real part of the sample times the conjugate of the table entry. The index wraps at fs,
    // so the table needs fs pairs and a step of 1 stands for 1 Hz; it carries over to the next
    // block to keep the phase continuous.
    out[k] = block[2 * k] * lo[0] + block[2 * k + 1] * lo[1];
    d.LoIndex = (d.LoIndex + d.LoStep) % fs;
  }
  return true;
}

void DemodulateCw(TDemodulator& d, float* block, int count) {
  if (mix_with_lo(d, block, count)) hand_to_audio(d, d.Scratch, count);
}

// One full cycle in 48000 entries, so at 48 kHz the index step equals the frequency in Hz.
float drm_sine[48000];

// Rounds and clamps before narrowing, so that loud input saturates instead of wrapping: 1.0 gives
// 32767 and -1.2 gives -32768.
int16_t to_sample(float v) {
  return static_cast<int16_t>(std::clamp(std::lround(v * 32767.0f), -32768L, 32767L));
}

// The signal goes to the bridge as 48 kHz real samples centred on 12 kHz,
// one exchange per full block.
void DemodulateDrm(TDemodulator& d, float* block, int count) {
  if (!d.DrmValues || !mix_with_lo(d, block, count)) return;
  const int k = d.DrmResampler.FilterF32ToF32(&d.DrmResampler, d.DrmValues, d.Scratch, count);
  DrmBridge& b = d.Bridge;
  if (k <= 0 || b.Stopped) return;
  const float* values = d.DrmValues;
  // At the low input rates the signal sits at 6 kHz. Multiplying by a 6 kHz sine makes copies
  // around 0 and 12 kHz, and the highpass keeps the upper one.
  if (d.DrmMixOn) {
    for (int i = 0; i < k; ++i) {
      d.DrmValues[i] *= drm_sine[d.DrmMixIndex];
      d.DrmMixIndex = (d.DrmMixIndex + 6000) % 48000;
    }
    // The scratch holds 2 x block values, more than any rate makes at 48 kHz.
    d.DrmHighPass.FilterF32ToF32(&d.DrmHighPass, d.Scratch, d.DrmValues, k);
    values = d.Scratch;
  }
  for (int i = 0; i < k; ++i) {
    // The fill level outlasts the call, so a bridge block may span several input blocks.
    b.Block.Samples[b.Fill++] = to_sample(values[i]);
    if (b.Fill < DRM_BLOCK_SAMPLES) continue;
    // The reset flag travels with one block and is then cleared. If the exchange fails, the rest
    // of the values is dropped.
    b.Block.ResetFlag = b.ResetFlag;
    b.Block.AudioService = static_cast<uint8_t>(d.DrmAudioService);
    b.Block.DataService = static_cast<uint8_t>(d.DrmDataService);
    b.ResetFlag = false;
    b.Fill = 0;
    if (!ExchangeDrmBlock(d)) return;
  }
}

struct DrmResamplerRow {
  DWORD rate, up, down, taps;
};
// Each ratio leads to 48000, for example 62500 x 96 / 125. The rates are those of DDC types 0 to
// 5, which are the ones DDC2 can have.
constexpr DrmResamplerRow drm_resampler_rows[] = {
    {25000, 48, 25, 4096}, {32000, 3, 2, 512},     {40000, 6, 5, 1024},
    {50000, 24, 25, 3072}, {62500, 96, 125, 16384}, {80000, 3, 5, 1024},
};

void configure_drm(TDemodulator& d, DWORD fs) {
  TFIR_F32& r = d.DrmResampler;
  // Puts the filter in a plain 1:1 state first; a rate that is not in the table leaves it so.
  r.SetResampling(1, 1);
  r.SetTapCount(128);
  r.SetInputRate(fs);
  const DrmResamplerRow* row = std::find_if(std::begin(drm_resampler_rows), std::end(drm_resampler_rows),
                                            [fs](const DrmResamplerRow& x) { return x.rate == fs; });
  if (row == std::end(drm_resampler_rows)) return;
  d.DrmMixOn = fs < 34000;
  const int half = static_cast<int>(fs / 2);
  // Below 34000 there is too little room under half the rate for a band around 12 kHz, hence the 6
  // kHz detour. The two cases set their cut-offs in opposite order, so that a change from one to
  // the other keeps the low edge below the high one.
  if (d.DrmMixOn) {
    r.SetLowCutoff(0);
    r.SetHighCutoff(12000);
    d.LoStep = 6000 % half;
  } else {
    r.SetHighCutoff(18000);
    r.SetLowCutoff(6000);
    d.LoStep = 12000 % half;
  }
  r.SetTapCount(row->taps);
  r.SetResampling(row->up, row->down);
  d.DrmMixIndex = 0;
  d.Bridge.Fill = 0;
  FreeKernelBlock(d.DrmValues);
  // Room for the resampled block and two spare values: 1024 samples at 25000 give 1024 x 48 / 25 =
  // 1966, so 1968. The product is formed in 64 bits so it cannot overflow.
  const size_t most = uint64_t{d.SamplesPerBlock} * row->up / row->down + 2;
  d.DrmValues = d.SamplesPerBlock ? static_cast<float*>(AllocateKernelBlock(sizeof(float) * most, 16)) : nullptr;
}

void DemodulateAm(TDemodulator& d, float* block, int count) {
  AmDetectorKernel(block, d.Scratch, count, d.MeanY, d.Envelope);
  hand_to_audio(d, d.Scratch, count);
}

// The channel filter has already removed the other sideband. For a tone below the carrier Q is the
// negative of a sine, so I - Q adds both parts; above the carrier I + Q does the same.
void DemodulateLsb(TDemodulator& d, float* block, int count) {
  for (int k = 0; k < count; ++k) d.Scratch[k] = block[2 * k] - block[2 * k + 1];
  hand_to_audio(d, d.Scratch, count);
}

void DemodulateUsb(TDemodulator& d, float* block, int count) {
  for (int k = 0; k < count; ++k) d.Scratch[k] = block[2 * k] + block[2 * k + 1];
  hand_to_audio(d, d.Scratch, count);
}

// Depth from |I'| as for AM; the carrier's mean is kept apart.
void pll_depth(TDemodulator& d, const float* block, int count) {
  float top = 0, bottom = count ? std::fabs(block[0]) : 0;
  for (int k = 0; k < count; ++k) {
    float m = std::fabs(block[2 * k]);
    top = std::max(top, m);
    bottom = std::min(bottom, m);
  }
  float ratio = top + bottom == 0 ? 0 : (top - bottom) / (top + bottom);
  d.Envelope.depth = 0.5f * ratio + 0.5f * d.Envelope.depth;
}

// Once the loop has turned the carrier onto I', the carrier is a constant there. Subtracting the
// running mean removes it and leaves the audio.
void PllCarrierOutput(TDemodulator& d, float* block, int count) {
  pll_depth(d, block, count);
  for (int k = 0; k < count; ++k) {
    float v = block[2 * k];
    d.PllMean = d.MeanY * d.PllMean + d.MeanRest * v;
    d.Scratch[k] = v - d.PllMean;
  }
  hand_to_audio(d, d.Scratch, count);
}

void PllSidebandDifference(float* in_phase, const float* quadrature, int count) {
  for (int k = 0; k < count; ++k) in_phase[k] -= quadrature[k];
}
void PllSidebandSum(float* in_phase, const float* quadrature, int count) {
  for (int k = 0; k < count; ++k) in_phase[k] += quadrature[k];
}

void PllSidebandSplit(TDemodulator& d, float* block, int count) {
  pll_depth(d, block, count);
  // Both halves of the scratch are used, which is why it is allocated with two floats per sample.
  float* first = d.Scratch;
  float* second = d.Scratch + count;
  for (int k = 0; k < count; ++k) {
    first[k] = block[2 * k];
    second[k] = block[2 * k + 1];
    // Delays I' by 512 samples to match the delay of the Hilbert filter of length 1024 on Q'. The
    // ring size and that length must change together, or the sidebands no longer cancel.
    std::swap(first[k], d.DelayRing[d.DelayIndex]);
    d.DelayIndex = (d.DelayIndex + 1) % 512;
  }
  d.Hilbert.RedesignIfOutOfDate();
  FfirF32Kernel(&d.Hilbert, second, second, count);
  // Subtype 1 takes the difference and subtype 2 the sum; subtype 3 does not come here, as
  // set_pll_routines gives it the carrier output.
  if (d.Subtype == 1)
    PllSidebandDifference(first, second, count);
  else
    PllSidebandSum(first, second, count);
  for (int k = 0; k < count; ++k) {
    d.PllMean = d.MeanY * d.PllMean + d.MeanRest * first[k];
    first[k] -= d.PllMean;
  }
  hand_to_audio(d, first, count);
}

void DemodulatePll(TDemodulator& d, float* block, int count) {
  float p = d.Phase, w = d.Frequency, lock = d.Lock;
  for (int k = 0; k < count; ++k) {
    float& re = block[2 * k];
    float& im = block[2 * k + 1];
    const float cs = std::cos(p), sn = std::sin(p);
    // Turns the sample back by the loop's phase and stores it in place, so the output routine
    // called at the end sees the corrected block.
    const float i2 = re * cs + im * sn, q2 = im * cs - re * sn;
    re = i2;
    im = q2;
    const float power = i2 * i2 + q2 * q2;
    float e = 0;
    if (power != 0) {
      // With a phase error t this is sin(2t) / 2, whatever the amplitude, and it is the same for
      // an inverted signal. The lock measure below averages cos(2t), which nears 1 when the energy
      // lies in I'. A sample of zero power leaves the measure as it was.
      e = i2 * q2 / power;
      lock = d.LockZ * lock + d.LockRest * (i2 * i2 - q2 * q2) / power;
    }
    w = std::clamp(w + d.K2 * e, d.LowerLimit, d.UpperLimit);
    p += w + d.K1 * e;
  }
  // Brings the phase back to within half a turn, so that it does not grow and lose float
  // precision.
  d.Phase = std::remainder(p, 2 * pi);
  d.Frequency = w;
  d.Lock = lock;
  // After the countdown, a good lock narrows the limits around the present frequency. NarrowRange
  // is the full width in Hz: 100 allows 50 Hz either way, converted to radians per sample. The
  // narrow limits stay until the loop is reset or reconfigured.
  if (lock >= 0.7f && !d.Narrowed && d.Countdown <= 0) {
    d.Narrowed = true;
    const float half = d.NarrowRange * 0.5f * 2 * pi / d.Rate;
    d.LowerLimit = w - half;
    d.UpperLimit = w + half;
  } else if (d.Countdown > 0) {
    d.Countdown -= count;
  }
  d.Output(d, block, count);
}

void set_pll_routines(TDemodulator& d) {
  d.Output = d.Subtype == 3 ? PllCarrierOutput : PllSidebandSplit;
}

void set_cw_step(TDemodulator& d) {
  const int half = static_cast<int>(d.Rate / 2);
  if (half == 0) return;
  // A negative offset becomes a step back through the table: -800 at a rate of 50000 gives 49200,
  // which is the same as -800 modulo the rate.
  d.LoStep = d.Bfo >= 0 ? d.Bfo % half : static_cast<int>(d.Rate) - (-d.Bfo) % half;
}

}  // namespace

// The plain forms stand until InitDemodulatorKernels has run, so the pointers can be called at any
// time.
AmDetectorFn AmDetectorKernel = AmDetectorPlain;
FmStatsFn FmStatsKernel = FmStatsPlain;
const AmDetectorFn am_detector_forms[3] = {AmDetectorSse<true>, AmDetectorSse<false>, AmDetectorPlain};
const FmStatsFn fm_stats_forms[2] = {FmStatsSse, FmStatsPlain};

void InitDemodulatorKernels(CpuFeatureFlags flags) {
  const bool sse = flags & CPU_SSE;
  // The index follows the order of the table: SSE3 first, then SSE, then plain.
  AmDetectorKernel = am_detector_forms[sse && (flags & CPU_SSE3) ? 0 : sse ? 1 : 2];
  FmStatsKernel = fm_stats_forms[sse ? 0 : 1];
  for (int i = 0; i < 48000; ++i) drm_sine[i] = static_cast<float>(std::sin(2 * std::numbers::pi * i / 48000));
}

TDemodulator::TDemodulator() {
  Routine = DemodulateAm;
  Hilbert.SetFilterType(FIR_HILBERT);
  Hilbert.SetWindowType(FIR_WINDOW_BLACKMAN_NUTTALL);
  Hilbert.gain = 1.0;
  Hilbert.SetLength(1024);
  DrmHighPass.SetFilterType(FIR_HIGHPASS);
  DrmHighPass.SetWindowType(FIR_WINDOW_BLACKMAN);
  DrmHighPass.SetInputRate(48000);
  DrmHighPass.SetLowCutoff(6000);
  DrmHighPass.SetTapCount(256);
}

TDemodulator::~TDemodulator() {
  StopDrmBridge(*this);
  FreeKernelBlock(Scratch);
  FreeKernelBlock(DrmValues);
}

void ConfigureDemodulator(TDemodulator& d, bool reset) {
  TDevice& device = *d.Device;
  const DWORD fs = device.DDC2Info.SampleRate;
  // The constants depend on the rate alone. A new rate also clears the discriminator's history; at
  // an unchanged rate that happens only on request.
  if (fs != d.Rate) {
    d.Rate = fs;
    // A one-pole average with a cut-off of 5 Hz, from exp(-2 pi f / fs). FmG below uses 1 Hz and
    // LockZ 2 Hz in the same way.
    d.MeanY = static_cast<float>(std::exp(-10 * std::numbers::pi / fs));
    d.MeanRest = 1 - d.MeanY;
    d.DepthWeights[0] = d.DepthWeights[1] = 0.5f;
    d.Hilbert.SetSampleRate(fs);
    d.PreviousI = d.PreviousQ = d.FmMean = d.FmSpread = 0;
    d.FmG = static_cast<float>(std::exp(-2 * std::numbers::pi / fs));
    d.FmRest = 1 - d.FmG;
  } else if (reset) {
    d.PreviousI = d.PreviousQ = d.FmMean = d.FmSpread = 0;
  }
  // Points into the device's table without owning it, so it must be fetched again after the table
  // changes.
  d.LoTable = device.DDC2UnitTable.empty() ? nullptr : device.DDC2UnitTable.data();
  const DWORD block = d.Channel->SamplesPerBuffer;
  if (block != d.SamplesPerBlock || !d.Scratch) {
    FreeKernelBlock(d.Scratch);
    d.Scratch = block ? static_cast<float*>(AllocateKernelBlock(sizeof(float) * 2 * block, 16)) : nullptr;
    // Stays 0 when the allocation failed, so the next call tries again and RunDemodulator does
    // nothing until then.
    d.SamplesPerBlock = d.Scratch ? block : 0;
  }
  d.Lock = d.Phase = d.Frequency = 0;
  d.Envelope = {};
  d.PllMean = 0;
  d.LockZ = static_cast<float>(std::exp(-4 * std::numbers::pi / fs));
  d.LockRest = 1 - d.LockZ;
  d.LoIndex = 0;
  d.DelayIndex = 0;
  std::fill(std::begin(d.DelayRing), std::end(d.DelayRing), 0.0f);
  d.Hilbert.Reset();
  if (d.Mode == DEMOD_AMS) {
    // Half a second in samples, 40000 at a rate of 80000, before the loop may narrow its range.
    d.Countdown = static_cast<int>(fs * 500 / 1000);
    d.Narrowed = false;
    d.UpperLimit = d.CaptureRange * 0.5f * 2 * pi / fs;
    d.LowerLimit = -d.UpperLimit;
    d.K1 = 480.0f / fs;
    // A quarter of K1 squared gives the loop critical damping for small errors. At 80000, K1 is
    // 0.006 and K2 is 0.000009.
    d.K2 = d.K1 * d.K1 * 0.25f;
  }
  // Comes after the scratch allocation because it sizes its own buffer from SamplesPerBlock.
  if (d.Mode == DEMOD_DRM) configure_drm(d, fs);
  if (d.Mode == DEMOD_CW) set_cw_step(d);
  d.DrmAudioService = 1;
  d.DrmDataService = 0;
  const DWORD output = d.Mode == DEMOD_DRM ? 48000 : fs;
  // DRM delivers 48000 whatever the DDC2 rate, so the audio resampler is set up again just when
  // the output rate differs.
  if (output != d.OutputRate) {
    d.OutputRate = output;
    ConfigureAudioResampler(*d.Channel);
  }
}

bool SelectDemodulator(TDemodulator& d, DWORD mode) {
  if (mode == d.Mode) return true;
  switch (mode) {
    case DEMOD_CW: d.Routine = DemodulateCw; break;
    case DEMOD_AM: d.Routine = DemodulateAm; break;
    // FM needs no routine, because RunDemodulator has already put the discriminator's output in
    // the scratch.
    case DEMOD_FM: d.Routine = nullptr; break;
    case DEMOD_LSB: d.Routine = DemodulateLsb; break;
    case DEMOD_USB: d.Routine = DemodulateUsb; break;
    case DEMOD_AMS:
      d.Routine = DemodulatePll;
      set_pll_routines(d);
      break;
    case DEMOD_DRM:
      d.Routine = DemodulateDrm;
      d.Bridge.ResetFlag = true;
      break;
    default: return false;
  }
  // The mode must be stored before ConfigureDemodulator, which branches on it. An unknown mode has
  // returned by now with nothing changed.
  d.Mode = mode;
  d.Fm = mode == DEMOD_FM;
  ConfigureDemodulator(d, false);
  return true;
}

void RunDemodulator(TDemodulator& d, float* block, int count) {
  if (!d.Scratch || static_cast<DWORD>(count) > d.SamplesPerBlock) return;
  float pi_ = d.PreviousI, pq = d.PreviousQ;
  for (int k = 0; k < count; ++k) {
    const float re = block[2 * k], im = block[2 * k + 1];
    // The angle between this sample and the last, divided by pi, so that 1 stands for half the
    // rate: 0.125 at 80000 is 5000 Hz. The last sample is kept for the next block, which leaves no
    // jump at the border.
    d.Scratch[k] = std::atan2(im * pi_ - re * pq, re * pi_ + im * pq) / pi;
    pi_ = re;
    pq = im;
  }
  d.PreviousI = pi_;
  d.PreviousQ = pq;
  FmStatsKernel(d.Scratch, count, d.FmG, d.FmMean, d.FmSpread);
  if (d.Fm)
    hand_to_audio(d, d.Scratch, count);
  else if (d.Routine)
    d.Routine(d, block, count);
}

// Opens the loop to the full capture range and restarts the half-second wait, but leaves the
// filters and averages alone.
void ResetPll(TDemodulator& d) {
  if (d.Mode != DEMOD_AMS || d.Rate == 0) return;
  d.Narrowed = false;
  d.UpperLimit = d.CaptureRange * 0.5f * 2 * pi / d.Rate;
  d.LowerLimit = -d.UpperLimit;
  d.Lock = d.Phase = d.Frequency = 0;
  d.Countdown = static_cast<int>(d.Rate * 500 / 1000);
}

void SetPllSubtype(TDemodulator& d, DWORD subtype) {
  if (subtype == d.Subtype) return;
  d.Subtype = subtype;
  // In other modes the subtype is just stored, and SelectDemodulator applies it on the change to
  // AMS.
  if (d.Mode != DEMOD_AMS) return;
  set_pll_routines(d);
  d.Envelope.mean = d.PllMean = 0;
  // The filter and the delay ring are cleared together, so that I' and Q' start again in step.
  d.Hilbert.Reset();
  d.DelayIndex = 0;
  std::fill(std::begin(d.DelayRing), std::end(d.DelayRing), 0.0f);
}

void SetBfoOffset(TDemodulator& d, int bfo) {
  if (bfo == d.Bfo) return;
  d.Bfo = bfo;
  if (d.Mode == DEMOD_CW) set_cw_step(d);
}

void TDevice::ResetChannelPlls() {
  for (TDDC2Channel& c : Channels) {
    std::lock_guard lock(c.ParameterLock);
    ResetPll(c.Demodulator);
  }
}

BOOL TDevice::SetDemodulatorMode(DWORD channel, DWORD mode) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3) return result_of(ERROR_INVALID_PARAMETER);
  TDDC2Channel& c = Channels[channel];
  TDemodulator& d = c.Demodulator;
  const DWORD old = d.Mode;
  if (mode == old) return result_of(ERROR_SUCCESS);
  // The bridge starts before the lock is taken, so the old mode keeps running meanwhile, and a
  // failed start leaves it in place.
  if (mode == DEMOD_DRM && d.Bridge.Stopped)
    if (DWORD error = StartDrmBridge(d)) return result_of(error);
  {
    std::lock_guard lock(c.ParameterLock);
    if (!SelectDemodulator(d, mode)) return result_of(ERROR_INVALID_PARAMETER);
    if (mode == DEMOD_DRM) d.Bridge.Stopped = false;
  }
  // The middle of the passband depends on the mode, so the mixers follow the change. The old
  // bridge stops last, when the DRM routine is no longer selected.
  UpdateChannelMixers(c);
  if (old == DEMOD_DRM) StopDrmBridge(d);
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetDemodulatorMode(DWORD channel, DWORD* mode) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3 || !mode) return result_of(ERROR_INVALID_PARAMETER);
  *mode = Channels[channel].Demodulator.Mode;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::SetDemodulatorParam(DWORD channel, DWORD code, void* buffer, DWORD size) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3 || !buffer) return result_of(ERROR_INVALID_PARAMETER);
  TDemodulator& d = Channels[channel].Demodulator;
  std::lock_guard lock(Channels[channel].ParameterLock);
  // The ranges can be read with GetDemodulatorParam but not set.
  if (code == DEMOD_PARAM_PLL_RANGES) return result_of(ERROR_NOT_SUPPORTED);
  if (size != 4) return result_of(ERROR_INVALID_PARAMETER);
  uint32_t value;
  memcpy(&value, buffer, 4);
  switch (code) {
    case DEMOD_PARAM_PLL_SIDEBAND:
      if (value < 1 || value > 3) return result_of(ERROR_INVALID_PARAMETER);
      SetPllSubtype(d, value);
      break;
    case DEMOD_PARAM_BFO: SetBfoOffset(d, static_cast<int32_t>(value)); break;
    case DEMOD_PARAM_DRM_AUDIO_SERVICE:
    case DEMOD_PARAM_DRM_DATA_SERVICE:
      if (value > 4) return result_of(ERROR_INVALID_PARAMETER);
      (code == DEMOD_PARAM_DRM_AUDIO_SERVICE ? d.DrmAudioService : d.DrmDataService) = value;
      break;
    default: return result_of(ERROR_INVALID_PARAMETER);
  }
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetDemodulatorParam(DWORD channel, DWORD code, void* buffer, DWORD size) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3 || !buffer) return result_of(ERROR_INVALID_PARAMETER);
  const TDemodulator& d = Channels[channel].Demodulator;
  uint32_t value;
  switch (code) {
    case DEMOD_PARAM_PLL_RANGES: {
      if (size != 8) return result_of(ERROR_INVALID_PARAMETER);
      uint32_t ranges[2] = {d.CaptureRange, d.NarrowRange};
      memcpy(buffer, ranges, 8);
      return result_of(ERROR_SUCCESS);
    }
    case DEMOD_PARAM_PLL_SIDEBAND: value = d.Subtype; break;
    case DEMOD_PARAM_BFO: value = static_cast<uint32_t>(d.Bfo); break;
    case DEMOD_PARAM_DRM_AUDIO_SERVICE: value = d.DrmAudioService; break;
    case DEMOD_PARAM_DRM_DATA_SERVICE: value = d.DrmDataService; break;
    default: return result_of(ERROR_INVALID_PARAMETER);
  }
  if (size != 4) return result_of(ERROR_INVALID_PARAMETER);
  memcpy(buffer, &value, 4);
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetDemodulatorState(DWORD channel, DWORD code, void* buffer, DWORD size) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3 || !buffer) return result_of(ERROR_INVALID_PARAMETER);
  TDDC2Channel& c = Channels[channel];
  const TDemodulator& d = c.Demodulator;
  if (code == DEMOD_STATE_DRM) {
    if (size != drm_state_record_size) return result_of(ERROR_INVALID_PARAMETER);
    DrmStatus status;
    {
      // The status is copied under the lock and converted after it is released, which keeps the
      // processing thread's wait short.
      std::lock_guard lock(c.ParameterLock);
      status = d.Bridge.KeptStatus;
    }
    ConvertDrmStatus(status, static_cast<uint8_t*>(buffer));
    return result_of(ERROR_SUCCESS);
  }
  std::lock_guard lock(c.ParameterLock);
  const double fs = d.Rate;
  // Copies the value out only if the caller's size matches exactly, since the results are 4 or 8
  // bytes depending on the code.
  auto put = [&](auto value, DWORD expected) {
    if (size != expected) return result_of(ERROR_INVALID_PARAMETER);
    memcpy(buffer, &value, sizeof value);
    return result_of(ERROR_SUCCESS);
  };
  switch (code) {
    case DEMOD_STATE_PLL_LOCKED: return put(uint32_t{d.Mode == DEMOD_AMS && d.Lock >= 0.7f}, 4);
    case DEMOD_STATE_PLL_OFFSET:
      return put(d.Mode == DEMOD_AMS ? d.Frequency * fs / (2 * std::numbers::pi) : 0.0, 8);
    case DEMOD_STATE_DEPTH:
      return put(d.Mode == DEMOD_AM || d.Mode == DEMOD_AMS ? d.Envelope.depth * 100.0 : 0.0, 8);
    // The mean is in units of half the rate: 0.125 at 80000 gives -5000 Hz. The spread below is
    // peak to peak, so the deviation takes another half, and 0.125 gives 2500 Hz.
    case DEMOD_STATE_TUNING_OFFSET: return put(static_cast<int32_t>(-(d.FmMean * fs * 0.5)), 4);
    case DEMOD_STATE_FM_DEVIATION: return put(static_cast<int32_t>(d.FmSpread * fs * 0.25), 4);
    default: return result_of(ERROR_INVALID_PARAMETER);
  }
}
