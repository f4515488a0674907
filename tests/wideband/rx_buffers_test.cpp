// Allocation of the receive chain: the arrays of each configuration, the
// guard zones intact after the tables are made and the rings started, and
// the noise-blanker tables with and without a calibrated filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "io/network.h"
#include "narrowband/afc.h"
#include "narrowband/spurs.h"
#include "narrowband/afc_graph.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "support.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft_implementations.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/selective_limiter.h"

namespace {

// Every test starts from the parameters of an SSB mode on one real 48 kHz channel, in a scratch
// directory of its own. A test changes the globals it cares about and then calls allocate(), since
// the sizing reads them at that moment.
class RxBuffers : public ::testing::Test {
 protected:
  std::filesystem::path previous_dir;

  void SetUp() override {
    previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(make_scratch_dir(running_test_name()));
    reset_mode_ui(0, 1, 48000);
    rx_mode = MODE_SSB;
    // The tests read this code as the result of sizing and allocation, so a value left by an
    // earlier test would look like a failure of this one.
    mode_exit_code = 0;
    use_mode_defaults(MODE_SSB);
    screen_width = 640;
    screen_height = 480;
    no_of_processors = 4;
  }
  void TearDown() override {
    free_rx_buffers();
    std::filesystem::current_path(previous_dir);
    mode_exit_code = 0;
    // The test with a calibrated filter sets bit 0 by hand. Left set, it would make the next chain
    // count as calibrated.
    corr_flags = 0;
  }

  // Replaces the fixture's real input by I/Q. The two-channel flag follows from `rf`, so that flag
  // and channel count agree.
  static void iq_input(int32_t rf, int32_t rate) { set_mode_input(IQ_DATA | (rf == 2 ? TWO_CHANNELS : 0), rf, rate); }

