// Compiled once per rate build with HVXR4_RATE_KHZ set to the row's rate.
#include "extio_hvx/build_parameters.h"

#define HVXR4_TEXT(x) HVXR4_TEXT_OF(x)
#define HVXR4_TEXT_OF(x) #x

namespace hvx {

namespace {
constexpr const ExtioBuildParameters& build_row(int32_t rate) {
  for (const ExtioBuildParameters& row : extio_build_parameters)
    if (row.output_rate == rate) return row;
  throw "no such rate build";
}
}  // namespace

const ExtioBuildParameters& this_build = build_row(HVXR4_RATE_KHZ * 1000);

// A stand-in for the build's configuration image: the image's opening
// bytes, the output rate in ASCII and zeros. The receiver takes the rate
// from it; the plug-in sends it without looking into it.
const unsigned char fpga_image[FPGA_IMAGE_BYTES] = "\xFF\xFF\xFF\xFF\x55\x99\xAA\x66" HVXR4_TEXT(HVXR4_RATE_KHZ) "000";

}  // namespace hvx
