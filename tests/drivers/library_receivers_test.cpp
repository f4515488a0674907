// The library receivers' conversions of their libraries' samples, their
// rate and frequency rules, and the real libraries' names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/airspy.h"
#include "drivers/airspyhf.h"
#include "drivers/bladerf.h"
#include "drivers/library_loaders.h"
#include "drivers/library_receivers.h"
#include "drivers/mirics.h"
#include "drivers/rtl2832.h"
#include "drivers/sdr_input_common.h"
#include "drivers/test_library_dir.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "wideband/rx_buffers.h"

namespace {

// The results follow 256 * byte - 32604: 127 gives 32512 - 32604 = -92 and 128 gives 164. Zero
// thus lies at about 127.4 and not at 127.5, and both ends stay within 16 bits.
TEST(LibraryReceiverSamples, RtlBytesBecomeSixteenBitSamples) {
  const uint8_t bytes[] = {0, 127, 128, 255};
  int16_t out[4];
  convert_rtl2832_bytes(bytes, 4, out);
  EXPECT_EQ(out[0], -32604);
  EXPECT_EQ(out[1], -92);
  EXPECT_EQ(out[2], 164);
  EXPECT_EQ(out[3], 32676);
}

TEST(LibraryReceiverSamples, BladerfTwelveBitPairsAreScaledAndSummedByTheFactor) {
  struct Case {
    int32_t factor;
    std::vector<uint16_t> words;
    std::vector<int16_t> pairs;
  };
  const Case cases[] = {
      {0, {0x0FFF, 0x0001}, {-16, 16}},
      {0, {0x0800, 0x07FF}, {-32768, 32752}},
      {1, {100, 200, 300, 400}, {3200, 4800}},
      {2, {1, 2, 3, 4, 5, 6, 0x0FFF, 0x0FFE}, {4 * 8, 4 * 10}},
      // A group that is not complete gives nothing.
      {1, {100, 200}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    // As long as the input, which is enough for factor 0, where each pair gives a pair.
    std::vector<int16_t> out(c.words.size());
    const int32_t pairs = convert_bladerf_samples(c.words.data(), static_cast<int32_t>(c.words.size() / 2), c.factor,
                                                  out.data());
    // Cutting the output to the returned number of pairs lets one comparison check both the count
    // and the values; an incomplete group must return 0.
    out.resize(2 * pairs);
    EXPECT_EQ(out, c.pairs);
  }
}

TEST(LibraryReceiverSamples, MiricsBytesAreSignedAndSixteenBitValuesPassAsTheyAre) {
  const uint8_t bytes[] = {0x80, 0x7F, 0x00, 0xFF};
  int16_t out[4];
  // The return value is in bytes of output: four 8-bit samples grow to 8 bytes, each multiplied by
  // 256, so 0xFF is -1 and becomes -256.
  EXPECT_EQ(convert_mirics_samples(bytes, 4, true, out), 8);
  EXPECT_EQ(out[0], -32768);
  EXPECT_EQ(out[1], 32512);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], -256);
  EXPECT_EQ(convert_mirics_samples(bytes, 4, false, out), 4);
  // The bytes are taken low byte first: 0x80, 0x7F reads as 0x7F80.
  EXPECT_EQ(out[0], static_cast<int16_t>(0x7F80));
  EXPECT_EQ(out[1], static_cast<int16_t>(0xFF00));
}

TEST(LibraryReceiverSamples, AirspyHfFloatsBecomeThirtyTwoBitValuesHeldAtTheirRange) {
  // Full scale is 0x55000000, about two thirds of the 32-bit range, which leaves room for values
  // above 1.0.
  EXPECT_EQ(airspyhf_sample_value(1.0f), 1426063360);
  EXPECT_EQ(airspyhf_sample_value(-0.5f), -713031680);
  EXPECT_EQ(airspyhf_sample_value(0.0f), 0);
  // 3.0 would be 4278190080, beyond the range of int32_t, so the value is held at the limit and
  // must not wrap to the other sign.
  EXPECT_EQ(airspyhf_sample_value(3.0f), 2147483647);
  EXPECT_EQ(airspyhf_sample_value(-3.0f), -2147483647 - 1);
}