  // Sizes and allocates with the tables made; no error may be recorded,
  // which includes the guard-zone checks of the allocation.
  void allocate() {
    // Made before the sizing, so that errors raised there are recorded as well as those of the
    // allocation.
    TmverrRecorder recorder;
    compute_rx_buffer_sizes();
    // An ASSERT that fails here ends only this function; the calling test goes on with its next
    // line.
    ASSERT_EQ(mode_exit_code, 0);
    allocate_rx_buffers(1);
    ASSERT_EQ(mode_exit_code, 0);
    ASSERT_NE(fft1_block, nullptr);
    // The text after << is evaluated only on failure, when the list has at least one entry, so the
    // index 0 is valid.
    EXPECT_TRUE(recorded_errors().empty()) << recorded_errors()[0];
  }
};

// Uses the fixture's settings unchanged, so the arrays for I/Q, the back transform and the second
// FFT have to be null rather than merely unused.
TEST_F(RxBuffers, RealInputWithoutTheSecondFft) {
  wg_waterfall_rd = 12345;  // left by a mode with another power ring
  allocate();
  EXPECT_NE(timf1_buf, nullptr);
  // The 16-bit pointer is a second view of the raw input ring, not an array of its own.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(timf1_int16), timf1_buf);
  EXPECT_NE(fft1_buf, nullptr);
  EXPECT_NE(fft1_filter_corr, nullptr);
  EXPECT_EQ(fft1_iq_corr, nullptr);  // real input has no I/Q table
  for (void* absent : {static_cast<void*>(back_input_float), static_cast<void*>(back_input_int16),
                       static_cast<void*>(timf2_float), static_cast<void*>(timf2_int16),
                       static_cast<void*>(timf2_power), static_cast<void*>(back_bitrev),
                       static_cast<void*>(strong_seg_level), static_cast<void*>(fft2_float),
                       static_cast<void*>(fft2_int16), static_cast<void*>(fft2_bitrev_i32),
                       static_cast<void*>(back_inverse_window), static_cast<void*>(fft1_stored_power)})
    EXPECT_EQ(absent, nullptr);
  // The flat default is in place and the rings start empty.
  EXPECT_EQ(corr_flags & 1, 0);
  EXPECT_EQ(fft1_filter_ampl[fft1_size / 2], 1.0f);
  for (int32_t i = 0; i < fft1_bytes / 4; i++) ASSERT_EQ(fft1_buf[i], 0.0f);
  // A read position kept from a longer ring could point past the end of this one, so the value set
  // at the top must be gone.
  EXPECT_EQ(wg_waterfall_rd, 0);
  EXPECT_EQ(wg_spectrum_pixels[0], -32000);
  EXPECT_EQ(mix1_channel_freq[0], -1.0f);
  EXPECT_EQ(narrowband_state, -1);
  // Guard words before two tables, and alignment of every array.
  const float* guard = reinterpret_cast<const float*>(fft1_sincos) - 4;
  EXPECT_EQ(guard[0], 0.0f);
  // The sign bit is asked for because a comparison cannot tell -0.0f from 0.0f.
  EXPECT_TRUE(std::signbit(guard[1]));
  // Aligned SSE loads and stores need addresses that are multiples of 16.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fft1_window) % 16, 0u);
  // TearDown frees once more after this, so freeing has to leave null pointers behind.
  free_rx_buffers();
  EXPECT_EQ(fft1_block, nullptr);
  EXPECT_EQ(fft1_buf, nullptr);
}

TEST_F(RxBuffers, SplitRadixTablesOfARealTransform) {
  // Real input, one channel: version 1 packs two real transforms, whose
  // tables are made for twice the fft1 size.
  genparm[GENPARM_FIRST_FFT_VERSION] = 1;
  allocate();
  // With an fft1_size of 1024, for example, the bit-reverse table has 2048 entries and the sine
  // table 1024, which is half a turn in steps of 2 pi / 2048.
  EXPECT_EQ(fft1_bitrev_size, 2 * fft1_size);
  EXPECT_EQ(fft1_sincos_size, fft1_size);
  // The sine table of a 2N-point transform.
  EXPECT_NEAR(fft1_sincos[1].sin, std::sin(2 * M_PI / (2 * fft1_size)), 1e-6);
}

TEST_F(RxBuffers, IqWithTheSecondFftInFloat) {
  iq_input(1, 96000);
  // The defaults come first because they replace the parameters; a second FFT enabled before this
  // call would be lost.
  use_mode_defaults(MODE_WCW);
  genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  allocate();
  EXPECT_EQ(timf2_is_float, 1);
  EXPECT_NE(fft1_iq_corr, nullptr);
  EXPECT_NE(back_input_float, nullptr);
  EXPECT_NE(timf2_float, nullptr);
  EXPECT_NE(timf2_power, nullptr);
  EXPECT_NE(fft2_float, nullptr);
  EXPECT_NE(fft2_bitrev_i32, nullptr);
  EXPECT_EQ(fft2_int16, nullptr);
  EXPECT_EQ(back_sincos, fft1_sincos);  // radix 2 shares the fft1 table
  // The last sample is looked at, to show that the start value reaches the end of the ring.
  EXPECT_EQ(timf2_power[timf2_samples - 1], 0.5f);
  EXPECT_EQ(fft2_is_mmx, 0);
  EXPECT_EQ(back_fft_is_mmx, 0);
  EXPECT_EQ(back_fft_att, genparm[GENPARM_FIRST_BACKWARD_FFT_ATT]);
}

// The 16-bit counterpart of the float test: the two MMX versions have to switch timf2, the back
// transform's tables and fft2 to integer arrays, and leave the float fft2 out.
TEST_F(RxBuffers, TwoChannelsWith16BitBackTransformAndFft2) {
  iq_input(2, 192000);
  use_mode_defaults(MODE_WCW);
  genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  genparm[GENPARM_FIRST_BACKWARD_FFT_VERSION] = 1;  // Quad Radix 4 DIT MMX
  genparm[GENPARM_SECOND_FFT_VERSION] = 2;          // Twin Radix 4 DIT MMX
  genparm[GENPARM_FIRST_FFT_WINDOW] = 3;
  allocate();
  EXPECT_EQ(timf2_is_float, 0);
  EXPECT_NE(timf2_int16, nullptr);
  EXPECT_NE(timf2_power_u32, nullptr);
  EXPECT_NE(back_input_int16, nullptr);
  EXPECT_NE(back_inverse_window_int16, nullptr);
  EXPECT_NE(back_sincos_int16, nullptr);
  EXPECT_NE(fft2_int16, nullptr);
  EXPECT_EQ(fft2_float, nullptr);
  // This index lies beyond the first timf2_samples entries, so with two channels the start value
  // has to go on past one entry per sample.
  EXPECT_EQ(timf2_power_u32[timf2_samples + 7], 4u);
  // The MMX fft2 bit-reverse entries count 16-bit values of both channels,
  // with its twelve lead words in front.
  for (int32_t i = 0; i < fft2_size; i++) ASSERT_EQ(fft2_bitrev_i32[i] % 16, 0);
  // The lead words are bit patterns, and 0xffff0000 would be negative as int32_t, hence the
  // unsigned view. The negative indices stay inside the allocation, because the table pointer is
  // set behind the twelve words.
  const uint32_t* lead = reinterpret_cast<const uint32_t*>(fft2_bitrev_i32);
  EXPECT_EQ(lead[-1], 0xffff0000u);
  EXPECT_EQ(lead[-12], 0x10000u);
  EXPECT_EQ(fft2_is_mmx, 1);
  EXPECT_EQ(back_fft_is_mmx, 1);
}

TEST_F(RxBuffers, SplitRadixFft1GetsItsOwnBackTable) {
  use_mode_defaults(MODE_WCW);
  genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  genparm[GENPARM_FIRST_FFT_VERSION] = 0;  // split radix
  allocate();
  // Checked with ASSERT because the table is read two lines further on.
  ASSERT_NE(back_sincos, nullptr);
  EXPECT_NE(back_sincos, fft1_sincos);
  // The back transform has fft1_size points, so the first entry after zero is one step of 2 pi /
  // fft1_size.
  EXPECT_NEAR(back_sincos[1].sin, std::sin(2 * M_PI / fft1_size), 1e-6);
}

TEST_F(RxBuffers, AfcAndCorrelationArrays) {
  iq_input(2, 96000);
  use_mode_defaults(MODE_WCW);
  genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
  genparm[GENPARM_AFC_LOCK_RANGE] = 150;
  genparm[GENPARM_ENABLE_CORRELATION] = 1;
  ui.network_flag = 1 << FFT1;
  // The AFC graph of the last mode is gone until the mode's own is made.
  ag_window_open = 1;
  ag_par.mode = 2;
  allocate();
  EXPECT_EQ(ag_window_open, 0);
  EXPECT_EQ(ag_par.mode, 0);
  // These settings have no second FFT, so AFC works on the fft1 transforms themselves.
  EXPECT_EQ(fft1_afc_spur, 1);
  // Two channels keep their powers in fft1_stored_power2 and one channel in fft1_stored_power;
  // only one of the pair is allocated.
  EXPECT_NE(fft1_stored_power2, nullptr);
  EXPECT_EQ(fft1_stored_power, nullptr);
  ASSERT_NE(afc_freq_ring, nullptr);
  EXPECT_EQ(afc_freq_ring[0], -1.0f);
  EXPECT_EQ(afc_step_ring[0], 0.0f);
  EXPECT_EQ(afc_sig_ring[0], 1.0f);
  EXPECT_NE(afc_navg_ring, nullptr);
  EXPECT_EQ(correlation_on, 1);
  EXPECT_NE(fft1_cross_acc, nullptr);
  EXPECT_NE(net_fft1_ring, nullptr);
}

// Spur removal needs no AFC lock range: the table, the detection sums and
// the per-transform powers are there with "Max no of spurs to cancel"
// alone, with the second FFT as well as without, and the limit is S/7.
TEST_F(RxBuffers, SpurArraysWithoutAnAfcLockRange) {
  for (const bool second_fft : {false, true}) {
    for (const int32_t rf : {1, 2}) {
      iq_input(rf, 96000);
      use_mode_defaults(MODE_WCW);
      genparm[GENPARM_ENABLE_SECOND_FFT] = second_fft ? 1 : 0;
      genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 2;
      genparm[GENPARM_AFC_LOCK_RANGE] = 0;
      // Far above what is possible, so that the limit decides.
      genparm[GENPARM_MAX_SPURS] = 1000000;
      allocate();
      ASSERT_EQ(mode_exit_code, 0) << second_fft << " " << rf;
      // The limit is written back into the parameter itself. A mix1_source_size of 4096, for
      // example, allows 4096 / 7 = 585 spurs.
      EXPECT_EQ(genparm[GENPARM_MAX_SPURS], mix1_source_size / 7);
      EXPECT_NE(spur_detect, nullptr);
      EXPECT_NE(rf == 1 ? spur_avg_sum : spur_avg_sum2, nullptr);
      EXPECT_NE(spur_bin, nullptr);
      EXPECT_NE(spur_tmpl, nullptr);
      // Whether the spur store is float or 16-bit depends on the arithmetic of the transform it is
      // taken from, so either one will do.
      EXPECT_TRUE(spur_store_float != nullptr || spur_store_int16 != nullptr);
      EXPECT_EQ(spur_count, 0);
      if (!second_fft) EXPECT_NE(rf == 1 ? fft1_stored_power : fft1_stored_power2, nullptr);
      // The AFC rings depend on the lock range, which is 0 here, and not on the spur settings.
      EXPECT_EQ(afc_freq_ring, nullptr);
      // Sizing again while the block is still allocated is an error, so the chain is freed before
      // the next round.
      free_rx_buffers();
    }
  }
}

// The bytes registered for array `id` (-1 when it is not in the block), and
// how often an array of that number is.
int64_t registered_bytes(int32_t id) {
  // The table ends at the first entry with a negative size. A size of 0 is a valid entry, and of
  // two entries with one number the first is returned.
  for (int32_t i = 0; rx_memory_table[i].size >= 0; i++)
    if (rx_memory_table[i].id == id) return rx_memory_table[i].size;
  return -1;
}

int32_t times_registered(int32_t id) {
  int32_t times = 0;
  for (int32_t i = 0; rx_memory_table[i].size >= 0; i++) times += rx_memory_table[i].id == id;
  return times;
}

// Rounds up to a multiple of 16: 0 stays 0, 1 and 16 give 16, and 17 gives 32.
int64_t in_sixteens(int64_t bytes) { return (bytes + 15) & ~int64_t{15}; }

// Each case starts from the fixture's settings, applies its own changes and allocates. The
// registered arrays are then compared with the list of optional ones in both directions: a listed
// array must be there, an unlisted one must not.
TEST_F(RxBuffers, ModesWithTheirOwnArrays) {
  // The arrays of the block that only some set-ups have.
  std::vector<int32_t> optional = {1011, 2011, 14,   25,   30,   31,   32,   33,   34,   35,   640,  641,
                                   642,  643,  644,  645,  2029, 3029, 1036, 1037, 1038, 1039, 1040, 1041,
                                   2039, 2040, 3038, 3039, 3040, 3041, 3042, 1029, 3926, 7467, 8101, 8102,
                                   8103, 8104, 8105};
  for (int32_t id = 43; id <= 51; id++) optional.push_back(id);
  const std::vector<int32_t> second_fft = {25,   30,   31,   32,   33,   640,  641,  642,  643,  644,
                                           645,  1036, 1037, 1038, 1039, 1040, 1041, 3039};
  const std::vector<int32_t> afc = {43, 44, 45, 46, 47, 48, 49, 50, 51};
  // `a` is taken by value, so the shared lists stay as they are for the other cases.
  auto with = [](std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Size {
    int32_t id;
    // A function and not a number, because fft1_size and the other sizes are known only after the
    // case has been allocated.
    std::function<int64_t()> bytes;
  };
  struct Case {
    const char* what;
    std::function<void()> setup;
    // Only arrays named in `optional` are looked up here; one that is missing from this list is
    // expected to be absent.
    std::vector<int32_t> present;
    std::vector<Size> sizes;
  };
  const Case cases[] = {
      {"sound-card test",
       [] { rx_mode = MODE_TEST; use_mode_defaults(MODE_TEST); },
       {},
       {{5, [] { return 2 * 16 * int64_t{screen_width}; }}}},
      {"TX test", [] { rx_mode = MODE_TXTEST; use_mode_defaults(MODE_TXTEST); }, {1029}, {}},
      {"tune, two I/Q channels",
       [] { rx_mode = MODE_TUNE; iq_input(2, 96000); use_mode_defaults(MODE_TUNE); },
       {14, 3926},
       {{4, [] { return 8 * int64_t{fft1_size}; }}, {6, [] { return 2 * int64_t{fft1_size}; }}}},
      {"radar", [] { rx_mode = MODE_RADAR; use_mode_defaults(MODE_RADAR); }, {}, {}},
      {"no window", [] { genparm[GENPARM_FIRST_FFT_WINDOW] = 0; }, {}, {{3, [] { return int64_t{0}; }}}},
      // Split radix: the half of a window of twice the transform, and spare points.
      {"erfc window",
       [] { genparm[GENPARM_FIRST_FFT_WINDOW] = 9; },
       {1029},
       {{3, [] { return 4 * (int64_t{fft1_size} + 16); }}}},
      {"Gaussian window", [] { genparm[GENPARM_FIRST_FFT_WINDOW] = 8; }, {1029}, {}},
      {"32-bit samples, six workers",
       [] {
         ui.rx_input_mode = DWORD_INPUT;
         genparm[GENPARM_FIRST_FFT_THREADS] = 6;
         // The worker count is at most one less than the number of processors: the fixture's 4
         // would allow only 3 workers.
         no_of_processors = 16;
       },
       {},
       {{5, [] { return 2 * 6 * (int64_t{fft1_work_size} + 16); }}}},
      {"I/Q with the second FFT in float and a sin^3 window",
       [] {
         iq_input(1, 96000);
         genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
         genparm[GENPARM_FIRST_FFT_WINDOW] = 3;
       },
       with({14, 3029}, second_fft),
       {{32, [] { return 16 * int64_t{timf2_samples}; }}}},
      {"two I/Q channels with AFC on fft1, correlation and FFT1 sent",
       [] {
         iq_input(2, 96000);
         use_mode_defaults(MODE_WCW);
         genparm[GENPARM_ENABLE_CORRELATION] = 1;
         ui.network_flag = 1 << FFT1;
       },
       with({2011, 14, 3926, 7467, 8101, 8102, 8103, 8104, 8105}, afc),
       {{2011, [] { return 16 * int64_t{fft1_size} * fft1_stored_transforms; }}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Run again for each case, so that no setting of the case before is carried over.
    SetUp();
    c.setup();
    // Comes after the set-up, which may have changed both the input rate and the parameters; the
    // two have to agree before the sizing.
    genparm[GENPARM_AD_SPEED] = ui.rx_ad_speed;
    allocate();
    for (int32_t id : optional) {
      const bool wanted = std::find(c.present.begin(), c.present.end(), id) != c.present.end();
      // The comparison is with >= 0 because an array of zero bytes, like the window of the "no
      // window" case, is still registered.
      EXPECT_EQ(registered_bytes(id) >= 0, wanted) << "array " << id;
    }
    // The second FFT's arrays 554 and 555 come after the I/O arrays of the
    // same numbers.
    const bool second = genparm[GENPARM_ENABLE_SECOND_FFT] != 0;
    EXPECT_EQ(times_registered(554), second ? 2 : 1);
    EXPECT_EQ(times_registered(555), second ? 2 : 1);
    for (const Size& size : c.sizes)
      EXPECT_EQ(registered_bytes(size.id), in_sixteens(size.bytes())) << "array " << size.id;
    free_rx_buffers();
  }
}

// With the argument 0 the block is allocated as a trial. It has to be given back in the same way
// as a real one.
TEST_F(RxBuffers, TrialAllocationLeavesNothingBehind) {
  compute_rx_buffer_sizes();
  allocate_rx_buffers(0);
  EXPECT_NE(fft1_block, nullptr);
  free_rx_buffers();
  EXPECT_EQ(fft1_block, nullptr);
  EXPECT_EQ(timf1_buf, nullptr);
}

TEST_F(RxBuffers, SpurStorageTooShortAllocatesNothing) {
  use_mode_defaults(MODE_WCW);
  genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
  genparm[GENPARM_MAX_SPURS] = 10;
  // A long spur time constant together with a storage time of 0 asks for more stored transforms
  // than the ring has.
  genparm[GENPARM_SPUR_TIMECONSTANT] = 200;
  genparm[GENPARM_FIRST_FFT_STORAGE_TIME] = 0;
  compute_rx_buffer_sizes();
  allocate_rx_buffers(1);
  // allocate() is not used here since it demands an exit code of 0. The negative code tells this
  // refusal from the 2 for lack of memory.
  EXPECT_EQ(mode_exit_code, -2);
  EXPECT_EQ(fft1_block, nullptr);
}

TEST_F(RxBuffers, OutOfMemoryIsReportedInTheExitCode) {
  // The largest fft1 ring and a two-second timf1 of 20 MHz input do not fit
  // one block below 2^31 bytes together with everything else.
  iq_input(2, 20000000);
  // With four bytes per value a frame takes 2 x 2 x 4 = 16 bytes, so two seconds at 20 MHz are 640
  // million bytes for timf1 alone.
  ui.rx_input_mode |= DWORD_INPUT;
  use_mode_defaults(MODE_WCW);
  genparm[GENPARM_FIRST_FFT_BANDWIDTH] = 1;
  genparm[GENPARM_FIRST_FFT_STORAGE_TIME] = 2000;
  genparm[GENPARM_MIX1_CHANNELS] = 8;
  genparm[GENPARM_BASEBAND_STORAGE_TIME] = 2000;
  genparm[GENPARM_AD_SPEED] = ui.rx_ad_speed;
  compute_rx_buffer_sizes();
  allocate_rx_buffers(1);
  EXPECT_EQ(mode_exit_code, 2);
  EXPECT_EQ(fft1_block, nullptr);
}

TEST_F(RxBuffers, BlankerWithoutACalibration) {
  use_mode_defaults(MODE_WCW);
  genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  allocate();
  // The recorder inside allocate() ended with that function; this one catches what the blanker
  // tables report.
  TmverrRecorder recorder;
  init_blanker_tables();
  EXPECT_TRUE(recorded_errors().empty());
  EXPECT_EQ(blanker_range, 32);
  EXPECT_EQ(blanker_span, 48);
  // Without a calibrated filter there is no pulse shape to tabulate: the size is 0 and the pulse
  // table stays null, while range and span get fixed values.
  EXPECT_EQ(blanker_size, 0);
  EXPECT_NE(blanker_display, nullptr);
  EXPECT_EQ(blanker_pulses, nullptr);
  EXPECT_EQ(timf2_display_pos, -1);
  EXPECT_EQ(blanker_display[0], blanker_levels[0][0]);
}

// Runs the table maker on smooth, flat and extremely narrow filters. The exact pulses are not
// compared, only the relations between the sizes and the bounds that later indexing relies on.
TEST_F(RxBuffers, BlankerFromACalibratedFilter) {
  struct Shape {
    const char* what;
    std::function<float(int32_t k, int32_t n)> amplitude;
  };
  const Shape shapes[] = {
      {"raised cosine passband",
       [](int32_t k, int32_t n) {
         // x is the distance from the middle in units of 0.4 n. For n = 1000, bin 500 gives 1, bin
         // 300 gives x = -0.5 and an amplitude of 0.5, and bin 100 and below give 0.
         double x = (k - n / 2.0) / (0.4 * n);
         return std::fabs(x) < 1 ? static_cast<float>(0.5 + 0.5 * std::cos(M_PI * x)) : 0.0f;
       }},
      {"flat", [](int32_t, int32_t) { return 1.0f; }},
      {"one bin", [](int32_t k, int32_t n) { return k == n / 3 ? 1.0f : 0.0f; }},
      {"two bins", [](int32_t k, int32_t n) { return k == 10 || k == n - 10 ? 1.0f : 0.0f; }},
      {"narrow band", [](int32_t k, int32_t n) { return std::abs(k - n / 2) < 3 ? 1.0f : 0.0f; }},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.what);
    SetUp();
    iq_input(1, 96000);
    use_mode_defaults(MODE_WCW);
    genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
    allocate();
    // Written after the allocation, which puts the flat default into this array. Bit 0 of
    // corr_flags then marks the filter as calibrated.
    for (int32_t k = 0; k < fft1_size; k++) fft1_filter_ampl[k] = shape.amplitude(k, fft1_size);
    corr_flags = 1;
    TmverrRecorder recorder;
    init_blanker_tables();
    EXPECT_TRUE(recorded_errors().empty());
    ASSERT_NE(blanker_pulses, nullptr);
    EXPECT_EQ(blanker_size, 1 << blanker_n);
    EXPECT_EQ(blanker_span, blanker_pulsewidth + blanker_size / 2);
    // For a pulse width of 4 and a size of 64 the span is 4 + 32 = 36 and the range is the larger
    // of 12 and 9, so 12.
    EXPECT_EQ(blanker_range, std::max(3 * blanker_pulsewidth, blanker_span / 4));
    EXPECT_GE(blanker_pulsewidth, 2);
    for (int32_t i = 0; i < 256; i++) {
      ASSERT_GE(blanker_index[i], 0) << i;
      ASSERT_LE(blanker_index[i], 255) << i;
    }
    // The table holds 256 pulses of blanker_size points with two floats each, which matches the
    // index range 0 to 255 above. isfinite rejects both NaN and infinity.
    for (int32_t i = 0; i < 2 * 256 * blanker_size; i++) ASSERT_TRUE(std::isfinite(blanker_pulses[i])) << i;
    EXPECT_FLOAT_EQ(fft1_level_factor, 1.0f);
    free_rx_buffers();
  }
}

}  // namespace
