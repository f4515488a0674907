// The IF and DDC1 streams: their tables, settings and errors, the demo
// device's signals and the simulated receiver's streams.
#include <gtest/gtest.h>

#include <cstring>

#include "../support.h"
#include "ddcapi/ddc1_stream.h"
#include "receiver_fixture.h"
#include "stream_fixture.h"

TEST(DDC1Tables, BlockSizesRequestsAndWidening) {
  struct Size {
    DWORD asked, used;
  } sizes[] = {{1, 64}, {64, 64}, {65, 128}};
  for (const Size& s : sizes) EXPECT_EQ(round_up_64(s.asked), s.used) << s.asked;
  struct Flight {
    DWORD samples, rate, requests;
  } flights[] = {{1024, 25000, 12}, {64, 2500000, 20}, {16384, 25000, 2}};
  for (const Flight& f : flights) EXPECT_EQ(ddc1_requests_in_flight(f.samples, f.rate), f.requests) << f.samples;

  uint8_t wire[16] = {0x01, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03};
  widen_ddc1_samples(wire, 2);
  int32_t widened[4];
  memcpy(widened, wire, sizeof widened);
  EXPECT_EQ(static_cast<uint32_t>(widened[0]), 0x80000100u);
  EXPECT_EQ(static_cast<uint32_t>(widened[1]), 0x7FFFFF00u);
  EXPECT_EQ(widened[2], 0);
  EXPECT_EQ(static_cast<uint32_t>(widened[3]), 0x03020100u);
}

// Each slot is the rising half of a symmetric response: the centre tap is
// the largest and the last sent, and nothing follows it.
TEST(DDC1Tables, RecordsCarryTheTypesHalfResponse) {
  for (DWORD type = 0; type < 21; ++type) {
    std::vector<uint8_t> record = StartDDC1Record(type);
    const DDC1Config& c = DDC1ConfigTable[type];
    ASSERT_EQ(record.size(), 18u + 2 * c.coefficient_words) << type;
    uint32_t bits, rate;
    memcpy(&bits, record.data() + 10, 4);
    memcpy(&rate, record.data() + 14, 4);
    EXPECT_EQ(bits, 32u);
    EXPECT_EQ(rate, DDCTypeTable[type].SampleRate);
    std::vector<int32_t> taps(c.coefficient_words / 2);
    memcpy(taps.data(), record.data() + 18, 4 * taps.size());
    EXPECT_EQ(*std::max_element(taps.begin(), taps.end()), taps.back()) << type;
    EXPECT_GT(taps.back(), 80000) << type;
    const uint16_t* slot = DDC1CoefficientSlot(type);
    for (int w = c.coefficient_words; w < 468; ++w) ASSERT_EQ(slot[w], 0) << type;
  }
  EXPECT_EQ(DDC1ConfigTable[0].coefficient_words, 468);
  EXPECT_EQ(DDC1ConfigTable[20].coefficient_words, 114);
}

inline int lines_of(const std::string& text, const std::string& start) {
  int count = 0;
  for (size_t at = 0; (at = text.find(start, at)) != std::string::npos; at += start.size()) ++count;
  return count;
}

class StreamTest : public ReceiverTest {
 protected:
  // A powered simulated unit with the given scenario lines.
  TDevice& powered(const std::vector<std::string>& scenario) {
    unit = add("unit 10C01000 1 1.4");
    for (const std::string& line : scenario) EXPECT_EQ(add(line), unit) << line;
    TDevice& d = opened(unit);
    EXPECT_TRUE(d.SetPower(TRUE)) << last_error();
    d.SetCallbackObject(&callback);
    vt84rx_sim_clear_transcript(unit);
    return d;
  }
  TDevice& demo() {
    TDevice& d = device();
    EXPECT_TRUE(d.Open(nullptr));
    EXPECT_TRUE(d.SetPower(TRUE));
    d.SetCallbackObject(&callback);
    return d;
  }
  void TearDown() override {
    for (TDevice* d : devices) d->Close();
    ReceiverTest::TearDown();
  }
  int unit = -1;
  RecordingCallback callback;
};

