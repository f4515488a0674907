/*
 * Saves the window's picture as a GIF87a file, with a small GIF writer underneath. make_gif_dump
 * copies the pixels, asks for a name over the live screen and passes the copy to write_dump, which
 * squeezes the palette to the entries in use and drives the writer. The writer keeps its file,
 * sizes and colour table in file-level variables, so one picture is written at a time, in the
 * order gif_create, gif_set_colour, gif_compress, gif_close. Colours must be set before
 * gif_compress, because that is where the table goes out, ahead of the LZW data.
 */
#include "frame/gif_dump.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "frame/fatal.h"
#include "frame/file_names.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "platform/directories.h"

// ---- the GIF87a writer ----------------------------------------------------

static FILE* gif_file;
static int32_t gif_width;
static int32_t gif_height;
static int32_t gif_bits;  // the colour table has 2^gif_bits entries
// Three bytes per entry. A null pointer also tells gif_set_colour and gif_compress that no picture
// is open.
static std::unique_ptr<uint8_t[]> gif_colours;

static bool put_bytes(const void* bytes, size_t count) {
  return fwrite(bytes, 1, count, gif_file) == count;
}

// GIF stores its 16-bit numbers low byte first.
static bool put_u16(int32_t value) {
  uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return put_bytes(bytes, 2);
}

int32_t gif_create(FILE* file, int32_t width, int32_t height, int32_t colours,
                   int32_t resolution) {
  // The file is taken over before anything can fail, so gif_close must follow a failed create too,
  // or the file stays open.
  gif_file = file;
  gif_width = width;
  gif_height = height;
  // A picture of one or two colours still gets a table of two.
  gif_bits = 1;
  while (gif_bits < 8 && (1 << gif_bits) < colours) gif_bits++;
  // Five colours give gif_bits 3: eight entries, 24 bytes. The trailing () zeroes the entries that
  // no colour fills.
  gif_colours.reset(new (std::nothrow) uint8_t[3 << gif_bits]());
  if (!gif_colours) return GIF_NO_MEMORY;
  // A GIF holds its sizes in 16 bits.
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return GIF_WRITE_ERROR;
  // Bit 7 announces a global colour table, bits 4 to 6 hold resolution - 1 and bits 0 to 2 the
  // table size. Resolution 6 with 16 colours gives 0x80 + 0x50 + 3 = 0xD3.
  uint8_t packed = static_cast<uint8_t>(0x80 + (resolution - 1) * 16 + (gif_bits - 1));
  uint8_t tail[3] = {packed, 0, 0};
  bool ok = put_bytes("GIF87a", 6) && put_u16(width) && put_u16(height) && put_bytes(tail, 3);
  return ok ? GIF_WRITE_OK : GIF_WRITE_ERROR;
}

int32_t gif_set_colour(int32_t index, int32_t red, int32_t green, int32_t blue) {
  // An index outside the table is ignored and still reported as success.
  if (!gif_colours || index < 0 || index >= (1 << gif_bits)) return GIF_WRITE_OK;
  uint8_t* entry = &gif_colours[3 * index];
  // Stretches 0..63 to 0..255: 63 becomes 255 and 32 becomes 129. The mask drops higher bits, so
  // 64 would count as 0.
  entry[0] = static_cast<uint8_t>((red & 63) * 255 / 63);
  entry[1] = static_cast<uint8_t>((green & 63) * 255 / 63);
  entry[2] = static_cast<uint8_t>((blue & 63) * 255 / 63);
  return GIF_WRITE_OK;
}

// ---- LZW ------------------------------------------------------------------

constexpr int32_t LZW_MAX_CODES = 4096;
constexpr int32_t LZW_MAX_BITS = 12;
// The slot count is prime, so steps of HASH_STEP reach every slot. Fewer than 4096 codes are ever
// stored, so a search is sure to meet an empty slot and end.
constexpr int32_t HASH_SLOTS = 9973;
constexpr int32_t HASH_STEP = 2039;
constexpr uint16_t HASH_EMPTY = 0xFFFF;

// A string is stored as the code of its front part plus its last pixel. The hash holds just codes;
// prefix and suffix are read for codes found there, so they need no clearing.
struct LzwCoder {
  uint16_t hash[HASH_SLOTS];
  uint16_t prefix[LZW_MAX_CODES];
  uint8_t suffix[LZW_MAX_CODES];
  uint8_t block[255];
  int32_t block_used;
  uint32_t bits;
  int32_t bit_count;
  int32_t code_size;  // the minimum code size s
  int32_t width;      // bits per code now
  int32_t next_code;
  bool failed;
};

static void flush_block(LzwCoder& lzw) {
  // A length byte of 0 ends the image data, so an empty block must not be written.
  if (lzw.block_used == 0) return;
  uint8_t length = static_cast<uint8_t>(lzw.block_used);
  // A fault is remembered instead of returned, and the block is emptied either way, so packing
  // cannot run past its 255 bytes.
  if (!put_bytes(&length, 1) || !put_bytes(lzw.block, lzw.block_used)) lzw.failed = true;
  lzw.block_used = 0;
}