// The ring as a mode makes it, small, for the callbacks.
class CallbackRing : public ::testing::Test {
 protected:
  void SetUp() override {
    // A pattern that the tests don't write themselves, so a place the callbacks left alone still
    // reads as 0x5555.
    ring_.assign(RING, 0x55);
    saved_ = {timf1_buf, timf1_bytes, timf1_mask, snd[RXAD].block_bytes};
    timf1_buf = ring_.data();
    timf1_bytes = RING;
    // Works as a mask only because the size of the ring is a power of two.
    timf1_mask = RING - 1;
    snd[RXAD].block_bytes = 64;
    timf1_wr = 0;
    // Comes after timf1_wr is set to 0, as the callback's write position is expected to start
    // there as well.
    start_timf1_callback_input();
    // The second unit keeps its own write position, since its transfers arrive apart from those of
    // the first.
    airspy_second_wr = 0;
  }
  void TearDown() override {
    timf1_buf = saved_.buf;
    timf1_bytes = saved_.bytes;
    timf1_mask = saved_.mask;
    snd[RXAD].block_bytes = saved_.block;
    // In this state airspy_callback answers -1, so a late transfer is refused once the test ring
    // is gone.
    airspy_state = AIRSPY_STOPPING;
  }
  // Copies the two bytes instead of casting the pointer, so that alignment and type rules don't
  // matter at any byte offset.
  int16_t at(int32_t byte) const {
    int16_t v;
    memcpy(&v, &ring_[byte], 2);
    return v;
  }
  static constexpr int32_t RING = 256;
  std::vector<uint8_t> ring_;
  struct Saved {
    uint8_t* buf;
    int32_t bytes, mask, block;
  } saved_;
};

TEST_F(CallbackRing, AirspyUnitsFillTheirSlotsOfTheFrameByLayout) {
  struct Case {
    int32_t channels, real;
    int32_t frame;
    // Where the second unit's first value lies.
    int32_t second_at;
  };
  // A unit's sample is 4 bytes for I/Q and 2 for real input. The frame is that times the number of
  // units, and the second unit's slot starts right behind the first one's.
  const Case cases[] = {{1, 0, 4, -1}, {1, 1, 2, -1}, {2, 0, 8, 4}, {2, 1, 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " units, real " << c.real);
    SetUp();
    // Entry 9 holds the number of units that the frame is built for.
    airspy_par[9] = c.channels;
    airspy_par[AIRSPY_REAL_MODE] = c.real;
    EXPECT_EQ(airspy_frame_bytes(), c.frame);
    int16_t first[4] = {1, 2, 3, 4}, second[4] = {-1, -2, -3, -4};
    airspy_transfer t{};
    t.samples = first;
    // Either way the transfer covers all four values: four real samples or two I/Q pairs.
    t.sample_count = c.real ? 4 : 2;
    // While starting, the callback accepts the transfer with 0, which keeps the stream going, but
    // neither writes to the ring nor moves the position.
    airspy_state = AIRSPY_STARTING;
    EXPECT_EQ(airspy_callback(&t), 0);
    EXPECT_EQ(timf1_callback_wr, 0) << "a starting transfer changes nothing";
    EXPECT_EQ(at(0), 0x5555);
    airspy_state = AIRSPY_RUNNING;
    EXPECT_EQ(airspy_callback(&t), 0);
    const int32_t unit = c.real ? 2 : 4;
    // The first unit's position steps over whole frames, including the slot of the second: four
    // real samples of two units take 4 * 4 = 16 bytes.
    EXPECT_EQ(timf1_callback_wr, t.sample_count * c.frame);
    // The unit is in bytes and the source in 16-bit values, hence the division by 2: for I/Q,
    // sample 1 starts at value 2.
    for (int32_t k = 0; k < t.sample_count; k++) EXPECT_EQ(memcmp(&ring_[k * c.frame], first + k * unit / 2, unit), 0);
    if (c.second_at >= 0) {
      t.samples = second;
      EXPECT_EQ(airspy_callback2(&t), 0);
      EXPECT_EQ(airspy_second_wr, t.sample_count * c.frame);
      for (int32_t k = 0; k < t.sample_count; k++)
        EXPECT_EQ(memcmp(&ring_[k * c.frame + c.second_at], second + k * unit / 2, unit), 0);
    }
    airspy_state = AIRSPY_STOPPING;
    // Any value other than 0 tells libairspy to end the stream.
    EXPECT_EQ(airspy_callback(&t), -1);
  }
}

