// The WAV header: the bytes written, and the reader's formats, chunks and
// refusals.
#include <gtest/gtest.h>

#include "io/wav_files.h"
#include "io_files.h"
#include "support.h"

namespace {

// Builds everything up to the end of the fmt chunk; the caller adds further chunks and the data.
// The RIFF length is a fixed 1000 whatever the real size, so headers that read well here also show
// that the reader does not hold the file to it.
Bytes riff_start(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint32_t fmt_length = 16) {
  Bytes b;
  b.text("RIFF").put<uint32_t>(1000).text("WAVEfmt ").put<uint32_t>(fmt_length);
  b.put<uint16_t>(tag).put<uint16_t>(channels).put<uint32_t>(rate).put<uint32_t>(rate * align);
  b.put<uint16_t>(align);
  // The fields before this take 14 bytes, so the loop fills the fmt chunk up to the length asked
  // for. The test on channels avoids a division by zero in the case of no channels.
  for (uint32_t i = 14; i < fmt_length; i++) b.put<uint8_t>(channels ? static_cast<uint8_t>(8 * align / channels) : 0);
  return b;
}

// Eight zero bytes follow the chunk header, so a reader that stops at the first sample stands 8
// bytes before the end.
Bytes& data_chunk(Bytes& b) { return b.text("data").put<uint32_t>(8).put<uint64_t>(0); }

// Returns the stage at which the reader stopped, 0 for a header it accepts. The position is taken
// before the file is closed.
int32_t read(std::vector<uint8_t> bytes, WavInput& in, long* position = nullptr) {
  FILE* f = open_bytes(bytes);
  int32_t stage = read_wav_header(f, static_cast<int64_t>(bytes.size()), in);
  if (position) *position = ftell(f);
  fclose(f);
  return stage;
}

// Low byte first, with a zero high byte, which is right for ASCII text only: 'S' becomes 0x53
// 0x00.
std::vector<uint8_t> utf16(const std::string& s) {
  std::vector<uint8_t> out;
  for (char c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

}  // namespace

TEST(WavHeader, WritesThePlainHeaderByteForByte) {
  uint8_t out[WAV_HEADER_MAX_BYTES];
  // The last argument is the length of the whole file, from which both lengths are derived: 4044 -
  // 8 = 4036 for RIFF and 4044 - 44 = 4000 for the data. The byte rate is 48000 * 2 * 2 = 192000.
  ASSERT_EQ(make_wav_header(out, 2, 48000, 2, RAWFILE_LIVE, nullptr, 44 + 4000), 44);
  Bytes expected;
  expected.text("RIFF").put<uint32_t>(4036).text("WAVEfmt ").put<uint32_t>(16).put<uint16_t>(1);
  expected.put<uint16_t>(2).put<uint32_t>(48000).put<uint32_t>(192000).put<uint16_t>(4).put<uint16_t>(16);
  expected.text("data").put<uint32_t>(4000);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 44), expected.data);
  // While the file is written the lengths come from the largest length.
  make_wav_header(out, 1, 8000, 3, RAWFILE_LIVE, nullptr, WAV_OPEN_LENGTH);
  uint32_t riff, data;
  memcpy(&riff, out + 4, 4);
  memcpy(&data, out + 40, 4);
  EXPECT_EQ(riff, 2147483647u - 8);
  EXPECT_EQ(data, 2147483647u - 44);
}

TEST(WavHeader, AKeptChunkGoesBeforeTheData) {
  WavExtraChunk kept{40, {}};
  // The bytes start at 100 and rise, so finding 100 at offset 44 shows that the body begins right
  // behind its id and length.
  for (int i = 0; i < 40; i++) kept.body[i] = static_cast<uint8_t>(100 + i);
  uint8_t out[WAV_HEADER_MAX_BYTES];
  // 1000 sample bytes behind a 40-byte chunk.
  ASSERT_EQ(make_wav_header(out, 1, 48000, 2, RAWFILE_RCVR, &kept, 92 + 1000), 92);
  // 92 is 36 bytes of RIFF and fmt, 8 + 40 for the kept chunk and 8 for the data header. That puts
  // "data" at 36 + 48 = 84, and the RIFF length is 1092 - 8 = 1084.
  uint32_t riff, chunk_length, data;
  memcpy(&riff, out + 4, 4);
  EXPECT_EQ(riff, 1084u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 36), 4), "rcvr");
  memcpy(&chunk_length, out + 40, 4);
  EXPECT_EQ(chunk_length, 40u);
  EXPECT_EQ(out[44], 100);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 84), 4), "data");
  memcpy(&data, out + 88, 4);
  EXPECT_EQ(data, 1000u);
  EXPECT_EQ(make_wav_header(out, 1, 48000, 2, RAWFILE_AUXI, &kept, 1092), 92);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 36), 4), "auxi");
  // With the old marker the kept chunk is left out even though it is passed in, and the header is
  // the plain 44 bytes.
  EXPECT_EQ(make_wav_header(out, 1, 48000, 2, RAWFILE_OLD, &kept, 1092), 44);
}