static void put_byte(LzwCoder& lzw, uint8_t byte) {
  lzw.block[lzw.block_used++] = byte;
  if (lzw.block_used == 255) flush_block(lzw);
}

// Codes are packed from the least significant bit of each byte upward.
static void put_code(LzwCoder& lzw, int32_t code) {
  // At most 7 bits are left from earlier codes, so 12 more fit easily in 32. At width 3, code 4
  // and then code 1 give 4 + (1 << 3) = 12, with 6 bits waiting.
  lzw.bits |= static_cast<uint32_t>(code) << lzw.bit_count;
  lzw.bit_count += lzw.width;
  while (lzw.bit_count >= 8) {
    put_byte(lzw, static_cast<uint8_t>(lzw.bits));
    lzw.bits >>= 8;
    lzw.bit_count -= 8;
  }
}

static void reset_codes(LzwCoder& lzw) {
  std::fill(std::begin(lzw.hash), std::end(lzw.hash), HASH_EMPTY);
  // The two codes after the pixel values are the clear and end codes. With code_size 4 these are
  // 16 and 17, strings start at 18 and the width is 5.
  lzw.next_code = (1 << lzw.code_size) + 2;
  lzw.width = lzw.code_size + 1;
}

int32_t gif_compress(int32_t left, int32_t top, int32_t width, int32_t height,
                     GifPixelSource pixel) {
  if (!gif_colours) return GIF_NO_MEMORY;
  if (width < 0 || height < 0) {
    left = top = 0;
    width = gif_width;
    height = gif_height;
  }
  uint8_t descriptor[10] = {','};
  const int32_t fields[4] = {left, top, width, height};
  for (int i = 0; i < 4; i++) {
    descriptor[1 + 2 * i] = static_cast<uint8_t>(fields[i]);
    descriptor[2 + 2 * i] = static_cast<uint8_t>(fields[i] >> 8);
  }
  // GIF allows no minimum code size below 2, even for a table of two colours.
  uint8_t code_size = static_cast<uint8_t>(gif_bits < 2 ? 2 : gif_bits);
  if (!put_bytes(gif_colours.get(), 3 << gif_bits) || !put_bytes(descriptor, 10) ||
      !put_bytes(&code_size, 1))
    return GIF_WRITE_ERROR;

  std::unique_ptr<LzwCoder> coder(new (std::nothrow) LzwCoder);
  if (!coder) return GIF_NO_MEMORY;
  LzwCoder& lzw = *coder;
  lzw.block_used = 0;
  lzw.bits = 0;
  lzw.bit_count = 0;
  lzw.failed = false;
  lzw.code_size = code_size;
  const int32_t clear_code = 1 << code_size;
  const int32_t end_code = clear_code + 1;
  const int32_t index_mask = (1 << gif_bits) - 1;
  reset_codes(lzw);
  put_code(lzw, clear_code);

  // No string yet. The string runs on across row ends, since the decoder sees one stream of
  // pixels.
  int32_t prefix = -1;
  for (int32_t y = top; y < top + height && !lzw.failed; y++) {
    for (int32_t x = left; x < left + width; x++) {
      int32_t p = pixel(x, y) & index_mask;
      if (prefix < 0) {
        prefix = p;
        continue;
      }
      int32_t slot = (prefix ^ (p << 8)) % HASH_SLOTS;
      int32_t found = -1;
      while (lzw.hash[slot] != HASH_EMPTY) {
        int32_t code = lzw.hash[slot];
        if (lzw.prefix[code] == prefix && lzw.suffix[code] == p) {
          found = code;
          break;
        }
        slot = (slot + HASH_STEP) % HASH_SLOTS;
      }
      if (found >= 0) {
        prefix = found;
        continue;
      }
      // The longest known string ends here: its code goes out, and the string extended by p gets
      // the next code, in the empty slot where the search stopped.
      put_code(lzw, prefix);
      int32_t code = lzw.next_code++;
      lzw.prefix[code] = static_cast<uint16_t>(prefix);
      lzw.suffix[code] = static_cast<uint8_t>(p);
      lzw.hash[slot] = static_cast<uint16_t>(code);
      if (code == LZW_MAX_CODES - 1) {
        // The clear code must go out before the reset, while the width is still the 12 bits the
        // decoder expects.
        put_code(lzw, clear_code);
        reset_codes(lzw);
      } else if (code > (1 << lzw.width) - 1) {
        // The decoder adds its entries one code later, so both sides widen together: at width 3,
        // adding code 8 here coincides with the decoder filling entry 7.
        lzw.width++;
      }
      prefix = p;
    }
  }
  if (prefix >= 0) put_code(lzw, prefix);
  // A decoder enters the last string when it reads the last code, and reads
  // the end code at the width that entry asks for.
  if (lzw.next_code == (1 << lzw.width) && lzw.width < LZW_MAX_BITS) lzw.width++;
  put_code(lzw, end_code);
  if (lzw.bit_count > 0) put_byte(lzw, static_cast<uint8_t>(lzw.bits));
  flush_block(lzw);
  uint8_t terminator = 0;
  if (lzw.failed || !put_bytes(&terminator, 1)) return GIF_WRITE_ERROR;
  return GIF_WRITE_OK;
}

