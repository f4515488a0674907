// The raw recording's header: round trips, the old layout and refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "io/raw_header.h"
#include "io_files.h"

namespace {

// The helpers turn a header into bytes and back through the real writer and reader, so the tests
// can check sizes, fields and fault texts without a recording on disk. The plain layout is a
// marker, two doubles, five 32-bit words and one byte, 41 bytes in all. A marker for a kept chunk
// puts a length and a body right after the first word, and a first word of zero or more means an
// older, shorter layout. The tests break one valid header a field or a byte at a time.
std::vector<uint8_t> written(const RawFileHeader& h) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  EXPECT_TRUE(write_raw_header(f, h));
  // open_memstream sets the buffer and its size only on a flush or close, so the file is closed
  // before either is read. The buffer then belongs to the caller, who frees it.
  fclose(f);
  std::vector<uint8_t> out(buffer, buffer + size);
  free(buffer);
  return out;
}

bool read_back(std::vector<uint8_t> bytes, RawFileHeader& h, std::string* fault = nullptr) {
  // The reader also gets the total size, which lets it compare a chunk's length with what the file
  // can hold.
  FILE* f = open_bytes(bytes);
  bool ok = read_raw_header(f, static_cast<int64_t>(bytes.size()), h, fault);
  fclose(f);
  return ok;
}

// The valid starting point for the round trip; h{} zeroes the kept chunk, so a live header has
// none.
RawFileHeader live_header() {
  RawFileHeader h{};
  h.marker = RAWFILE_LIVE;
  h.start_time = 1700000000;
  h.centre_mhz = 14.074;
  h.direction = -1;
  h.format_flags = 1 | 4;
  h.rf_channels = 1;
  h.ad_channels = 2;
  h.ad_rate = 192000;
  h.calibration_flags = RAW_FILTER_BLOCK;
  return h;
}

}  // namespace

TEST(RawHeader, RoundTripsLiveAndKeptChunkHeaders) {
  RawFileHeader h = live_header();
  std::vector<uint8_t> bytes = written(h);
  EXPECT_EQ(bytes.size(), 4u + 8 + 8 + 4 * 5 + 1);
  RawFileHeader back;
  ASSERT_TRUE(read_back(bytes, back));
  EXPECT_EQ(back.marker, RAWFILE_LIVE);
  EXPECT_EQ(back.start_time, 1700000000);
  // Compared exactly, since the double is stored in its eight bytes and not rounded through text.
  EXPECT_EQ(back.centre_mhz, 14.074);
  EXPECT_EQ(back.direction, -1);
  EXPECT_EQ(back.format_flags, 5);
  EXPECT_EQ(back.ad_channels, 2);
  EXPECT_EQ(back.ad_rate, 192000);
  EXPECT_EQ(back.calibration_flags, RAW_FILTER_BLOCK);

  h.marker = RAWFILE_RCVR;
  h.kept.length = 40;
  for (int i = 0; i < 40; i++) h.kept.body[i] = static_cast<uint8_t>(i + 1);
  h.rf_channels = 2;
  h.ad_channels = 4;
  h.format_flags = 1 | 2 | 4;
  bytes = written(h);
  // The kept chunk adds its 4-byte length and 40-byte body between the marker and the start time,
  // so the 41 bytes become 85.
  EXPECT_EQ(bytes.size(), 4u + 4 + 40 + 8 + 8 + 4 * 5 + 1);
  ASSERT_TRUE(read_back(bytes, back));
  EXPECT_EQ(back.marker, RAWFILE_RCVR);
  EXPECT_EQ(back.kept.length, 40);
  EXPECT_EQ(back.kept.body[39], 40);
  EXPECT_EQ(back.ad_channels, 4);
}

TEST(RawHeader, AFirstWordOfZeroOrMoreIsTheOldLayout) {
  Bytes b;
  // Here the first word is already the format flags. No start time, centre frequency or direction
  // is stored, so the reader must fill in 0, 0 and +1.
  b.put<int32_t>(5).put<int32_t>(1).put<int32_t>(2).put<int32_t>(96000).put<uint8_t>(0);
  RawFileHeader h;
  ASSERT_TRUE(read_back(b.data, h));
  EXPECT_EQ(h.marker, RAWFILE_OLD);
  EXPECT_EQ(h.format_flags, 5);
  EXPECT_EQ(h.start_time, 0);
  EXPECT_EQ(h.centre_mhz, 0);
  EXPECT_EQ(h.direction, 1);
  EXPECT_EQ(h.ad_rate, 96000);
}

