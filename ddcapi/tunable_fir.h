// The filters a user tunes at run time (audio filter, notch): a
// direct-form convolution whose design is redone between blocks after a
// setter has marked it out of date.
#pragma once

#include <cstdint>

#include "ddcapi/cpu_features.h"
#include "ddcapi/fir_design.h"

class TFFIR_F32_Base {
 public:
  TFFIR_F32_Base() = default;
  TFFIR_F32_Base(const TFFIR_F32_Base&) = delete;
  TFFIR_F32_Base& operator=(const TFFIR_F32_Base&) = delete;
  virtual void Reset() = 0;
  virtual ~TFFIR_F32_Base();
  virtual void SetCoefficients(const double* design) = 0;
  virtual bool Init() = 0;

  bool SetLength(unsigned length);
  void SetSampleRate(double rate);
  void SetLowFrequency(double hz);
  void SetHighFrequency(double hz);
  void SetDeemphasis(double db_per_octave);
  void SetFilterType(int type);
  void SetWindowType(int type);
  void Design();
  // The owner's step before each block: brings window and design up to date.
  void RedesignIfOutOfDate();

  double sample_rate = 0;
  double low_frequency = 0;
  double high_frequency = 0;
  double deemphasis = 0;
  int window_type = FIR_WINDOW_BLACKMAN_NUTTALL;
  int filter_type = FIR_PASS;
  unsigned length = 0;
  double gain = 1.0;
  int position = 0;
  void* block = nullptr;
  float* coefficients = nullptr;
  double* design = nullptr;
  double* window = nullptr;
  double* response = nullptr;
  double* custom_response = nullptr;
  double* cosine_table = nullptr;
  bool design_out_of_date = true;
  bool cosine_table_out_of_date = true;
  bool window_out_of_date = true;

 protected:
  // Allocates the block for `width` floats per sample and points the
  // arrays into it; returns the history, null when memory runs out.
  float* AllocateBlock(int width);

 private:
  void DesignSloped();
  void DesignFromResponse();
};

class TFFIR_F32 : public TFFIR_F32_Base {
 public:
  TFFIR_F32() = default;
  void Reset() override;
  void SetCoefficients(const double* design) override;
  bool Init() override;

  float* history = nullptr;
  const int width = 1;  // floats per sample

 protected:
  explicit TFFIR_F32(int floats_per_sample) : width(floats_per_sample) {}
};

class TFFIR_F32_2CH : public TFFIR_F32 {
 public:
  TFFIR_F32_2CH() : TFFIR_F32(2) {}
};

// (filter, output, input, count); output may be input.
using FfirF32Fn = void (*)(TFFIR_F32* filter, float* output, const float* input, int count);
using FfirF32x2Fn = void (*)(TFFIR_F32_2CH* filter, float* output, const float* input, int count);

struct TunableFirKernels {
  FfirF32Fn f32;
  FfirF32x2Fn f32x2;
};

extern const KernelClass<TunableFirKernels> tunable_fir_kernel_classes[2];
extern FfirF32Fn FfirF32Kernel;
extern FfirF32x2Fn FfirF32x2Kernel;

void SelectTunableFirKernels(CpuFeatureFlags flags);