TEST_F(StreamTest, BadArgumentsAndStatesGiveTheirErrors) {
  TDevice& closed = device();
  TDevice& unpowered = device();
  ASSERT_TRUE(unpowered.Open(nullptr));
  TDevice& d = demo();
  VT84RXDDCInfo info;
  DWORD value;
  int hz;
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"closed StartDDC1", [&] { return closed.StartDDC1(64); }, ERROR_INVALID_HANDLE},
      {"GetDDCInfo 21", [&] { return d.GetDDCInfo(21, &info); }, ERROR_INVALID_PARAMETER},
      {"SetDDC1 21", [&] { return d.SetDDC1(21); }, ERROR_INVALID_PARAMETER},
      {"StartDDC1 0", [&] { return d.StartDDC1(0); }, ERROR_INVALID_PARAMETER},
      {"SetDDC2Frequency 3", [&] { return d.SetDDC2Frequency(3, 0); }, ERROR_INVALID_PARAMETER},
      {"GetDDC2Frequency NULL", [&] { return d.GetDDC2Frequency(0, nullptr); }, ERROR_INVALID_PARAMETER},
      {"GetDDC2Frequency 3", [&] { return d.GetDDC2Frequency(3, &hz); }, ERROR_INVALID_PARAMETER},
      {"GetDDC1Count NULL", [&] { return d.GetDDC1Count(nullptr); }, ERROR_INVALID_PARAMETER},
      {"playback 24 bits", [&] { return d.StartDDC1Playback(64, 24); }, ERROR_INVALID_PARAMETER},
      {"playback 0 samples", [&] { return d.StartDDC1Playback(0, 16); }, ERROR_INVALID_PARAMETER},
      {"StartDDC2 channel 3", [&] { return d.StartDDC2(3, 64); }, ERROR_INVALID_PARAMETER},
      {"StartDDC2 without DDC1", [&] { return d.StartDDC2(0, 64); }, ERROR_NOT_READY},
      {"StartAudio without DDC2", [&] { return d.StartAudio(0, 64); }, ERROR_NOT_READY},
      {"unpowered StartIF", [&] { return unpowered.StartIF(100); }, ERROR_NOT_READY},
      {"unpowered StartDDC1", [&] { return unpowered.StartDDC1(64); }, ERROR_NOT_READY},
      {"unpowered playback", [&] { return unpowered.StartDDC1Playback(64, 0); }, ERROR_NOT_READY},
      {"unpowered audio playback", [&] { return unpowered.StartAudioPlayback(0, 64); }, ERROR_NOT_READY},
      {"SetDDC1 while running", [&] { return d.StartDDC1(64) && d.SetDDC1(7); }, ERROR_BUSY},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(last_error(), c.error) << c.what;
  }
  ASSERT_TRUE(d.StopDDC1());
  ASSERT_TRUE(d.SetDDC1(7));
  DWORD type;
  ASSERT_TRUE(d.GetDDC2(&type, &info));
  EXPECT_EQ(type, 5u);
  EXPECT_EQ(info.SampleRate, 80000u);
  ASSERT_TRUE(d.GetDDC1Count(&value));
  EXPECT_EQ(value, 21u);
}

TEST_F(StreamTest, DDC2FrequencyIsReducedIntoHalfTheDDC1Rate) {
  TDevice& d = demo();
  ASSERT_TRUE(d.SetDDC1(3));  // 50,000 Hz
  struct Case {
    int asked, stored;
  } cases[] = {{-30000, -5000}, {25000, 0}, {24999, 24999}, {-25000, 0}, {60000, 10000}};
  for (const Case& c : cases) {
    ASSERT_TRUE(d.SetDDC2Frequency(1, c.asked));
    int stored;
    ASSERT_TRUE(d.GetDDC2Frequency(1, &stored));
    EXPECT_EQ(stored, c.stored) << c.asked;
  }
}

// At 15 MHz and type 0 the demo shows its three carriers, the middle one
// 12 dB above the others; at 10 MHz only noise.
TEST_F(StreamTest, DemoDeviceShowsItsCarriersAtFifteenMegahertz) {
  TDevice& d = demo();
  callback.keep_samples = 8192;
  ASSERT_TRUE(d.SetDDC1Frequency(15000000));
  ASSERT_TRUE(d.StartDDC1(1024));
  ASSERT_TRUE(eventually([&] { return callback.ddc1_samples >= 9000; }));
  auto x = callback.last_ddc1();
  double low = tone_amplitude(x, 25000, -1000), mid = tone_amplitude(x, 25000, 0),
         high = tone_amplitude(x, 25000, 1000), gap = tone_amplitude(x, 25000, 5000);
  EXPECT_NEAR(20 * std::log10(mid / low), 12.04, 0.3);
  EXPECT_NEAR(20 * std::log10(mid / high), 12.04, 0.3);
  EXPECT_GT(low, 30 * gap);
  EXPECT_EQ(callback.ddc1_bits, 32u);

  ASSERT_TRUE(d.StopDDC1());
  ASSERT_TRUE(d.SetDDC1Frequency(10000000));
  callback.ddc1_samples = 0;
  ASSERT_TRUE(d.StartDDC1(1024));
  ASSERT_TRUE(eventually([&] { return callback.ddc1_samples >= 9000; }));
  x = callback.last_ddc1();
  EXPECT_LT(tone_amplitude(x, 25000, 0), 3 * tone_amplitude(x, 25000, 5000) + 1e-4);
  EXPECT_LT(tone_amplitude(x, 25000, 0), low / 30);
}