TEST(RawHeader, LongerKeptChunksKeepTheirFirstBytes) {
  std::vector<uint8_t> body(164, 9);
  Bytes b;
  // The body is longer than the header structure keeps. The reader has to step over all 164 bytes
  // all the same: if it stopped after the part it keeps, the centre frequency below would be read
  // from the middle of the body.
  b.put<int32_t>(RAWFILE_AUXI).put<int32_t>(164).raw(body);
  b.put<double>(0).put<double>(7.1).put<int32_t>(1).put<int32_t>(0);
  b.put<int32_t>(1).put<int32_t>(1).put<int32_t>(48000).put<uint8_t>(0);
  RawFileHeader h;
  ASSERT_TRUE(read_back(b.data, h));
  EXPECT_EQ(h.kept.length, KEPT_CHUNK_BYTES);
  EXPECT_EQ(h.centre_mhz, 7.1);
}

TEST(RawHeader, BrokenHeadersAreRefused) {
  // Builds a header in the plain layout with no check of its own, so that values the writer would
  // not normally be given can reach the reader.
  auto header = [](int32_t marker, int32_t direction, int32_t flags, int32_t rf, int32_t ad, int32_t rate,
                   double start) {
    Bytes b;
    b.put<int32_t>(marker).put<double>(start).put<double>(7.0).put<int32_t>(direction).put<int32_t>(flags);
    b.put<int32_t>(rf).put<int32_t>(ad).put<int32_t>(rate).put<uint8_t>(0);
    return b.data;
  };
  RawFileHeader h;
  // Both headers must pass before the broken ones mean anything: the cases differ from the first
  // in the field under test. The second shows that the largest input rate itself is still allowed,
  // while one more is refused.
  ASSERT_TRUE(read_back(header(-1, 1, 0, 1, 2, 48000, 0), h));
  ASSERT_TRUE(read_back(header(-1, 1, 0, 1, 2, LARGEST_INPUT_RATE, 0), h));
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* fault;
  } cases[] = {
      {"marker -7", header(-7, 1, 0, 1, 2, 48000, 0), "Unknown marker -7 in the first word."},
      {"direction 0", header(-1, 0, 0, 1, 2, 48000, 0), "Frequency direction 0: it must be +1 or -1."},
      {"format flags 256", header(-1, 1, 256, 1, 2, 48000, 0), "Format flags 256: they must be 0 to 255."},
      {"rf channels 3", header(-1, 1, 0, 3, 3, 48000, 0), "3 RF channels: there must be 1 or 2."},
      {"ad channels 3 for one rf channel", header(-1, 1, 0, 1, 3, 48000, 0),
       "3 A/D channels do not suit 1 RF channels."},
      {"zero channels", header(-1, 1, 0, 1, 0, 48000, 0), "0 A/D channels do not suit 1 RF channels."},
      {"zero rate", header(-1, 1, 0, 1, 2, 0, 0), "Sampling rate 0 Hz is impossible."},
      {"largest rate", header(-1, 1, 0, 1, 2, 2147483647, 0),
       "Sampling rate 2147483647 Hz is above the fastest input (200060000 Hz)."},
      {"just above the fastest input", header(-1, 1, 0, 1, 2, LARGEST_INPUT_RATE + 1, 0),
       "Sampling rate 200060001 Hz is above the fastest input (200060000 Hz)."},
      {"start time not a number", header(-1, 1, 0, 1, 2, 48000, NAN),
       "The start time or the centre frequency is not a number."},
      {"empty", {}, "The header ends early: the file is cut short."},
  };
  for (const auto& c : cases) {
    std::string fault;
    EXPECT_FALSE(read_back(c.bytes, h, &fault)) << c.what;
    EXPECT_EQ(fault, c.fault) << c.what;
  }
  std::vector<uint8_t> whole = header(-1, 1, 0, 1, 2, 48000, 0);
  // Cuts the 41-byte header at every length from 0 to 40. The last cut lacks just the calibration
  // byte and must still be refused.
  for (size_t n = 0; n < whole.size(); n++)
    EXPECT_FALSE(read_back(std::vector<uint8_t>(whole.begin(), whole.begin() + n), h)) << "cut at " << n;
  // A negative length, one beyond the 100 bytes that follow, and one above the reader's limit.
  for (int32_t length : {-1, 1000, RAW_KEPT_CHUNK_LIMIT + 1}) {
    Bytes b;
    b.put<int32_t>(RAWFILE_RCVR).put<int32_t>(length).raw(std::vector<uint8_t>(100));
    EXPECT_FALSE(read_back(b.data, h)) << "kept chunk length " << length;
  }
}
