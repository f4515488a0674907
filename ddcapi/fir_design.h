// Design of symmetric FIR filters in double precision: the base of the
// time-domain filters and the design steps the tunable filters share.
#pragma once

#include <cstdint>

enum FirFilterType : uint32_t {
  FIR_PASS = 0,
  FIR_LOWPASS = 1,
  FIR_HIGHPASS = 2,
  FIR_BANDPASS = 3,
  FIR_BANDSTOP = 4,
  FIR_HILBERT = 5,
  FIR_MOVING_AVERAGE = 6,
  FIR_CUSTOM_RESPONSE = 7,
};

enum FirWindowType : uint32_t {
  FIR_WINDOW_RECTANGULAR = 0,
  FIR_WINDOW_TRIANGULAR = 1,
  FIR_WINDOW_SINE = 2,
  FIR_WINDOW_HAMMING = 3,
  FIR_WINDOW_BLACKMAN = 4,
  FIR_WINDOW_HANN = 5,
  FIR_WINDOW_LANCZOS = 6,
  FIR_WINDOW_GAUSSIAN = 7,
  FIR_WINDOW_BARTLETT_HANN = 8,
  FIR_WINDOW_NUTTALL = 9,
  FIR_WINDOW_BLACKMAN_HARRIS = 10,
  FIR_WINDOW_BLACKMAN_NUTTALL = 11,
  FIR_WINDOW_FLAT_TOP = 12,
};

constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorInvalidParameter = 87;

// Blackman alpha and Gaussian sigma of the tunable filters.
extern const double window_parameters[2];

// The centre-outward half of a window of `length` points: (length + 1) / 2
// values, out[0] the centre. Returns their count, 0 for length 0 or an
// unknown type.
uint32_t MakeWindow(uint32_t type, uint32_t length, const double* parameters, double* out);

// n coefficients of a window-method design (type, band edges in Hz, the
// rate the filter runs at, gain, window half); c[n - 1] is 0. A filter
// without a rate gets the pure delay.
void DesignWindowedTaps(uint32_t type, double low, double high, double rate, double gain, const double* window,
                        uint32_t n, double* c);
// table[k] = cos(2 pi k / (n - 1)), k = 0 .. n - 1.
void BuildCosineTable(double* table, uint32_t n);
// n coefficients by frequency sampling from n/2 response samples.
void DesignFromResponseTaps(const double* response, const double* cosine_table, const double* window, double gain,
                            uint32_t n, double* c);

class TFIRBase {
 public:
  TFIRBase();
  TFIRBase(const TFIRBase&) = delete;
  TFIRBase& operator=(const TFIRBase&) = delete;
  // Takes the n designed coefficients into the derived filter's layout;
  // reset restarts its delay line.
  virtual void SetCoefficients(const double* coefficients, bool reset) = 0;
  virtual ~TFIRBase();
  virtual bool Init();

  void Design(bool reset);
  bool ComputeRateRatio(uint32_t up, uint32_t down);
  int SetInputRate(double hz);
  void SetLowCutoff(double hz);
  void SetHighCutoff(double hz);
  void SetFilterType(uint32_t type);
  bool SetTapCount(uint32_t taps);
  void SetWindowType(uint32_t type);

  uint32_t filter_type = FIR_BANDPASS;
  uint32_t tap_count = 128;
  double design_gain = 1.0;
  double input_rate = 32000.0;
  double output_rate = 32000.0;
  double design_rate = 32000.0;
  double low_cutoff = 300.0;
  double high_cutoff = 5000.0;
  uint32_t interpolation = 1;  // L
  uint32_t decimation = 1;     // M
  uint32_t polyphase_position = 0;
  double nyquist_limit = 16000.0;
  uint32_t window_type = FIR_WINDOW_BLACKMAN_HARRIS;
  uint32_t last_error = 0;
  double window_params[2] = {0.16, 0.4};
  double* coefficients = nullptr;
  double* response_samples = nullptr;
  double* custom_response = nullptr;
  double* cosine_table = nullptr;
  double* window_half = nullptr;
  bool cosine_table_valid = false;
  // The last Init of the whole filter (this part and the derived one)
  // succeeded: the tables and blocks exist.
  bool buffers_ready = false;

 private:
  void UpdateRates();
  void DesignWindowed();
  void DesignFromResponse();
};
