// I/Q balance calibration: thread C_IQ measures the image of a signal
// generator tuned across the band, segment by segment; key U turns the
// measurements into an increment of `fft1_iq_corr`.
#pragma once

#include <cstdint>

// Measurements a segment needs to be complete.
constexpr int32_t IQ_MEASUREMENTS = 15;
// Room for the largest segment count and its top entry.
constexpr int32_t IQ_SEGMENT_ENTRIES = 257;

void run_iq_calibration_thread();

// Key U: the measurements turned into an increment of the I/Q correction.
void calibrate_iq_from_spur();
// Key S: the correction in force, in segment form, to the I/Q file (after
// asking when it was cleared; nothing new: a screen says so).
void save_iq_corr();
// 1: the segment statuses are cleared at the next set-up of the screen.
extern int32_t iq_clear_segments_flag;

// Measurements per segment (15 = complete), and the measurements, laid out
// as [slot][segment][RF channel]: the signal's bin, the image / signal
// amplitude ratio and the sum of the two phases. In the calibration block.
extern int32_t* iq_segment_status;
extern int32_t* iq_meas_bin;
extern float* iq_meas_ampl;
extern float* iq_meas_phase;
// Per bin and RF channel two floats: power and phase of the newest
// transform while measuring, the complex increment during an update.
extern float* iq_bin_data;
// The largest power of two not above the screen width.
extern int32_t iq_display_columns;

// One measurement of the generator in a transform (per bin and channel two
// floats: power, phase) whose strongest bin is `peak`; false when there is
// no power or the signal drifts.
struct IqMeasurement {
  float centre;
  float ratio;
  float phase;
};
bool measure_iq_image(const float* bins, int32_t channel, int32_t peak, IqMeasurement& m);
// Files the measurements of the RF channels in the generator's segment,
// unless the channels see it in different segments or the segment is
// complete.
void file_iq_measurement(const IqMeasurement* m);
// The segment count within its limits: 8 .. 256 and at most `fft1_size`/4.
int32_t limited_iq_segments(int32_t segments);

// The per-bin complex values (`floats_per_bin` floats per bin) in the
// compact segment form, `iq_corr_segment_data`.
void iq_corr_segments_to_time(const float* values);
// The segment form that the I/Q file keeps of a per-bin table: the plain
// conversion, then fitted so that the bins where the correction is used,
// spread back from it, follow the table.
void iq_corr_to_stored_form(const float* values);
