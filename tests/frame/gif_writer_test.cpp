// The GIF writer, checked against giflib and against a strict reading of
// the code stream.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "frame/gif_dump.h"
#include "support.h"

namespace {

// Writes generated pictures with the GIF writer and decodes each file twice: giflib confirms size,
// colours and pixels, and a small LZW decoder written here refuses slips that a tolerant reader
// would forgive. The picture and its width are globals because the writer fetches pixels through a
// plain function pointer, so they have to be set before write_gif is called. The decoders compare
// against the same globals, and round_trip ties the steps together.
std::vector<uint8_t> picture;
int32_t picture_width;

int32_t picture_pixel(int32_t x, int32_t y) { return picture[y * picture_width + x]; }

// The 6-bit intensities of table entry k.
int32_t red_of(int32_t k) { return (k * 7) & 63; }
// The three formulas differ so that exchanged colour channels would show in the comparison.
int32_t green_of(int32_t k) { return (k * 13 + 5) & 63; }
int32_t blue_of(int32_t k) { return 63 - (k & 63); }

// Returns -1 if the file cannot be opened, else the first error met. gif_close is called after a
// failed step too, and its own result counts only when all before it went well, which is how an
// error held back by buffering comes out.
int32_t write_gif(const std::string& path, int32_t width, int32_t height, int32_t colours) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return -1;
  int32_t result = gif_create(file, width, height, colours, 6);
  for (int32_t k = 0; k < colours && result == GIF_WRITE_OK; k++)
    result = gif_set_colour(k, red_of(k), green_of(k), blue_of(k));
  if (result == GIF_WRITE_OK) result = gif_compress(0, 0, -1, -1, picture_pixel);
  int32_t closed = gif_close();
  return result != GIF_WRITE_OK ? result : closed;
}

// Decodes the image data by the rules of the format, and fails on anything
// a lenient decoder would let pass: codes after the end code, a wrong code
// width at the end, bytes after the trailer.
void expect_strict_stream(const std::string& file, int32_t width, int32_t height) {
  const auto* b = reinterpret_cast<const uint8_t*>(file.data());
  ASSERT_EQ(file.compare(0, 6, "GIF87a"), 0);
  int32_t bits = (b[10] & 7) + 1;
  // The header and screen descriptor take 13 bytes and the colour table 3 bytes for each entry:
  // with 2 colours the image starts at 13 + 6 = 19.
  size_t pos = 13 + (3u << bits);
  ASSERT_EQ(b[pos], ',');
  pos += 10;
  int32_t code_size = b[pos++];
  EXPECT_EQ(code_size, bits < 2 ? 2 : bits);
  std::vector<uint8_t> data;
  // The data comes in blocks, each led by its length, and a length of 0 ends them.
  while (b[pos] != 0) {
    ASSERT_LE(pos + 1 + b[pos], file.size());
    data.insert(data.end(), b + pos + 1, b + pos + 1 + b[pos]);
    pos += 1 + b[pos];
  }
  EXPECT_EQ(pos + 2, file.size()) << "trailer";
  EXPECT_EQ(b[pos + 1], ';');

  const int32_t clear = 1 << code_size, end = clear + 1;
  std::vector<std::vector<uint8_t>> table;
  auto reset = [&] {
    // Two empty entries hold the places of the clear and end codes, so the first string added gets
    // the code after them.
    table.assign(clear + 2, {});
    for (int32_t i = 0; i < clear; i++) table[i] = {static_cast<uint8_t>(i)};
  };
  reset();
  int32_t code_width = code_size + 1;
  size_t bit = 0;
  int32_t previous = -1;
  size_t pixels = 0;
  bool first = true, ended = false;
  while (!ended) {
    ASSERT_LE(bit + code_width, data.size() * 8) << "stream ends before the end code";
    int32_t code = 0;
    // Codes are packed from the lowest bit up and may cross byte borders.
    for (int32_t i = 0; i < code_width; i++, bit++)
      code |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
    if (first) {
      EXPECT_EQ(code, clear) << "the stream starts with the clear code";
    }
    first = false;
    if (code == clear) {
      reset();
      code_width = code_size + 1;
      previous = -1;
      continue;
    }
    if (code == end) {
      ended = true;
      break;
    }
    ASSERT_LE(code, static_cast<int32_t>(table.size()));
    std::vector<uint8_t> string;
    // A code equal to the table's size names the string that is only now being added. It can only
    // be the previous string followed by its own first pixel.
    if (code < static_cast<int32_t>(table.size())) {
      string = table[code];
    } else {
      ASSERT_GE(previous, 0);
      string = table[previous];
      string.push_back(table[previous][0]);
    }
    // The first code after a clear adds nothing, as it has no predecessor. Once 4096 entries exist
    // the table stays as it is until the next clear.
    if (previous >= 0 && table.size() < 4096) {
      std::vector<uint8_t> added = table[previous];
      added.push_back(string[0]);
      table.push_back(added);
      // The width grows as soon as the next code would not fit: when the table reaches 8 entries,
      // codes go from 3 to 4 bits. It stops at 12.
      if (table.size() == (1u << code_width) && code_width < 12) code_width++;
    }
    for (uint8_t p : string) {
      ASSERT_LT(pixels, picture.size());
      EXPECT_EQ(p, picture[pixels]) << "pixel " << pixels;
      pixels++;
    }
    previous = code;
  }
  EXPECT_EQ(pixels, static_cast<size_t>(width) * height);
  EXPECT_LT(data.size() * 8 - bit, 8u) << "bytes after the end code";
}

