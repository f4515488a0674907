// The wideband chain's work done plainly with FFTW (single precision,
// FFTW_MEASURE): each transform converts and windows the input samples,
// transforms every RF channel, multiplies the bins of the passband by the
// filter table and adds their power into the row being summed; every
// `row_transforms` transforms the running sum of the last `rows` rows
// takes the new row in and the oldest out. The peer of the benchmarks.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "wideband/fft1_corr_tables.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

class FftwChain {
 public:
  // Sized as the chain that the program set up: its fft1 size, RF channels,
  // sample width, passband and filter table, the sin^2 window.
  FftwChain(int32_t channels, bool dword, int32_t row_transforms, int32_t rows)
      : size_(fft1_size),
        channels_(channels),
        dword_(dword),
        first_(fft1_first_bin),
        last_(fft1_last_bin),
        row_transforms_(row_transforms),
        rows_(rows),
        window_(size_),
        filter_(reinterpret_cast<const std::complex<float>*>(fft1_filter_corr),
                reinterpret_cast<const std::complex<float>*>(fft1_filter_corr) + floats_per_bin / 2 * size_),
        power_(static_cast<size_t>(rows + 1) * size_),
        sum_(size_) {
    make_window(WINDOW_FULL, size_, 2, window_.data());
    data_ = fftwf_alloc_complex(static_cast<size_t>(size_) * channels_);
    plan_ = fftwf_plan_many_dft(1, &size_, channels_, data_, nullptr, 1, size_, data_, nullptr, 1, size_,
                                FFTW_FORWARD, FFTW_MEASURE);
  }
  ~FftwChain() {
    fftwf_destroy_plan(plan_);
    fftwf_free(data_);
  }
  FftwChain(const FftwChain&) = delete;
  FftwChain& operator=(const FftwChain&) = delete;

  // The transforms of `frames` input frames from the timf1 ring, from
  // where the last call stopped.
  void run(int64_t frames) {
    for (int64_t f = 0; f < frames; f += fft1_new_points) transform();
  }

  // The spectrum of the last transform, channel 0.
  const fftwf_complex* spectrum() const { return data_; }
  int32_t size() const { return size_; }

 private:
  template <typename S>
  void convert() {
    const S* v = reinterpret_cast<const S*>(timf1_buf);
    const int32_t mask = timf1_mask / static_cast<int32_t>(sizeof(S));
    const int32_t per_frame = 2 * channels_;
    for (int32_t ch = 0; ch < channels_; ch++) {
      std::complex<float>* x = reinterpret_cast<std::complex<float>*>(data_) + static_cast<size_t>(ch) * size_;
      for (int32_t i = 0; i < size_; i++) {
        const int32_t at = (read_ + i * per_frame + 2 * ch) & mask;
        x[i] = window_[i] * std::complex<float>(static_cast<float>(v[at]), static_cast<float>(v[at + 1]));
      }
    }
    read_ = (read_ + fft1_new_points * per_frame) & mask;
  }

  void transform() {
    if (dword_) {
      convert<int32_t>();
    } else {
      convert<int16_t>();
    }
    fftwf_execute(plan_);
    float* row = power_.data() + static_cast<size_t>(row_) * size_;
    const bool first_of_row = count_ == 0;
    const int32_t stride = floats_per_bin / 2;
    for (int32_t ch = 0; ch < channels_; ch++) {
      std::complex<float>* x = reinterpret_cast<std::complex<float>*>(data_) + static_cast<size_t>(ch) * size_;
      for (int32_t k = first_; k <= last_; k++) {
        x[k] *= filter_[static_cast<size_t>(k) * stride + ch];
        const float p = std::norm(x[k]);
        row[k] = first_of_row && ch == 0 ? p : row[k] + p;
      }
    }
    if (++count_ < row_transforms_) return;
    count_ = 0;
    const int32_t oldest = (row_ + 1) % (rows_ + 1);
    const float* old_row = power_.data() + static_cast<size_t>(oldest) * size_;
    for (int32_t k = first_; k <= last_; k++) sum_[k] = std::max(sum_[k] + row[k] - old_row[k], 0.0f);
    row_ = oldest;
  }

  int32_t size_;
  const int32_t channels_;
  const bool dword_;
  const int32_t first_, last_, row_transforms_, rows_;
  std::vector<float> window_;
  std::vector<std::complex<float>> filter_;
  std::vector<float> power_;
  std::vector<float> sum_;
  fftwf_complex* data_;
  fftwf_plan plan_;
  int32_t read_ = 0, row_ = 0, count_ = 0;
};