int32_t gif_close() {
  gif_colours.reset();
  if (!gif_file) return GIF_WRITE_ERROR;
  bool ok = fputc(';', gif_file) != EOF;
  // fclose comes first in the expression so that the file is closed even when the trailer failed;
  // it can also report a late write fault.
  ok = fclose(gif_file) == 0 && ok;
  gif_file = nullptr;
  return ok ? GIF_WRITE_OK : GIF_WRITE_ERROR;
}

// ---- the dump -------------------------------------------------------------

// The thread that draws the current picture.
static int32_t drawing_thread() {
  switch (rx_mode) {
    case MODE_TXTEST: return mode_exit_code == -6 ? THREAD_POWT : THREAD_TXTE;
    case MODE_TEST: return THREAD_ADTE;
    case MODE_TUNE: return THREAD_TUNE;
    default: return THREAD_SCRE;
  }
}

// GifPixelSource is a plain function pointer without a context argument, so write_dump leaves the
// picture and map here for dump_pixel.
static const uint8_t* dump_picture;
static const uint8_t* dump_map;

static int32_t dump_pixel(int32_t x, int32_t y) {
  return dump_map[dump_picture[static_cast<size_t>(y) * screen_width + x]];
}

// Writes the picture with a colour table of the palette entries it uses.
static int32_t write_dump(FILE* file, const uint8_t* picture, uint8_t* map) {
  bool used[256] = {};
  size_t pixels = static_cast<size_t>(screen_width) * screen_height;
  for (size_t i = 0; i < pixels; i++) used[picture[i]] = true;
  int32_t colours = 0;
  for (bool u : used) colours += u;
  int32_t result = gif_create(file, screen_width, screen_height, colours, 6);
  for (int32_t k = 0, j = 0; k < 256 && result == GIF_WRITE_OK; k++) {
    if (!used[k]) continue;
    int32_t red, green, blue;
    get_palette_colour(k, red, green, blue);
    result = gif_set_colour(j, red, green, blue);
    // Used palette entries are numbered without gaps: 0, 7 and 15 become 0, 1 and 2. Unused
    // entries of the map stay unset, and no pixel looks them up.
    map[k] = static_cast<uint8_t>(j++);
  }
  dump_picture = picture;
  dump_map = map;
  if (result == GIF_WRITE_OK) result = gif_compress(0, 0, -1, -1, dump_pixel);
  int32_t closed = gif_close();
  return result != GIF_WRITE_OK ? result : closed;
}

int32_t make_gif_dump() {
  int32_t thread = drawing_thread();
  // Remembers whether the thread was running, so that one already paused is not started at the
  // end.
  bool paused = thread_command[thread] == THRCMD_RUN;
  if (paused) pause_thread(thread);
  size_t pixels = static_cast<size_t>(screen_width) * screen_height;
  std::unique_ptr<uint8_t[]> picture(new (std::nothrow) uint8_t[pixels]);
  std::unique_ptr<uint8_t[]> map(new (std::nothrow) uint8_t[256]);
  int32_t result = GIF_WRITE_OK;
  if (!picture || !map) {
    tmverr(1033);
    result = GIF_NO_MEMORY;
  } else {
    // The copy is taken before the prompt is drawn, which keeps the prompt out of the file and
    // allows the screen to be restored.
    get_box(0, 0, screen_width, screen_height, picture.get());
    // On a small screen the box takes what there is.
    fill_box(0, 0, std::min(48 * text_width, screen_width), std::min(8 * text_height, screen_height),
             10);
    write_text(0, 0, "Screen saved.");
    write_text(0, 1, "Enter file name to save screen as .GIF file.");
    write_text(0, 2, "ENTER to skip.");
    write_text(0, 3, "=>");
    char name[100] = {};
    int32_t length = input_filename(2, 3, name);
    if (length > 0 && !kill_all_flag) {
      std::string path = complete_file_name(name, ".gif", platform::data_directory());
      FILE* file = fopen(path.c_str(), "wb");
      result = file ? write_dump(file, picture.get(), map.get()) : GIF_WRITE_ERROR;
      // A file that cannot be written is as lost as one not created.
      if (result != GIF_WRITE_OK) show_create_file_error(path, 4);
    }
    if (rx_mode == MODE_TXTEST && mode_exit_code == -6)
      clear_screen();
    else
      put_box(0, 0, screen_width, screen_height, picture.get());
    refresh_screen();
  }
  // Resumed last, so the thread does not draw while the prompt is up or the picture is being put
  // back.
  if (paused) thread_command[thread] = THRCMD_RUN;
  return result;
}
