// The implementation table, the version lists and their limits, the check
// of the versions in a mode parameter file, and the processor test.
#include "wideband/fft_implementations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// The values select a list of fft1 versions, and the odd ones are the two-channel modes, which
// check() below turns into a channel count of 2.
constexpr int32_t REAL_1CH = 0, REAL_2CH = 1, IQ_1CH = 2, IQ_2CH = 3;

TEST(FftImplementations, TableAndLookups) {
  int32_t per_call[FFT_IMPLEMENTATION_COUNT];
  for (int32_t i = 0; i < FFT_IMPLEMENTATION_COUNT; i++) {
    // The real value raises the factor, so real 1 with side_by_side 2 gives 4, and real 0 with
    // side_by_side 1 gives 1. The loop fills the whole table, though only the first 8 products are
    // compared.
    per_call[i] = (fft_implementations[i].real + 1) * fft_implementations[i].side_by_side;
  }
  EXPECT_EQ(std::vector<int32_t>(per_call, per_call + 8),
            (std::vector<int32_t>{2, 2, 1, 4, 4, 2, 1, 1}));
  EXPECT_STREQ(fft_implementations[11].name, "Twin Radix 4 DIT SIMD");
  EXPECT_EQ(fft_implementations[2].max_log2, 14);
  EXPECT_EQ(fft_implementations[19].gpu, 2);

  // A version number has a meaning only together with its mode: version 5 is row 11 in IQ_2CH but
  // the OpenCL choice in IQ_1CH.
  EXPECT_EQ(fft1_implementation_of(IQ_1CH, 0), 7);
  EXPECT_EQ(fft1_implementation_of(IQ_1CH, 6), 19);
  EXPECT_EQ(fft1_implementation_of(IQ_2CH, 5), 11);
  EXPECT_EQ(fft1_implementation_of(REAL_2CH, 3), 4);
  // The end mark, past it, outside the row or the lists: no implementation.
  for (auto [mode, version] : {std::pair{IQ_1CH, 7},
                               {IQ_1CH, 8},
                               {REAL_1CH, 4},
                               {REAL_1CH, 6},
                               {IQ_2CH, -1},
                               {4, 0},
                               {-1, 0}}) {
    EXPECT_EQ(fft1_implementation_of(mode, version), -1) << mode << " " << version;
  }
  // The backward and second FFT lists are picked by the number of channels, 1 or 2, not by the
  // mode. A channel count of 3 gives -1, just as an unlisted version does.
  EXPECT_EQ(back_fft1_implementation_of(1, 1), 12);
  EXPECT_EQ(back_fft1_implementation_of(2, 0), 13);
  EXPECT_EQ(back_fft1_implementation_of(1, 2), -1);
  EXPECT_EQ(back_fft1_implementation_of(3, 0), -1);
  EXPECT_EQ(fft2_implementation_of(1, 2), 17);
  EXPECT_EQ(fft2_implementation_of(2, 1), 16);
  EXPECT_EQ(fft2_implementation_of(2, 3), -1);
}

TEST(FftImplementations, LargestVersionsByProcessor) {
  struct Case {
    int32_t mode, mmx, simd, largest;
  };
  // The limit is only an upper bound, not a promise that every lower version runs. IQ_1CH keeps 6
  // without SSE although its version 4 needs SSE, so check_fft_versions still has to look at the
  // chosen row. In IQ_2CH the SSE row is the last one, version 5, so there the limit itself drops
  // to 4.
  for (Case c : {Case{IQ_1CH, 1, 0, 6},
                 {IQ_1CH, 1, 1, 6},
                 {IQ_2CH, 1, 0, 4},
                 {IQ_2CH, 1, 1, 5},
                 {REAL_1CH, 1, 1, 3},
                 {REAL_1CH, 1, 0, 2},
                 {REAL_2CH, 1, 1, 3},
                 {REAL_2CH, 0, 0, 2},
                 {IQ_2CH, 0, 0, 4}}) {
    EXPECT_EQ(largest_fft1_version(c.mode, c.mmx, c.simd), c.largest)
        << c.mode << " mmx " << c.mmx << " sse " << c.simd;
  }
  // Here the second argument is the MMX flag alone. Without it the highest version of each list
  // drops out, which leaves one backward version and two second FFT versions for either channel
  // count.
  for (int32_t rf : {1, 2}) {
    EXPECT_EQ(largest_back_fft1_version(rf, 0), 0);
    EXPECT_EQ(largest_back_fft1_version(rf, 1), 1);
    EXPECT_EQ(largest_fft2_version(rf, 0), 1);
    EXPECT_EQ(largest_fft2_version(rf, 1), 2);
  }
}

// Builds a parameter record that is zero except for the four FFT fields. A null result, meaning no
// objection, becomes an empty string, so that the expectations compare text and not pointers.
std::string check(int32_t fft1_version, int32_t second_fft, int32_t back_version,
                  int32_t fft2_version, int32_t mode, int32_t mmx, int32_t simd) {
  GenparmRecord gp{};
  gp[GENPARM_FIRST_FFT_VERSION] = fft1_version;
  gp[GENPARM_ENABLE_SECOND_FFT] = second_fft;
  gp[GENPARM_FIRST_BACKWARD_FFT_VERSION] = back_version;
  gp[GENPARM_SECOND_FFT_VERSION] = fft2_version;
  const char* reason =
      check_fft_versions(gp, mode, mode == IQ_2CH || mode == REAL_2CH ? 2 : 1, mmx, simd);
  return reason ? reason : "";
}