TEST_F(StreamTest, DemoIfBlocksComeOncePerPeriod) {
  TDevice& d = demo();
  ASSERT_TRUE(d.StartIF(20));
  ASSERT_TRUE(eventually([&] { return callback.if_blocks >= 3; }));
  ASSERT_TRUE(d.StopIF());
  int blocks = callback.if_blocks;
  platform::sleep_ms(60);
  EXPECT_EQ(callback.if_blocks, blocks);
  EXPECT_EQ(callback.if_header, 1000);
  EXPECT_EQ(callback.if_rate, 100000000u);
  EXPECT_EQ(callback.if_samples.size(), 65536u);
}

TEST_F(StreamTest, ReceiverStreamsInTheStartedFormat) {
  TDevice& d = powered({"carrier 10001000 -6", "pace fast"});
  callback.keep_samples = 4096;
  ASSERT_TRUE(d.StartDDC1(1000));
  ASSERT_TRUE(eventually([&] { return callback.ddc1_samples >= 8192; }));
  ASSERT_TRUE(d.StopDDC1());
  std::string text = transcript(unit);
  EXPECT_EQ(text.substr(0, text.find('\n')), "START_DDC1 17 4040 3904 1184 468 (954 bytes)");
  EXPECT_NE(text.find("READ_DDC1 0"), std::string::npos);
  EXPECT_NE(text.find("STOP_DDC1 0"), std::string::npos);
  auto x = callback.last_ddc1();
  EXPECT_NEAR(tone_amplitude(x, 25000, 1000), 0.5, 0.01);

  ASSERT_TRUE(d.StartIF(10));
  ASSERT_TRUE(eventually([&] { return callback.if_blocks >= 2; }));
  EXPECT_EQ(callback.if_header, 1000);
  EXPECT_EQ(callback.if_rate, 100000000u);
}

// With the spectrum inverted every odd sample of the IF comes negated, so
// that a tone at f shows at half the rate minus f. The carrier at an
// eighth of the 100 MHz rate repeats every eight samples: every block is
// the same.
TEST_F(StreamTest, InvertedSpectrumNegatesTheOddIfSamples) {
  TDevice& d = powered({"carrier 12500000 -6", "pace fast"});
  auto block_of = [&](BOOL inverted) {
    EXPECT_TRUE(d.SetInverted(inverted));
    const int from = callback.if_blocks;
    EXPECT_TRUE(d.StartIF(10));
    EXPECT_TRUE(eventually([&] { return callback.if_blocks >= from + 2; }));
    EXPECT_TRUE(d.StopIF());
    std::lock_guard lock(callback.mutex);
    return callback.if_samples;
  };
  const std::vector<short> plain = block_of(FALSE), inverted = block_of(TRUE);
  ASSERT_EQ(plain.size(), 65536u);
  ASSERT_EQ(inverted.size(), 65536u);
  EXPECT_EQ(plain[0], 16422) << "the carrier at -6 dBFS, phase 0";
  EXPECT_EQ(plain[1], 11612);
  for (size_t i = 0; i < plain.size(); ++i)
    ASSERT_EQ(inverted[i], i % 2 ? -plain[i] : plain[i]) << "sample " << i;
}

// A read under one sample is dropped; a partial one is made whole with
// zeros; an empty one delivers nothing.
TEST_F(StreamTest, ShortReadsAreFilledAndEmptyOnesDropped) {
  TDevice& d = powered({"carrier 10001000 -6", "pace fast", "script short 100"});
  ASSERT_TRUE(d.StartDDC1(128));
  ASSERT_TRUE(eventually([&] { return callback.ddc1_blocks >= 4; }));
  ASSERT_TRUE(d.StopDDC1());
  auto x = callback.last_ddc1();
  ASSERT_GE(x.size(), 256u);
  for (size_t k = x.size() - 28; k < x.size(); ++k) EXPECT_EQ(x[k], std::complex<double>(0, 0)) << k;
  EXPECT_GT(std::abs(x[x.size() - 29]), 0.4);
  EXPECT_EQ(callback.ddc1_samples % 128, 0u);

  TDevice& e = powered({"pace fast", "script empty"});
  RecordingCallback empty;
  e.SetCallbackObject(&empty);
  ASSERT_TRUE(e.StartDDC1(128));
  ASSERT_TRUE(eventually([&] { return lines_of(transcript(unit), "READ_DDC1") > 40; }));
  ASSERT_TRUE(e.StopDDC1());
  EXPECT_EQ(empty.ddc1_blocks, 0);
}