// giflib's view of the file: size, colour table and every pixel.
void expect_giflib_reads(const std::string& path, int32_t width, int32_t height,
                         int32_t colours) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  ASSERT_NE(gif, nullptr) << GifErrorString(error);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
  EXPECT_EQ(gif->SWidth, width);
  EXPECT_EQ(gif->SHeight, height);
  ASSERT_EQ(gif->ImageCount, 1);
  ASSERT_NE(gif->SColorMap, nullptr);
  // The table has at least 2 entries and doubles until the colours fit, so 5 colours give 8. The
  // unused entries have to be black.
  int32_t table = 2;
  while (table < colours) table *= 2;
  EXPECT_EQ(gif->SColorMap->ColorCount, table);
  for (int32_t k = 0; k < table; k++) {
    const GifColorType& c = gif->SColorMap->Colors[k];
    bool used = k < colours;
    EXPECT_EQ(c.Red, used ? red_of(k) * 255 / 63 : 0) << k;
    EXPECT_EQ(c.Green, used ? green_of(k) * 255 / 63 : 0) << k;
    EXPECT_EQ(c.Blue, used ? blue_of(k) * 255 / 63 : 0) << k;
  }
  const SavedImage& image = gif->SavedImages[0];
  EXPECT_EQ(image.ImageDesc.Width, width);
  EXPECT_EQ(image.ImageDesc.Height, height);
  EXPECT_FALSE(image.ImageDesc.Interlace);
  EXPECT_EQ(memcmp(image.RasterBits, picture.data(), picture.size()), 0);
  DGifCloseFile(gif, &error);
}

// The same seed gives the same picture, so a failing case can be repeated. Noise gives short
// strings and many codes; the other pattern, bands of 7 by 5 pixels, gives long repeats.
void make_picture(int32_t width, int32_t height, int32_t colours, uint32_t seed, bool noisy) {
  std::mt19937 random(seed);
  picture_width = width;
  picture.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < picture.size(); i++) {
    int32_t x = static_cast<int32_t>(i % width), y = static_cast<int32_t>(i / width);
    picture[i] = static_cast<uint8_t>(noisy ? random() % colours : (x / 7 + y / 5) % colours);
  }
}

class GifWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_scratch_dir(running_test_name());
  }
  void round_trip(int32_t width, int32_t height, int32_t colours) {
    std::string path = dir + "dump.gif";
    ASSERT_EQ(write_gif(path, width, height, colours), GIF_WRITE_OK);
    expect_giflib_reads(path, width, height, colours);
    expect_strict_stream(read_file(path), width, height);
  }
  std::string dir;
};

TEST_F(GifWriter, PicturesOfFewColoursDecodeExactly) {
  for (int32_t colours : {1, 2, 3, 5, 256}) {
    SCOPED_TRACE(colours);
    make_picture(320, 200, colours, 1, false);
    round_trip(320, 200, colours);
    make_picture(97, 31, colours, colours, true);
    round_trip(97, 31, colours);
  }
}

TEST_F(GifWriter, NoisyFullScreenForcesTableResets) {
  // With 256 colours there is room for 4096 - 258 = 3838 strings, which two million noisy pixels
  // use up many times over.
  make_picture(1920, 1080, 256, 7, true);
  round_trip(1920, 1080, 256);
}

TEST_F(GifWriter, SmallPicturesEndWithTheRightCodeWidth) {
  // A picture whose last string fills the table up to a power of two: the
  // decoder reads the end code one bit wider.
  picture = {0, 1, 0, 1};
  picture_width = 4;
  round_trip(4, 1, 2);
  for (uint32_t seed = 0; seed < 300; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // Tiny sizes let the stream end at many different table fillings, which is where a wrong last
    // width would show.
    int32_t width = 1 + random() % 40, height = 1 + random() % 4, colours = 1 + random() % 6;
    make_picture(width, height, colours, seed, true);
    round_trip(width, height, colours);
  }
}

TEST_F(GifWriter, OneColourScreenStartsWithClearCodeFourInThreeBits) {
  make_picture(64, 8, 1, 0, false);
  std::string path = dir + "one.gif";
  ASSERT_EQ(write_gif(path, 64, 8, 1), GIF_WRITE_OK);
  std::string file = read_file(path);
  EXPECT_EQ(static_cast<uint8_t>(file[10]), 0x80 + 5 * 16 + 0);  // table of 2, 6-bit colour
  EXPECT_EQ(file[13 + 6], ',');
  EXPECT_EQ(file[13 + 6 + 10], 2);             // code size 2
  // Offset 10 from the image descriptor is the code size and 11 the first block's length, so 12 is
  // the first byte of codes.
  EXPECT_EQ(file[13 + 6 + 12] & 7, 4);         // the clear code in the first 3 bits
  // The length is given because the string begins with a zero byte, the end of the blocks before
  // the trailer.
  EXPECT_EQ(file.substr(file.size() - 2), std::string("\0;", 2));
}

TEST_F(GifWriter, WriteErrorsAreReported) {
  make_picture(64, 64, 4, 3, true);
  // Buffered: the failure shows when the file is closed.
  EXPECT_EQ(write_gif("/dev/full", 64, 64, 4), GIF_WRITE_ERROR);
  // Unbuffered: every step fails.
  FILE* file = fopen("/dev/full", "wb");
  ASSERT_NE(file, nullptr);
  // Without a buffer the header's write fails inside gif_create. The later calls are still made,
  // to show that they report the error as well.
  setvbuf(file, nullptr, _IONBF, 0);
  EXPECT_EQ(gif_create(file, 64, 64, 4, 6), GIF_WRITE_ERROR);
  EXPECT_EQ(gif_compress(0, 0, -1, -1, picture_pixel), GIF_WRITE_ERROR);
  EXPECT_EQ(gif_close(), GIF_WRITE_ERROR);
}

}  // namespace
