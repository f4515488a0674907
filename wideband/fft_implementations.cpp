/*
 * Turns the version numbers of the mode parameters into rows of a fixed implementation table, and
 * decides from the processor features which versions may be used. A lookup takes two steps: the
 * mode or channel count picks a list in fft_version_lists, and the version picks the entry in it
 * that indexes fft_implementations. The largest_* functions give an upper limit per list, while
 * check_fft_versions tests the exact versions chosen, since a limit can still admit an entry the
 * processor cannot run. Both get the features as arguments; detect_cpu_simd reads them through
 * cpuid_reader, the only mutable state here.
 */
#include "wideband/fft_implementations.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// The position of a row is its implementation number, which fft_version_lists stores, so inserting
// or moving a row means renumbering the lists.
const Fft1Implementation fft_implementations[FFT_IMPLEMENTATION_COUNT] = {
    {4, 0, 15, 0, 1, 0, 0, 2, "Twin Radix 4 DIT SIMD"},
    {4, 0, 15, 0, 0, 0, 1, 1, "Twin Radix 4 DIT C real"},
    {2, 2, 14, 0, 0, 0, 0, 1, "Split radix DIT C real"},
    {4, 0, 15, 0, 0, 0, 1, 2, "Quad Radix 4 DIT C real"},
    {4, 0, 15, 0, 1, 0, 1, 2, "Quad Radix 4 DIT SIMD real"},
    {4, 0, 15, 0, 0, 0, 0, 2, "Twin Radix 4 DIT"},
    {4, 0, 15, 0, 0, 0, 0, 1, "Radix 4 DIT C"},
    {1, 1, 15, 0, 0, 0, 0, 1, "Radix 2 DIF C"},
    {1, 1, 15, 0, 0, 0, 0, 1, "Radix 2 DIF ASM"},
    {1, 1, 15, 0, 0, 0, 0, 1, "Twin radix 2 DIF ASM"},
    {4, 0, 15, 0, 0, 0, 0, 1, "Twin Radix 4 DIT C"},
    {4, 0, 15, 0, 1, 0, 0, 1, "Twin Radix 4 DIT SIMD"},
    {4, 0, 15, 1, 0, 0, 0, 1, "Twin Radix 4 DIT MMX"},
    {4, 0, 15, 0, 0, 0, 0, 1, "Quad Radix 4 DIT C"},
    {4, 0, 15, 1, 0, 0, 0, 1, "Quad Radix 4 DIT MMX"},
    {4, 0, 15, 0, 0, 0, 0, 1, "Radix 2 DIF C"},
    {4, 0, 15, 0, 0, 0, 0, 1, "Twin Radix 4 DIT C"},
    {4, 0, 15, 1, 0, 0, 0, 1, "Radix 4 DIT MMX"},
    {1, 0, 15, 0, 0, 1, 0, 1, "clFFT with OpenCL"},
    {1, 0, 15, 0, 0, 2, 0, 1, "CUDA"},
};

// Example: fft1mode 2 with version 4 selects implementation 0, so 0 is a valid entry and only
// negative values end a list.
const FftVersionLists fft_version_lists = {
    {
        {2, 1, 3, 4, -1, -1, -1, -1},
        {2, 1, 3, 4, -1, -1, -1, -1},
        {7, 8, 6, 5, 0, 18, 19, -1},
        {7, 8, 9, 6, 10, 11, -1, -1},
    },
    {{10, 12, -1, -1}, {13, 14, -1, -1}},
    {{15, 6, 17, -1}, {15, 16, 12, -1}},
};

namespace {

constexpr const char* MSG_SIMD = "Parameters say use SIMD - not supported by computer!";
constexpr const char* MSG_MMX = "Parameters say use MMX - not supported by computer!";

// The array bounds come from the argument type, so one function serves the 4x8 and 2x4 lists. A
// channel count of 0 or 3 arrives as row -1 or 2 and is refused here.
template <int32_t Rows, int32_t Columns>
int32_t list_entry(const int32_t (&lists)[Rows][Columns], int32_t row, int32_t version) {
  if (row < 0 || row >= Rows || version < 0 || version >= Columns) return -1;
  for (int32_t i = 0; i < version; i++) {
    if (lists[row][i] < 0) return -1;
  }
  return lists[row][version];
}

bool valid_number(int32_t no) { return no >= 0 && no < FFT_IMPLEMENTATION_COUNT; }

// An entry the processor cannot run: the version limits leave it out when
// it ends a row.
bool cannot_run(int32_t no, int32_t mmx, int32_t simd) {
  if (!valid_number(no)) return true;
  const Fft1Implementation& row = fft_implementations[no];
  return (row.simd && !simd) || (row.mmx && !mmx);
}

// Stops at the first runnable entry from the end, or at version 0 without testing it. With
// fft1mode 3 and no SIMD, version 5 (implementation 11) is dropped and 4 remains. With fft1mode 2
// the SIMD entry at version 4 stays inside the limit, because the entries after it need neither
// MMX nor SIMD.
int32_t trim_trailing(const int32_t* row, int32_t last, int32_t mmx, int32_t simd) {
  while (last > 0 && cannot_run(row[last], mmx, simd)) last--;
  return last;
}

int32_t within_limit(int32_t version, int32_t limit) {
  if (version < 0) return limit;  // a nonsense maximum falls back to the fixed limit
  return version > limit ? limit : version;
}

int32_t largest_of_channel_row(const int32_t (&lists)[2][4], int32_t rf_channels, int32_t mmx) {
  if (rf_channels < 1 || rf_channels > 2) return 0;
  const int32_t* row = lists[rf_channels - 1];
  // The count equals the last used index only while the end marks are trailing and implementation
  // 0 is absent from positions 1 to 3.
  int32_t count = 0;
  for (int32_t i = 1; i < 4; i++) {
    if (row[i] > 0) count++;
  }
  // Passing simd as 1 excludes nothing, as these lists hold no SIMD entry. For one-channel fft2
  // the count is 2; without MMX implementation 17 is dropped, giving 1.
  return within_limit(trim_trailing(row, count, mmx, 1), 4);
}

}  // namespace

