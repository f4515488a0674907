/*
 * Checks how processor identification registers become feature flags and how those flags choose
 * the DSP kernels, whatever machine the tests run on. Detect puts a table of made-up leaves behind
 * the cpuid_source hook and runs the real detection over it. The selection tests then compare the
 * kernel globals with entries of the class tables, without running a kernel. The hook, the probe
 * mask and the chosen kernels are shared state, so the fixture restores them after each test.
 */
#include "ddcapi/cpu_features.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "ddcapi/fir_f32.h"
#include "ddcapi/fir_f32_2ch.h"
#include "ddcapi/nco_mixer.h"
#include "ddcapi/tunable_fir.h"

namespace {

// The registers a test's processor answers with.
struct FakeProcessor {
  bool has_cpuid = true;
  std::map<uint32_t, CpuidRegisters> leaves;
};
// FakeCpuid has no other way to reach its data and dereferences this unchecked, so it must be set
// before the hook is used.
FakeProcessor* fake = nullptr;

bool FakeCpuid(uint32_t leaf, CpuidRegisters& out) {
  if (!fake->has_cpuid) return false;
  auto it = fake->leaves.find(leaf);
  // A leaf that is not in the table answers with zeros and still succeeds; only has_cpuid set to
  // false makes the query itself fail.
  out = it == fake->leaves.end() ? CpuidRegisters{} : it->second;
  return true;
}

CpuidRegisters VendorLeaf(uint32_t max_leaf, const char* vendor) {
  CpuidRegisters r{max_leaf, 0, 0, 0};
  // The vendor text is spread over the registers in the order EBX, EDX, ECX: "GenuineIntel"
  // becomes "Genu", "ineI" and "ntel". The string must hold at least 12 characters.
  std::memcpy(&r.ebx, vendor, 4);
  std::memcpy(&r.edx, vendor + 4, 4);
  std::memcpy(&r.ecx, vendor + 8, 4);
  return r;
}

// Every bit the table knows set in leaf 1 and in the extended leaf.
FakeProcessor Reporting(const char* vendor, uint32_t max_leaf = 1, uint32_t max_extended = 0x80000001) {
  FakeProcessor p;
  p.leaves[0] = VendorLeaf(max_leaf, vendor);
  p.leaves[1] = {0, 0, 1u << 0 | 1u << 9 | 1u << 19 | 1u << 20 | 1u << 28, 1u << 23 | 1u << 25 | 1u << 26};
  // Lowering a maximum hides the leaves above it although their registers stay in the table, which
  // is how the tests check that detection respects the limit.
  p.leaves[0x80000000] = {max_extended, 0, 0, 0};
  p.leaves[0x80000001] = {0, 0, 1u << 6 | 1u << 11, 1u << 22 | 1u << 24 | 1u << 30 | 1u << 31};
  return p;
}

class CpuFeatures : public ::testing::Test {
 protected:
  void TearDown() override {
    // The real source comes back before the kernels are selected again, because SelectDspKernels
    // queries the processor through this hook; with FakeCpuid still installed it would follow the
    // null `fake`.
    cpuid_source = ProcessorCpuid;
    failing_cpu_probes = 0;
    fake = nullptr;
    SelectDspKernels();
  }
  // Keeps the processor in the fixture so that `fake` stays valid after the return. A test can
  // then alter processor_ and detect again, as SelectionFollowsDetection does.
  CpuFeatureFlags Detect(FakeProcessor p) {
    processor_ = std::move(p);
    fake = &processor_;
    cpuid_source = FakeCpuid;
    return DetectCpuFeatures();
  }
  FakeProcessor processor_;
};

constexpr uint32_t kCommon = CPU_MMX | CPU_SSE | CPU_SSE2 | CPU_SSE3 | CPU_SSSE3 | CPU_SSE41 | CPU_3DNOW | CPU_3DNOWEXT;

TEST_F(CpuFeatures, VendorDecidesTheVendorBits) {
  struct Case {
    const char* vendor;
    CpuFeatureFlags expected;
  } cases[] = {
      {"AuthenticAMD", kCommon | CPU_XOP | CPU_SSE4A | CPU_MMXEXT},
      {"GenuineIntel", kCommon | CPU_AVX | CPU_SSE42},
      {"CyrixInstead", kCommon | CPU_MMXEXT},
      {"GenuineIntex", kCommon},  // the whole 12 characters count
      {"CentaurHauls", kCommon},
  };
  // The feature registers are the same in every case, so only the vendor string can explain a
  // difference: the AMD case loses AVX and SSE4.2 although their bits are set.
  for (const Case& c : cases) EXPECT_EQ(Detect(Reporting(c.vendor)), c.expected) << c.vendor;
}

TEST_F(CpuFeatures, MissingLeavesAndFailingProbesRemoveBits) {
  FakeProcessor none;
  none.has_cpuid = false;
  EXPECT_EQ(Detect(none), 0u);
  EXPECT_FALSE(HasCpuid());
  // With leaf 0 as the highest, the result is empty: even the flags of the extended leaf are not
  // reported.
  EXPECT_EQ(Detect(Reporting("GenuineIntel", 0)), 0u);
  EXPECT_EQ(Detect(Reporting("AuthenticAMD", 1, 0x80000000)), CPU_MMX | CPU_SSE | CPU_SSE2 | CPU_SSE3 | CPU_SSSE3 |
                                                                   CPU_SSE41);
  // Each flag depends on its own probe: SSE4.1 and AVX survive here although the probes for SSE to
  // SSSE3 fail.
  failing_cpu_probes = CPU_SSE | CPU_SSE2 | CPU_SSE3 | CPU_SSSE3;
  EXPECT_EQ(Detect(Reporting("GenuineIntel")),
            CPU_MMX | CPU_SSE41 | CPU_3DNOW | CPU_3DNOWEXT | CPU_AVX | CPU_SSE42);
  EXPECT_TRUE(ProbeCpuFeature(CPU_SSE41));
  EXPECT_FALSE(ProbeCpuFeature(CPU_SSE));
}

// The families test their classes in different orders: an AMD processor
// with 3DNow! extensions and SSE3 gets the 3DNow!-extension forms of the
// real filter and the SSE forms of the I/Q and tunable filters.
TEST_F(CpuFeatures, EachFamilyTakesTheFirstClassItMatches) {
  struct Case {
    CpuFeatureFlags flags;
    const char *fir, *fir2, *tunable, *mixer;
  } cases[] = {
      {0, "plain", "plain", "plain", "plain"},
      {CPU_SSE, "SSE", "SSE", "SSE", "SSE"},
      {CPU_SSE | CPU_SSE3, "SSE3", "SSE", "SSE", "SSE"},
      {CPU_3DNOW | CPU_3DNOWEXT | CPU_SSE | CPU_SSE3, "3DNow!Ext", "SSE", "SSE", "SSE"},
      {CPU_3DNOW, "3DNow!", "3DNow!", "plain", "plain"},
  };
  // The explicit return type keeps this a reference into the class table, whose address the
  // comparisons below take. A name found in no class yields the first entry.
  auto named = [](const auto& classes, const char* name) -> const auto& {
    for (const auto& c : classes) {
      if (std::strcmp(c.name, name) == 0) return c.kernels;
    }
    return classes[0].kernels;
  };
  for (const Case& c : cases) {
    SelectFirF32Kernels(c.flags);
    SelectFirF32x2Kernels(c.flags);
    SelectTunableFirKernels(c.flags);
    InitMixerKernels(c.flags);
    EXPECT_EQ(std::memcmp(&FirF32Kernel, &named(fir_f32_kernel_classes, c.fir), sizeof FirF32Kernel), 0) << c.fir;
    EXPECT_EQ(std::memcmp(&FirF32x2Kernel, &named(fir_f32x2_kernel_classes, c.fir2), sizeof FirF32x2Kernel), 0);
    EXPECT_EQ(FfirF32Kernel, named(tunable_fir_kernel_classes, c.tunable).f32);
    EXPECT_EQ(FfirF32x2Kernel, named(tunable_fir_kernel_classes, c.tunable).f32x2);
    EXPECT_EQ(MixerKernelF32, named(mixer_kernel_classes, c.mixer).f32);
  }
}

TEST_F(CpuFeatures, SelectionFollowsDetection) {
  Detect(Reporting("AuthenticAMD"));
  SelectDspKernels();
  EXPECT_EQ(std::memcmp(&FirF32Kernel, &fir_f32_kernel_classes[0].kernels, sizeof FirF32Kernel), 0);
  EXPECT_EQ(FfirF32Kernel, tunable_fir_kernel_classes[0].kernels.f32);
  // Changes the stored processor without calling Detect: SelectDspKernels has to query again by
  // itself, and with no flags left it moves to other table entries.
  processor_.has_cpuid = false;
  SelectDspKernels();
  EXPECT_EQ(FfirF32Kernel, tunable_fir_kernel_classes[1].kernels.f32);
  EXPECT_EQ(std::memcmp(&FirF32x2Kernel, &fir_f32x2_kernel_classes[2].kernels, sizeof FirF32x2Kernel), 0);
}

}  // namespace