TEST(FftImplementations, ParameterFileCheck) {
  const std::string simd = "Parameters say use SIMD - not supported by computer!";
  const std::string mmx = "Parameters say use MMX - not supported by computer!";
  EXPECT_EQ(check(4, 0, 0, 0, IQ_1CH, 1, 0), simd);  // row 0 without SSE
  EXPECT_EQ(check(4, 0, 0, 0, IQ_1CH, 1, 1), "");
  EXPECT_EQ(check(1, 1, 1, 0, IQ_1CH, 0, 0), mmx);  // backward row 12
  EXPECT_EQ(check(1, 1, 0, 2, IQ_1CH, 0, 0), mmx);  // fft2 row 17
  EXPECT_EQ(check(1, 1, 1, 2, IQ_1CH, 1, 0), "");
  // Version 7 is the end mark of the IQ_1CH list and 8 lies past it; both must be refused before
  // they are used as a row.
  EXPECT_EQ(check(7, 0, 0, 0, IQ_1CH, 1, 1), "FFT1 version incompatible with A/D mode");
  EXPECT_EQ(check(8, 0, 0, 0, IQ_1CH, 1, 1), "FFT1 version incompatible with A/D mode");
  EXPECT_EQ(check(4, 0, 0, 0, REAL_1CH, 1, 1), "FFT1 version incompatible with A/D mode");
  // The GPU versions are refused even with both processor flags set, and each has its own message.
  EXPECT_EQ(check(5, 0, 0, 0, IQ_1CH, 1, 1),
            "Parameters say use OpenCL and clFFT - not supported by computer!");
  EXPECT_EQ(check(6, 0, 0, 0, IQ_1CH, 1, 1),
            "Parameters say use CUDA - not supported by computer!");
  EXPECT_EQ(check(0, 1, 2, 0, IQ_2CH, 1, 1),
            "Backwards FFT1 version incompatible with no of channels");
  EXPECT_EQ(check(0, 1, 0, 3, IQ_2CH, 1, 1), "FFT2 version incompatible with no of channels");
  // Versions the second FFT would use are not looked at while it is off.
  EXPECT_EQ(check(0, 0, 3, 3, IQ_2CH, 0, 0), "");
  // Every row runs on a processor with its features: the x86 radix-2 rows
  // 8 and 9, the 16-bit backward rows 12 and 14 with the float and the
  // 16-bit second FFT.
  EXPECT_EQ(check(1, 0, 0, 0, IQ_1CH, 0, 0), "");
  EXPECT_EQ(check(2, 0, 0, 0, IQ_2CH, 0, 0), "");
  EXPECT_EQ(check(3, 1, 1, 0, IQ_2CH, 1, 1), "");
  // The backward and the second FFT version are judged separately, so a mixed pair passes as well
  // as a matching one.
  EXPECT_EQ(check(0, 1, 1, 0, IQ_1CH, 1, 1), "");
  EXPECT_EQ(check(0, 1, 0, 2, IQ_1CH, 1, 1), "");
  EXPECT_EQ(check(3, 1, 0, 1, IQ_2CH, 1, 1), "");
  EXPECT_EQ(check(0, 1, 1, 2, IQ_1CH, 1, 1), "");
}

// A simulated processor: the highest leaf and the feature flags of leaf 1.
struct FakeCpu {
  // read() has no object to work on, so the simulated processor is kept in static members that the
  // test sets before each detection.
  static inline bool has_cpuid = true;
  static inline uint32_t max_leaf = 1;
  static inline uint32_t edx = 0;
  static bool read(uint32_t leaf, uint32_t regs[4]) {
    // A leaf above the highest one fails like a missing CPUID, so with max_leaf 0 the flags in edx
    // can't be reached.
    if (!has_cpuid || leaf > max_leaf) return false;
    regs[0] = leaf == 0 ? max_leaf : 0;
    regs[1] = regs[2] = 0;
    regs[3] = leaf == 1 ? edx : 0;
    return true;
  }
};

TEST(FftImplementations, ProcessorFeatures) {
  constexpr uint32_t MMX = 1u << 23, FXSR = 1u << 24, SSE = 1u << 25, SSE2 = 1u << 26;
  cpuid_reader = FakeCpu::read;
  struct Case {
    bool has_cpuid;
    uint32_t max_leaf, edx;
    int32_t features;
  };
  // In the result bit 0 is MMX, bit 1 FXSR and bit 2 SSE; SSE2 and the lowest flag add nothing.
  // The first two cases have flags set that can't be read, and must give 0.
  for (Case c : {Case{false, 1, MMX | SSE, 0},
                 {true, 0, MMX | SSE, 0},
                 {true, 1, MMX, 1},
                 {true, 1, MMX | FXSR, 3},
                 {true, 1, MMX | FXSR | SSE | SSE2 | 1, 7},
                 {true, 4, 0, 0}}) {
    FakeCpu::has_cpuid = c.has_cpuid;
    FakeCpu::max_leaf = c.max_leaf;
    FakeCpu::edx = c.edx;
    const int32_t features = detect_cpu_simd();
    EXPECT_EQ(features, c.features) << std::hex << c.edx;
    // The SSE rows 0, 4 and 11 need MMX and SSE, as the start-up finds them.
    const int32_t mmx = features & 1, simd = (features & 5) == 5;
    for (auto [mode, version] : {std::pair{IQ_1CH, 4}, {REAL_1CH, 3}, {REAL_2CH, 3}, {IQ_2CH, 5}}) {
      EXPECT_EQ(check(version, 0, 0, 0, mode, mmx, simd),
                simd ? "" : "Parameters say use SIMD - not supported by computer!")
          << std::hex << c.edx << " fft1mode " << mode;
    }
  }
  // The reader is shared by the whole program, so the real one goes back before the last check and
  // for later tests.
  cpuid_reader = read_cpuid;
  EXPECT_EQ(detect_cpu_simd() & 5, 5);  // every x86-64 processor has MMX and SSE
}

}  // namespace