int32_t fft1_implementation_of(int32_t fft1mode, int32_t version) {
  return list_entry(fft_version_lists.fft1, fft1mode, version);
}

int32_t back_fft1_implementation_of(int32_t rf_channels, int32_t version) {
  return list_entry(fft_version_lists.back_fft1, rf_channels - 1, version);
}

int32_t fft2_implementation_of(int32_t rf_channels, int32_t version) {
  return list_entry(fft_version_lists.fft2, rf_channels - 1, version);
}

bool fft2_version_is_int16(int32_t rf_channels, int32_t version) {
  const int32_t no = fft2_implementation_of(rf_channels, version);
  return valid_number(no) && fft_implementations[no].mmx;
}

int32_t largest_fft1_version(int32_t fft1mode, int32_t mmx, int32_t simd) {
  if (fft1mode < 0 || fft1mode > 3) return 0;
  const int32_t* row = fft_version_lists.fft1[fft1mode];
  // The test against 7 comes first and keeps row[last + 1] inside the eight entries.
  int32_t last = 0;
  while (last < 7 && row[last + 1] >= 0) last++;
  return within_limit(trim_trailing(row, last, mmx, simd), 8);
}

int32_t largest_back_fft1_version(int32_t rf_channels, int32_t mmx) {
  return largest_of_channel_row(fft_version_lists.back_fft1, rf_channels, mmx);
}

int32_t largest_fft2_version(int32_t rf_channels, int32_t mmx) {
  return largest_of_channel_row(fft_version_lists.fft2, rf_channels, mmx);
}

const char* check_fft_versions(const GenparmRecord& parameters, int32_t fft1mode,
                               int32_t rf_channels, int32_t mmx, int32_t simd) {
  int32_t fft1 = fft1_implementation_of(fft1mode, parameters[GENPARM_FIRST_FFT_VERSION]);
  // Must precede the table access below, since -1 would index before the first row.
  if (!valid_number(fft1)) return "FFT1 version incompatible with A/D mode";
  const Fft1Implementation& row = fft_implementations[fft1];
  if (row.gpu == 1) return "Parameters say use OpenCL and clFFT - not supported by computer!";
  if (row.gpu == 2) return "Parameters say use CUDA - not supported by computer!";
  if (row.simd && !simd) return MSG_SIMD;
  // With the second FFT disabled, the backward and fft2 versions are not examined, so unusable
  // values there do not refuse the file.
  if (parameters[GENPARM_ENABLE_SECOND_FFT] == 0) return nullptr;
  if (row.mmx && !mmx) return MSG_MMX;
  int32_t back =
      back_fft1_implementation_of(rf_channels, parameters[GENPARM_FIRST_BACKWARD_FFT_VERSION]);
  if (!valid_number(back)) return "Backwards FFT1 version incompatible with no of channels";
  if (fft_implementations[back].mmx && !mmx) return MSG_MMX;
  int32_t fft2 = fft2_implementation_of(rf_channels, parameters[GENPARM_SECOND_FFT_VERSION]);
  if (!valid_number(fft2)) return "FFT2 version incompatible with no of channels";
  if (fft_implementations[fft2].mmx && !mmx) return MSG_MMX;
  return nullptr;
}

bool read_cpuid(uint32_t leaf, uint32_t regs[4]) {
#if defined(__x86_64__) || defined(__i386__)
  // False as well for a leaf above the highest one; on 32-bit processors it
  // first tests the ID bit of the flags register.
  return __get_cpuid(leaf, &regs[0], &regs[1], &regs[2], &regs[3]) != 0;
#else
  return false;
#endif
}

CpuidReader cpuid_reader = read_cpuid;

int32_t detect_cpu_simd() {
  uint32_t regs[4] = {0, 0, 0, 0};
  // Leaf 0 returns the highest supported leaf in eax; 0 means that leaf 1, which holds the feature
  // bits, does not exist.
  if (!cpuid_reader(0, regs) || regs[0] == 0) return 0;
  if (!cpuid_reader(1, regs)) return 0;
  // Bits 23, 24 and 25 of edx move down to 0, 1 and 2: all three set give 7, MMX alone gives 1.
  return static_cast<int32_t>((regs[3] >> 23) & 7);
}