TEST(WavHeader, TheReaderTakesEveryListedFormat) {
  const struct {
    // The sample width follows from align / channels: {1, 2, 6} is 3 bytes a sample. Tag 3 is
    // accepted here only with 4-byte samples; widths of 1, 2 and 3 stop at stages 10, 11 and 12.
    uint16_t tag, channels, align;
    int32_t stage, flags;
  } cases[] = {
      {1, 1, 1, 0, 8},    {1, 2, 4, 0, 0},    {1, 2, 6, 0, 9},     {1, 1, 4, 0, 0x81},
      {3, 2, 8, 0, 0x41}, {3, 1, 1, 10, 0},   {3, 1, 2, 11, 0},    {3, 2, 6, 12, 0},
      {1, 1, 5, 13, 0},   {1, 2, 0, 10, 0},   {2, 1, 2, 5, 0},     {1, 0, 2, 6, 0},
      {1, 3, 6, 6, 0},
  };
  for (const auto& c : cases) {
    Bytes b = riff_start(c.tag, c.channels, 48000, c.align);
    WavInput in;
    long position;
    int32_t stage = read(data_chunk(b).data, in, &position);
    // An align of zero only has to be refused; the stage is not compared.
    if (c.align == 0) {
      EXPECT_NE(stage, 0);
      continue;
    }
    EXPECT_EQ(stage, c.stage) << c.tag << " " << c.channels << " " << c.align;
    if (c.stage) continue;
    EXPECT_EQ(in.header.format_flags, c.flags);
    EXPECT_EQ(in.header.ad_channels, c.channels);
    EXPECT_EQ(in.header.ad_rate, 48000);
    EXPECT_EQ(in.header.marker, RAWFILE_OLD);
    EXPECT_EQ(position, static_cast<long>(b.data.size()) - 8);
  }
  WavInput in;
  Bytes zero_rate = riff_start(1, 1, 0, 2);
  EXPECT_EQ(read(data_chunk(zero_rate).data, in), 7);
  // A fmt chunk of 40 bytes carries 24 more than the reader needs, and they must be skipped for
  // the data chunk to be found.
  Bytes long_fmt = riff_start(1, 2, 44100, 4, 40);
  EXPECT_EQ(read(data_chunk(long_fmt).data, in), 0);
}

TEST(WavHeader, ARateNoInputHasIsAHeaderError) {
  const struct {
    // The rate is unsigned, so 4294967295 has to appear in the message as it is and not as -1. The
    // limit itself is allowed: 200060000 passes and 200060001 does not.
    uint32_t rate;
    int32_t stage;
    const char* fault;
  } cases[] = {
      {2147483647u, 7, "Sampling rate 2147483647 Hz is above the fastest input (200060000 Hz)."},
      {LARGEST_INPUT_RATE + 1u, 7, "Sampling rate 200060001 Hz is above the fastest input (200060000 Hz)."},
      {4294967295u, 7, "Sampling rate 4294967295 Hz is above the fastest input (200060000 Hz)."},
      {0, 7, "Sampling rate 0 Hz is impossible."},
      {LARGEST_INPUT_RATE, 0, ""},
  };
  for (const auto& c : cases) {
    Bytes b = riff_start(1, 2, c.rate, 4);
    WavInput in;
    EXPECT_EQ(read(data_chunk(b).data, in), c.stage) << c.rate;
    EXPECT_EQ(in.fault, c.fault) << c.rate;
    if (c.stage == 0) EXPECT_EQ(in.header.ad_rate, LARGEST_INPUT_RATE);
  }
}

