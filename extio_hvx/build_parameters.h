// The constants that set the six rate builds of the HVX-R4 plug-in apart.
// One source is built once per row; the 6144 kHz build is the later
// revision (16-bit wire samples and its own stop, close and upload steps).
#pragma once

#include <cstdint>

namespace hvx {

struct ExtioBuildParameters {
  const char* file_name;     // the deliverable, without ".dll" or ".so"
  int32_t output_rate;       // Hz, what GetHWSR reports
  int32_t read_slots;        // N reads kept queued
  int32_t slot_bytes;        // one transfer: one block of 12288 samples
  int32_t wire_sample_bits;  // 32: I, Q int32 LE; 16: I, Q int16 LE
  float gain_offset_db;      // G, a single-precision constant
  const char* rate_text;     // kHz in the description
  const char* bandwidth_text;
  const char* filter_name;
  bool later_revision;
};

inline constexpr ExtioBuildParameters extio_build_parameters[] = {
    {"ExtIO_ONYR_HVXR4_192k_V2_00", 192000, 4, 0x18000, 32, 0.0f, "192", "153.6", "FIR-equi-1.0", false},
    {"ExtIO_ONYR_HVXR4_384k_V2_00", 384000, 8, 0x18000, 32, 5.9f, "384", "307.2", "FIR-equi-1.0", false},
    {"ExtIO_ONYR_HVXR4_768k_V2_00", 768000, 16, 0x18000, 32, 6.6f, "768", "614.4", "FIR-equi-1.0", false},
    {"ExtIO_ONYR_HVXR4_1536k_V2_00", 1536000, 32, 0x18000, 32, 5.6f, "1536", "1228.8", "FIR-equi-1.0", false},
    {"ExtIO_ONYR_HVXR4_3072k_V2_00", 3072000, 64, 0x18000, 32, 5.4f, "3072", "2457.6", "FIR-equi-1.0", false},
    {"ExtIO_ONYR_HVXR4_6144k_V2_00", 6144000, 64, 0xC000, 16, -0.8f, "6144", "4915.2", "FIR-equi-1.1", true},
};

constexpr int32_t BLOCK_SAMPLES = 12288;
constexpr int32_t FPGA_IMAGE_BYTES = 3318 * 64 + 40;

// Chosen by the build (build_selection.cpp).
extern const ExtioBuildParameters& this_build;
extern const unsigned char fpga_image[FPGA_IMAGE_BYTES];

}  // namespace hvx