TEST_F(CallbackRing, AirspyFramesWrapAtTheRingsEnd) {
  airspy_par[9] = 2;
  airspy_par[AIRSPY_REAL_MODE] = 1;
  airspy_state = AIRSPY_RUNNING;
  // One frame of 4 bytes is left before the end of the ring: the first goes to 252, the second to
  // 0, and both positions finish at (252 + 8) & 255 = 4.
  timf1_callback_wr = RING - 4;
  airspy_second_wr = RING - 4;
  int16_t first[2] = {11, 12}, second[2] = {21, 22};
  airspy_transfer t{};
  t.sample_count = 2;
  t.samples = first;
  airspy_callback(&t);
  t.samples = second;
  airspy_callback2(&t);
  EXPECT_EQ(at(RING - 4), 11);
  EXPECT_EQ(at(RING - 2), 21);
  EXPECT_EQ(at(0), 12);
  EXPECT_EQ(at(2), 22);
  EXPECT_EQ(timf1_callback_wr, 4);
  EXPECT_EQ(airspy_second_wr, 4);
}

// The dongle's gap reaches from 300001 to 900000. Its middle decides: 600000 is 300000 away from
// the lower end and goes down, 600001 is 300000 away from 900001 and goes up.
TEST(LibraryReceiverRules, RtlRatesInTheGapGoToTheNearerEnd) {
  const int32_t cases[][2] = {{230000, 230000}, {300000, 300000}, {300001, 300000}, {600000, 300000},
                              {600001, 900001}, {900000, 900001}, {900001, 900001}, {2400000, 2400000}};
  for (const auto& c : cases) EXPECT_EQ(rtl2832_entered_rate(c[0]), c[1]) << c[0];
}

TEST(LibraryReceiverRules, CrystalCorrectionOfRateAndFrequency) {
  // 768000 * 100e-8 is 0.768, which rounds to 1. The rate goes up with the correction, while the
  // frequency below goes down.
  EXPECT_EQ(corrected_rate(768000, 100), 768001);
  EXPECT_EQ(corrected_rate(2048000, 0), 2048000);
  fg_par.center_freq = 100;
  EXPECT_EQ(corrected_frequency(150), 99999850u);
  // The frequency is kept in MHz as a floating-point number and must still come out as the exact
  // whole number of hertz.
  fg_par.center_freq = 7.1;
  EXPECT_EQ(corrected_frequency(0), 7100000u);
}

TEST(LibraryReceiverRules, TransferSizesFollowTheBlock) {
  struct Case {
    int32_t block_bytes;
    int32_t rtl_bytes, mirics_bytes;
  };
  rtl2832_par[0] = 2048000;
  // A transfer is half a block but not less than 512 bytes, so the smallest block gives 512 and
  // not 256.
  for (const Case& c : {Case{8192, 4096, 4096}, Case{2048, 1024, 1024}, Case{512, 512, 512}}) {
    snd[RXAD].block_bytes = c.block_bytes;
    EXPECT_EQ(rtl2832_buffer_bytes(), c.rtl_bytes);
    EXPECT_EQ(mirics_buffer_bytes(), c.mirics_bytes);
  }
  // The loop leaves the block at 512 bytes, so it is set again: the count of 50 belongs to
  // transfers of 4096 bytes at a rate of 2048000.
  snd[RXAD].block_bytes = 8192;
  EXPECT_EQ(rtl2832_buffer_count(), 50);
}