TEST(WavHeader, TheReaderKeepsTheReceiverChunks) {
  // The same object is read into again for each file below, so every read must replace what the
  // one before left, the marker included.
  WavInput in;
  Bytes rcvr = riff_start(1, 2, 96000, 4);
  std::vector<uint8_t> body(40);
  uint32_t hz = 7050000;
  int32_t start = 3600;
  memcpy(body.data(), &hz, 4);
  memcpy(body.data() + 8, &start, 4);
  // The LIST chunk has an odd length and no padding byte, so the next chunk must be looked for
  // directly behind its three bytes. In the rcvr body the frequency in Hz is at offset 0 and the
  // start time in seconds at offset 8.
  rcvr.text("LIST").put<uint32_t>(3).raw({1, 2, 3}).text("rcvr").put<uint32_t>(40).raw(body);
  ASSERT_EQ(read(data_chunk(rcvr).data, in), 0);
  EXPECT_EQ(in.header.marker, RAWFILE_RCVR);
  EXPECT_EQ(in.header.kept.length, 40);
  EXPECT_DOUBLE_EQ(in.header.centre_mhz, 7.05);
  EXPECT_EQ(in.header.start_time, 3600);
  EXPECT_EQ(in.freq_from_input, 1);

  Bytes auxi = riff_start(1, 2, 96000, 4);
  std::vector<uint8_t> record(164);
  uint16_t hms[3] = {13, 45, 30};
  // Hour, minute and second are 16-bit values from offset 8 on: 13:45:30 becomes 49530 seconds.
  // The frequency is at offset 32.
  memcpy(record.data() + 8, hms, 6);
  hz = 14200000;
  memcpy(record.data() + 32, &hz, 4);
  auxi.text("auxi").put<uint32_t>(164).raw(record);
  ASSERT_EQ(read(data_chunk(auxi).data, in), 0);
  EXPECT_EQ(in.header.marker, RAWFILE_AUXI);
  EXPECT_EQ(in.header.kept.length, KEPT_CHUNK_BYTES);
  EXPECT_EQ(in.header.start_time, 13 * 3600 + 45 * 60 + 30);
  EXPECT_DOUBLE_EQ(in.header.centre_mhz, 14.2);

  Bytes xml = riff_start(1, 2, 96000, 4);
  std::vector<uint8_t> text = utf16(
      "<?xml version=\"1.0\"?><SDR CurrentTimeUTC=\"2024-03-01 08:09:10\" RadioCenterFreq=\"3700000\"/>");
  xml.text("auxi").put<uint32_t>(static_cast<uint32_t>(text.size())).raw(text);
  ASSERT_EQ(read(data_chunk(xml).data, in), 0);
  // An auxi chunk holding XML gives time and frequency but is not kept as a binary record, so the
  // marker stays RAWFILE_OLD. 08:09:10 is 29350 seconds.
  EXPECT_EQ(in.header.marker, RAWFILE_OLD);
  EXPECT_EQ(in.header.start_time, 8 * 3600 + 9 * 60 + 10);
  EXPECT_DOUBLE_EQ(in.header.centre_mhz, 3.7);

  Bytes esdr = riff_start(1, 2, 96000, 4);
  // Nine data bytes follow, yet the reader must end 8 before the end: behind an esdr chunk it
  // steps over one byte of the data.
  esdr.text("esdr").put<uint32_t>(4).put<uint32_t>(0).text("data").put<uint32_t>(9).put<uint8_t>(0);
  esdr.put<uint64_t>(0);
  long position;
  ASSERT_EQ(read(esdr.data, in, &position), 0);
  EXPECT_EQ(in.header.format_flags, 0x20);
  EXPECT_EQ(position, static_cast<long>(esdr.data.size()) - 8);
}

TEST(WavHeader, BrokenHeadersStopAtTheirStage) {
  WavInput in;
  Bytes good = riff_start(1, 2, 48000, 4);
  data_chunk(good);
  // The last 8 bytes are samples, so the loop cuts the file at each length that lacks some part of
  // the header, the empty file included. Each cut must also leave a message.
  for (size_t n = 0; n < good.data.size() - 8; n++) {
    EXPECT_NE(read(std::vector<uint8_t>(good.data.begin(), good.data.begin() + n), in), 0) << "cut at " << n;
    EXPECT_NE(in.fault, "") << "cut at " << n;
  }
  Bytes not_riff;
  not_riff.text("RIFX").put<uint32_t>(0).text("WAVE");
  EXPECT_EQ(read(not_riff.data, in), 1);
  // Lengths past the end of the file, short and huge receiver chunks.
  Bytes past = riff_start(1, 2, 48000, 4);
  past.text("junk").put<uint32_t>(0x7ffffff0).put<uint32_t>(0);
  EXPECT_EQ(read(past.data, in), 12);
  Bytes huge = riff_start(1, 2, 48000, 4);
  // This length would be negative as a signed 32-bit number (-16), so a signed comparison with the
  // file size would let it through.
  huge.text("auxi").put<uint32_t>(0xfffffff0u).raw(std::vector<uint8_t>(64));
  EXPECT_EQ(read(data_chunk(huge).data, in), 14);
  Bytes big_rcvr = riff_start(1, 2, 48000, 4);
  big_rcvr.text("rcvr").put<uint32_t>(61).raw(std::vector<uint8_t>(61));
  EXPECT_EQ(read(data_chunk(big_rcvr).data, in), 13);
  Bytes xml_without_keys = riff_start(1, 2, 48000, 4);
  std::vector<uint8_t> text = utf16("<?xml version=\"1.0\"?><SDR/>");
  // The text is valid XML but has neither the time nor the frequency attribute, and is refused at
  // the same stage as the huge chunk.
  xml_without_keys.text("auxi").put<uint32_t>(static_cast<uint32_t>(text.size())).raw(text);
  EXPECT_EQ(read(data_chunk(xml_without_keys).data, in), 14);
}

TEST(WavHeader, ASecondKeptChunkIsFatal) {
  TmverrRecorder recorder;
  Bytes twice = riff_start(1, 2, 48000, 4);
  // Both chunks are alike and complete, so what the recorded error reports is the repetition.
  std::vector<uint8_t> body(12);
  twice.text("rcvr").put<uint32_t>(12).raw(body).text("rcvr").put<uint32_t>(12).raw(body);
  WavInput in;
  EXPECT_NE(read(data_chunk(twice).data, in), 0);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1522318});
}
