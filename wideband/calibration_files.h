// The calibration files dsp_<mode>_corr (filter correction) and
// dsp_<mode>_iqcorr (I/Q balance): their blocks, readers and writers. Raw
// recordings carry the same blocks after their header.
#pragma once

#include <cstdint>
#include <cstdio>

// Opens and closes (identically) every filter-correction block.
struct FilterCorrHeader {
  int32_t size_log2;
  int32_t points;
  int32_t mode;
  int32_t input_flags;
  int32_t fft1_version;
  int32_t sample_rate;
  int32_t rf_channels;
  int32_t reduced_points;  // 0: frequency form; m > 0: m-point time form
  int32_t reserved8;
  int32_t reserved9;
};
static_assert(sizeof(FilterCorrHeader) == 40);

// Opens and closes (identically) every I/Q-correction block.
struct IqCorrHeader {
  int32_t segments;
  int32_t iq_flag;
  int32_t sample_rate;
  int32_t rf_channels;
  int32_t magic;
  int32_t reserved5;
  int32_t reserved6;
  int32_t reserved7;
  int32_t reserved8;
  int32_t reserved9;
};
static_assert(sizeof(IqCorrHeader) == 40);

constexpr int32_t IQCORR_MAGIC = 0x3b5f0001;
// The largest stored filter block the installation can transform.
constexpr int32_t FILTER_CORR_MAX_POINTS = 65536;

// Points and log2 of the filter correction last read (0 when none).
extern int32_t filter_corr_file_points;
extern int32_t filter_corr_file_n;
// The segments of the I/Q correction, valid until the per-bin table is built.
extern int32_t iq_corr_segments;
extern float* iq_corr_segment_data;
// The spectrum direction the filter tables are stored for.
extern int32_t corr_orientation;

// Copies the mode's parameter-file name and "_"; returns the length.
int32_t copy_mode_parfile_stem(char* buffer);
// Writes "corr" at `position` and "dsp" over the first three characters.
void append_corr_suffix(char* buffer, int32_t position);
// Buffers of at least 18 characters.
void make_filtercorr_filename(char* buffer);
void make_iqcorr_filename(char* buffer);

// 0: the installed correction at fft1 size; > 0: the reduced time form of
// that many points; < 0: the calibration result of `cal_size` points.
void save_filter_corr(int32_t count);
// `fft1_filter_corr` normalised per RF channel into `destination`
// (`fft1_size` x `floats_per_bin` floats; may be the table itself).
void normalise_filter_corr(float* destination);
void load_filter_corr();
void load_iq_corr();
// Writes `iq_corr_segment_data` (`iq_corr_segments` segments) to the I/Q
// file; fatal errors 1225 (a value out of range), 1087, 1116.
void write_iq_corr_file();

// The header checks against the current input, and the sizes against what
// the installation can handle and the data bytes that follow the header
// (`available`, -1 when unknown); true when the block may be read.
bool filter_header_usable(const FilterCorrHeader& header, int64_t available);
bool iq_header_usable(const IqCorrHeader& header);