TEST(LibraryReceiverRules, AirspyHfFirmwareBeforeR302IsOld) {
  // The numbers are compared from the left: R2.9.9 is old although its later numbers are larger
  // than those of R3.0.2. A text that holds no version doesn't count as old.
  const std::pair<const char*, bool> cases[] = {
      {"R3.0.1", true}, {"R2.9.9", true}, {"R3.0.2", false}, {"R3.1.0", false}, {"R4.0.0", false}, {"junk", false}};
  for (const auto& [text, old] : cases) EXPECT_EQ(airspyhf_firmware_outdated(text), old) << text;
}

TEST(LibraryReceiverRules, SerialsAreStoredAsBlankPaddedWords) {
  int32_t words[3];
  serial_to_words("00000001", words, 3);
  EXPECT_EQ(words[0], 0x30303030);
  // The first character goes to the lowest byte, so "0001" becomes 0x31303030. The third word has
  // no characters left and is filled with blanks, 0x20.
  EXPECT_EQ(words[1], 0x31303030);
  EXPECT_EQ(words[2], 0x20202020);
  EXPECT_TRUE(serial_matches("00000001", words, 3));
  EXPECT_FALSE(serial_matches("00000002", words, 3));
  // Only the first 12 characters count.
  serial_to_words("ABCDEFGHIJKLMNOP", words, 3);
  // Three words hold 12 characters, so the different ends behind the L are not compared.
  EXPECT_TRUE(serial_matches("ABCDEFGHIJKLxxxx", words, 3));
}

// The installed libraries of the receivers have every name that the program
// binds.
TEST(LibraryReceiverLibraries, TheInstalledLibrariesBindEveryName) {
  // Holds no fakes, so that the loads below get the libraries installed on the system.
  TestLibraryDir empty("InstalledReceiverLibraries");
  struct Library {
    RunTimeLibrary* library;
    const char* name;
  };
  for (const Library& l : {Library{&rtl2832_library, "rtlsdr"}, Library{&bladerf_library, "bladeRF"},
                           Library{&airspy_library, "airspy"}, Library{&airspyhf_library, "airspyhf"},
                           Library{&mirics_library, "mirisdr"}}) {
    SCOPED_TRACE(l.name);
    const bool loaded = load_run_time_library(*l.library, false);
    // This exception is for the Mirics library alone; any of the others that fails to load fails
    // the test.
    if (l.library == &mirics_library && !loaded) {
      // Debian's libmirisdr is an older one without the format, IF and
      // transfer calls: the program refuses it as not compatible.
      void* handle = platform::library_load(l.library->file);
      ASSERT_NE(handle, nullptr) << "the library is installed";
      // Shows that the refusal comes from the missing function and not from a file that can't be
      // loaded at all.
      EXPECT_EQ(platform::library_symbol(handle, "mirisdr_set_sample_format"), nullptr);
      platform::library_free(handle);
      continue;
    }
    ASSERT_TRUE(loaded);
    for (int32_t k = 0; k < l.library->required_count; k++) {
      void* pointer;
      // The table holds the address of each function pointer. Copying the bytes reads the pointer
      // bound there without a cast between function and object pointers.
      memcpy(&pointer, l.library->required[k].pointer, sizeof pointer);
      EXPECT_NE(pointer, nullptr) << l.library->required[k].name;
    }
    unload_run_time_library(*l.library);
  }
}

}  // namespace