// Unplugged mid-stream: the stream thread ends by itself, the unit reads as
// disconnected, starts fail, settings are only stored, nothing hangs.
TEST_F(StreamTest, UnplugMidStreamEndsTheDDC1Thread) {
  TDevice& d = powered({"pace fast", "script unplug 5"});
  ASSERT_TRUE(d.StartDDC1(256));
  ASSERT_TRUE(eventually([&] { return !d.IsConnected(); }));
  // The reissue after the unplug, or the stop of the disconnection, ends
  // the loop before the later completed reads.
  EXPECT_LE(callback.ddc1_blocks, 5);
  EXPECT_FALSE(d.StartDDC1(512));
  EXPECT_EQ(last_error(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(d.StartIF(10));
  EXPECT_EQ(last_error(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(d.SetAttenuator(9));
  DWORD db;
  ASSERT_TRUE(d.GetAttenuator(&db));
  EXPECT_EQ(db, 9u);
  EXPECT_TRUE(d.StopDDC1());
}

TEST_F(StreamTest, StopReturnsOverStalledReads) {
  TDevice& d = powered({"script stall"});
  ASSERT_TRUE(d.StartDDC1(64));
  ASSERT_TRUE(d.StartIF(10));
  platform::sleep_ms(30);
  EXPECT_TRUE(d.StopDDC1());
  EXPECT_TRUE(d.StopIF());
  EXPECT_EQ(callback.ddc1_blocks, 0);
}

// A stop the receiver refused kept the running flag without a thread: the
// same start used to answer TRUE with no stream behind it.
TEST_F(StreamTest, StartAfterAFailedStopStartsAgain) {
  TDevice& d = powered({"pace fast"});
  ASSERT_TRUE(d.StartDDC1(256));
  vt84rx_sim_fail(unit, IOCTL_VT84RX_STOP_DDC1, 1, 31);
  EXPECT_FALSE(d.StopDDC1());
  EXPECT_EQ(last_error(), 31u);
  vt84rx_sim_clear_transcript(unit);
  int before = callback.ddc1_blocks;
  ASSERT_TRUE(d.StartDDC1(256));
  EXPECT_NE(transcript(unit).find("START_DDC1"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return callback.ddc1_blocks > before + 3; }));
}

// A setting made from the stream's own callback that meets the unplugged
// unit used to drop the stream thread's handle without waiting for it:
// StopDDC1 then returned while the callback still ran.
TEST_F(StreamTest, SetterInTheStreamCallbackMeetingTheUnplugEndsTheThreadInOrder) {
  TDevice& d = powered({"pace fast"});
  std::atomic<bool> unplugged{false}, callback_done{false};
  callback.on_ddc1 = [&] {
    if (unplugged.exchange(true)) return;
    vt84rx_sim_unplug(unit);
    d.SetDDC1Frequency(7000000);
    platform::sleep_ms(100);
    callback_done = true;
  };
  ASSERT_TRUE(d.StartDDC1(256));
  ASSERT_TRUE(eventually([&] { return unplugged.load(); }));
  // Its own request may still meet the unplugged unit: its error then.
  if (!d.StopDDC1()) {
    EXPECT_EQ(last_error(), ERROR_DEVICE_NOT_CONNECTED);
  }
  EXPECT_TRUE(callback_done);
  EXPECT_FALSE(d.IsConnected());
}

// The simulated receiver checks what a real one would refuse.
TEST_F(StreamTest, SimulatedReceiverRefusesBadStreamRequests) {
  TDevice& d = powered({});
  std::vector<uint8_t> good = StartDDC1Record(0);
  auto with = [&](int at, uint32_t value) {
    std::vector<uint8_t> record = good;
    memcpy(record.data() + at, &value, 4);
    return record;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    DWORD error;
  } cases[] = {
      {"the type's record", good, ERROR_SUCCESS},
      {"24 bits", with(10, 24), ERROR_INVALID_PARAMETER},
      {"a rate of no type", with(14, 44100), ERROR_INVALID_PARAMETER},
      {"a word short", std::vector<uint8_t>(good.begin(), good.end() - 2), ERROR_INVALID_PARAMETER},
      {"16 bits", with(10, 16), ERROR_SUCCESS},
  };
  for (const Case& c : cases)
    EXPECT_EQ(d.SendIoctl(IOCTL_VT84RX_START_DDC1, c.record.data(), static_cast<DWORD>(c.record.size()), nullptr, 0),
              c.error)
        << c.what;
  uint32_t zero = 0;
  std::vector<uint8_t> samples(6 * 64);
  EXPECT_EQ(d.SendIoctl(IOCTL_VT84RX_READ_DDC1, &zero, 4, samples.data(), static_cast<DWORD>(samples.size())),
            ERROR_NOT_READY);
  for (const char* line : {"carrier 1000", "noise 3", "pace slow", "script unplug", "script jump", "carrier 1 -3 fm 1 2"})
    EXPECT_EQ(vt84rx_sim_add(line), -1) << line;
}
