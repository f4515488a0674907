// What the real and the I/Q time-domain filters share: the block with the
// circular history and the coefficient bank in the kernels' layout, the
// seven per-object kernel pointers and the three forms (single-rate,
// decimating, polyphase) the kernels run.
#pragma once

#include <cstdint>
#include <cstring>

#include "ddcapi/fir_design.h"
#include "ddcapi/kernel_memory.h"

enum FirForm { FIR_FORM_SINGLE_RATE = 0, FIR_FORM_POLYPHASE = 1, FIR_FORM_DECIMATING = 2, FIR_FORM_COUNT = 3 };

// Each called as (filter, output, input, count of input samples) and
// returning the number of output samples written.
template <class Filter>
struct FirOperations {
  int (*FilterS16ToS16)(Filter*, int16_t*, const int16_t*, int);
  int (*FilterS16ToF32)(Filter*, float*, const int16_t*, int);
  int (*FilterS32ToS32)(Filter*, int32_t*, const int32_t*, int);
  int (*FilterS32ToF32)(Filter*, float*, const int32_t*, int);
  int (*FilterF32ToF32)(Filter*, float*, const float*, int);
  int (*FilterF32ToS16)(Filter*, int16_t*, const float*, int);
  int (*FilterF32ToS32)(Filter*, int32_t*, const float*, int);
};

// A family's slots: the seven operations in each of the three forms.
template <class Filter>
struct FirKernelTable {
  FirOperations<Filter> form[FIR_FORM_COUNT];
};

// Width: floats per sample (1 real, 2 for an I/Q pair).
template <int Width, class Filter>
class FirBank : public TFIRBase, public FirOperations<Filter> {
 public:
  static constexpr int kWidth = Width;
  // A polyphase row with taps ≡ 2 mod 4 per phase lets the last 4-wide
  // pass of the last row read one sample past the bank: it reads these.
  static constexpr size_t kGuardBytes = 16;

  float* bank = nullptr;
  float* history = nullptr;
  int position = 0;
  int taps_per_phase = 0;  // P
  int inner_start = 0;     // K - 4, K = P rounded up to a multiple of 4
  int row_stride = 0;      // d, in samples
  int last_row = 0;        // rows are counted by index: a pointer past the
  int current_row = 0;     // bank would not be a valid pointer
  void* block = nullptr;

  FirBank(const FirBank&) = delete;
  FirBank& operator=(const FirBank&) = delete;
  ~FirBank() override { FreeKernelBlock(block); }

  bool polyphase() const { return interpolation >= 2; }
  // Samples in the history's cycle (n, or P in polyphase mode), and the
  // history's length (n, or K).
  int cycle() const { return polyphase() ? taps_per_phase : static_cast<int>(tap_count); }
  int history_length() const { return polyphase() ? inner_start + 4 : static_cast<int>(tap_count); }

  bool Init() override {
    FreeKernelBlock(block);
    block = nullptr;
    bank = history = nullptr;
    // The layout and the phases come first: a filter whose allocation fails
    // still emits its outputs (zeros) at the right places.
    const size_t n = tap_count;
    size_t bank_samples = 2 * n;
    if (polyphase()) {
      const size_t per_phase = n / interpolation;
      taps_per_phase = static_cast<int>(per_phase + 1);
      inner_start = ((taps_per_phase + 3) & ~3) - 4;
      row_stride = static_cast<int>((2 * per_phase + 5) & ~size_t{3});
      bank_samples = size_t{interpolation} * row_stride;
      current_row = 0;
      last_row = static_cast<int>(interpolation) - 1;
    }
    position = cycle() - 1;
    if (!TFIRBase::Init()) return false;
    const size_t history_samples = static_cast<size_t>(history_length());
    block = AllocateKernelBlock((history_samples + bank_samples) * Width * sizeof(float) + kGuardBytes, 16);
    if (block == nullptr) {
      buffers_ready = false;
      last_error = kErrorNotEnoughMemory;
      return false;
    }
    history = static_cast<float*>(block);
    bank = history + history_samples * Width;
    return true;
  }

  void SetCoefficients(const double* c, bool reset) override {
    if (block == nullptr) return;
    const uint32_t n = tap_count;
    if (!polyphase()) {
      for (uint32_t i = 0; i < n; i++) {
        float v = i == n - 1 ? 0.0f : static_cast<float>(c[i]);
        for (int ch = 0; ch < Width; ch++) bank[i * Width + ch] = bank[(n + i) * Width + ch] = v;
      }
    } else {
      const int p = taps_per_phase;
      for (uint32_t phase = 0; phase < interpolation; phase++) {
        float* row = bank + size_t{phase} * row_stride * Width;
        std::memset(row, 0, sizeof(float) * row_stride * Width);
        for (uint32_t k = 0; phase + k * interpolation < n; k++) {
          float v = static_cast<float>(c[phase + k * interpolation]);
          for (int ch = 0; ch < Width; ch++) row[(p - 1 - k) * Width + ch] = v;
        }
        std::memcpy(row + p * Width, row, sizeof(float) * p * Width);
      }
    }
    if (reset) {
      position = cycle() - 1;
      if (polyphase()) {
        current_row = 0;
        last_row = static_cast<int>(interpolation) - 1;
      }
    }
  }

  bool SetResampling(unsigned up, unsigned down) {
    bool ok = ComputeRateRatio(up, down);
    ChooseForm();
    return ok;
  }

 protected:
  explicit FirBank(const FirKernelTable<Filter>& family) : family_(family) {}

  // Takes the seven kernels of the current form from the family's slots.
  void ChooseForm() {
    int form = polyphase() ? FIR_FORM_POLYPHASE : decimation < 2 ? FIR_FORM_SINGLE_RATE : FIR_FORM_DECIMATING;
    static_cast<FirOperations<Filter>&>(*this) = family_.form[form];
  }

 private:
  const FirKernelTable<Filter>& family_;
};
