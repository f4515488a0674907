// Sending a WAV file to the TX output: its header, the conversion to the
// device's samples with the pilot tone, and the loop that repeats the file
// until a key is pressed.

#include "tx/wav_transmit.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "tx/tx_buffers.h"
#include "tx/tx_output.h"

namespace {

constexpr int32_t RING_BLOCKS = 8;

bool read_bytes(FILE* file, void* to, size_t bytes) { return std::fread(to, 1, bytes, file) == bytes; }

// Bytes are combined low byte first, whatever the order of the machine: 0x80 0xBB gives 48000.
bool read_u16(FILE* file, uint32_t& value) {
  uint8_t b[2];
  if (!read_bytes(file, b, 2)) return false;
  value = b[0] | uint32_t{b[1]} << 8;
  return true;
}

bool read_u32(FILE* file, uint32_t& value) {
  uint8_t b[4];
  if (!read_bytes(file, b, 4)) return false;
  value = b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return true;
}

// 0 when the id could not be read, 1 when it is `id`, -1 when it is another.
int32_t read_id(FILE* file, char (&got)[4], const char* id) {
  if (!read_bytes(file, got, 4)) return 0;
  return std::memcmp(got, id, 4) == 0 ? 1 : -1;
}

long file_size(FILE* file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// Skips `bytes` and the pad byte that follows a chunk of odd size; false
// when that would pass the end of the file.
bool skip_chunk(FILE* file, uint64_t bytes, bool odd, long size) {
  const long at = std::ftell(file);
  bytes += odd ? 1 : 0;
  // The remaining length is compared here because fseek itself accepts a position beyond the end
  // of a file.
  if (at < 0 || bytes > static_cast<uint64_t>(size - at)) return false;
  return std::fseek(file, static_cast<long>(bytes), SEEK_CUR) == 0;
}

// A negative result is the negated header error number, which read_wav_tx_header() turns back;
// formats are zero or positive.
int32_t sample_format(uint32_t tag, uint32_t bytes) {
  const bool pcm = tag == 1;
  switch (bytes) {
    case 1: return pcm ? WAV_PCM8 : -12;
    case 2: return pcm ? WAV_PCM16 : -13;
    case 3: return pcm ? WAV_PCM24 : -14;
    case 4: return pcm ? WAV_PCM32 : tag == 3 ? WAV_FLOAT32 : -15;
    default: return -16;
  }
}

FILE* wav_tx_file;
WavTxFile wav;
// Bytes of the "data" chunk still to be read in this round; it keeps chunks that follow the
// samples from being sent as sound.
uint32_t wav_data_left;

void rewind_wav_data() {
  std::fseek(wav_tx_file, wav.data_start, SEEK_SET);
  wav_data_left = wav.data_size;
}

// Bytes of the "data" chunk into `to`, never past the chunk.
size_t read_wav_data(char* to, size_t bytes) {
  if (bytes > wav_data_left) bytes = wav_data_left;
  const size_t got = std::fread(to, 1, bytes, wav_tx_file);
  wav_data_left -= static_cast<uint32_t>(got);
  return got;
}

// The pilot as the keyer makes it: its sign turns every frame, and the
// second channel carries it in antiphase.
template <class T>
void add_pilot(T* values, int32_t count, double scale) {
  const bool two = ui.tx_da_channels == 2;
  for (int32_t i = 0; i < count; i += two ? 2 : 1) {
    const double h = tx_pilot_ampl * scale;
    // The sign is kept in the global amplitude, so the alternation runs on across block borders.
    tx_pilot_ampl = -tx_pilot_ampl;
    values[i] = saturate<T>(values[i] + h);
    if (two) values[i + 1] = saturate<T>(values[i + 1] - h);
  }
}

void expand_16_to_32(int32_t* block) {
  const auto* packed = reinterpret_cast<const int16_t*>(block);
  // Goes from the last sample down because source and result share the buffer: sample 1 is read
  // from bytes 2 and 3 and written to bytes 4 to 7, which held samples already converted. The
  // factor moves the value into the upper 16 bits.
  for (int32_t k = snd[TXDA].block_bytes / 4 - 1; k >= 0; k--) block[k] = packed[k] * 65536;
  add_pilot(block, snd[TXDA].block_bytes / 4, TX_FULL_SCALE_32);
}

// The next block of the file in the device's format. A short read zeros
// the rest of the block and starts the file again; false then.
bool fill_block(char* block) {
  const int32_t bytes = snd[TXDA].block_bytes;
  const int32_t device_sample = ui.tx_da_bytes == 2 ? 2 : 4;
  const int32_t file_sample = wav.format == WAV_PCM24 ? 3 : 2;
  // The file's bytes for one device block: 1024 bytes of 4-byte samples are 256 samples, so a
  // 24-bit file has to supply 768.
  const size_t wanted = static_cast<size_t>(bytes / device_sample) * file_sample;
  const size_t got = read_wav_data(block, wanted);
  // An incomplete frame at the end is dropped to keep the channels in step: with 6-byte frames,
  // 100 bytes read leave 96, and zeros follow from there.
  const size_t whole = got / wav.frame_bytes * wav.frame_bytes;
  std::memset(block + whole, 0, wanted - whole);
  // Data that ends exactly on a block border is noticed only at the next call, which reads nothing
  // and gives a block holding just the pilot before the file starts again.
  if (got < wanted) rewind_wav_data();
  auto* values = reinterpret_cast<int32_t*>(block);
  if (wav.format == WAV_PCM24)
    expand_24_to_32(values);
  else if (device_sample == 4)
    expand_16_to_32(values);
  else
    add_pilot(reinterpret_cast<int16_t*>(block), bytes / 2, TX_FULL_SCALE_16);
  return got == wanted;
}

void show_and_wait(int32_t line, const char* text) {
  write_text(5, line, text);
  write_text(5, line + 2, "Press any key");
  refresh_wait_key();
}

void show_header_error(int32_t e) {
  int32_t line = 10;
  const char* why = e == 7   ? "Unknown wFormatTag."
                    : e == 8 ? "The number of channels does not agree with your TX setup."
                    : e == 9 ? "The sampling speed does not agree with your TX setup."
                             : nullptr;
  if (why) write_text(5, line++, why);
  char text[64];
  std::snprintf(text, sizeof text, "Error in .wav file header [%d]", e);
  show_and_wait(line, text);
}

void send_blocks() {
  const int32_t bytes = snd[TXDA].block_bytes;
  std::vector<int32_t> ring((static_cast<size_t>(RING_BLOCKS) * bytes + 3) / 4);
  auto block = [&](int32_t n) { return reinterpret_cast<char*>(ring.data()) + static_cast<size_t>(n) * bytes; };
  int32_t wr = 0, rd = 0;
  const int32_t prefill = wav.format == WAV_PCM16 ? 6 : 5;
  // Fills several blocks ahead before the first write. A file that runs out during this is not
  // sent at all, whereas the loop below ignores the short read and so repeats the file.
  for (int32_t i = 0; i < prefill; i++, wr++)
    if (!fill_block(block(wr))) return;
  while (!kill_all_flag) {
    // A device that stopped taking blocks must not keep the key that ends
    // the sending unread.
    if (txda_block_free()) {
      // One block is written and one filled in each turn, so the distance between `rd` and `wr`
      // stays at the prefill of 5 or 6, and the block being filled is never one still waiting.
      write_txda(block(rd));
      rd = (rd + 1) % RING_BLOCKS;
      fill_block(block(wr));
      wr = (wr + 1) % RING_BLOCKS;
    } else {
      sleep_us(1000);
    }
    poll_key();
    if (tmv_inkey != 0) break;
  }
  if (kill_all_flag) return;
  write_text(1, 20, "OKOKOKOK");
  refresh_wait_key();
}

}  // namespace

// Each step that can fail returns a number of its own, apart from 17, which stands for any chunk
// that runs past the end. The "fmt " chunk must follow "WAVE" directly, while other chunks may
// stand between it and "data".
int32_t read_wav_tx_header(FILE* file, WavTxFile& w) {
  const long size = file_size(file);
  char id[4];
  uint32_t value, tag, channels, block_align;
  const int32_t riff = read_id(file, id, "RIFF");
  if (riff != 1) return riff == 0 ? 1 : 2;
  if (!read_u32(file, value)) return 3;
  if (read_id(file, id, "WAVE") != 1) return 4;
  if (read_id(file, id, "fmt ") != 1) return 5;
  uint32_t fmt_size;
  if (!read_u32(file, fmt_size)) return 6;
  if (!read_u16(file, tag) || (tag != 1 && tag != 3)) return 7;
  if (!read_u16(file, channels) || static_cast<int32_t>(channels) != ui.tx_da_channels) return 8;
  if (!read_u32(file, value) || static_cast<int32_t>(value) != ui.tx_da_speed) return 9;
  if (!read_u32(file, value)) return 10;
  if (!read_u16(file, block_align)) return 11;
  // The sample size comes from the frame size, not from the bits field: 6 bytes for 2 channels
  // give 3, which is 24-bit. The channel count has already been matched with the TX setup here.
  const uint32_t sample_bytes = block_align / channels;
  const int32_t format = sample_format(tag, sample_bytes);
  if (format < 0) return -format;
  // Fourteen bytes of the chunk have been read by now, so a usual chunk of 16 has 2 left to skip.
  if (fmt_size < 14 || !skip_chunk(file, fmt_size - 14, fmt_size & 1, size)) return 17;
  while (true) {
    const int32_t data = read_id(file, id, "data");
    if (data == 0) return 18;
    if (data == 1) break;
    if (!read_u32(file, value)) return 19;
    if (!skip_chunk(file, value, value & 1, size)) return 17;
  }
  if (!read_u32(file, value)) return 20;
  w.format = format;
  w.frame_bytes = static_cast<int32_t>(sample_bytes * channels);
  w.data_start = std::ftell(file);
  // A chunk size larger than the file is cut to the bytes present, so the rewind comes where the
  // samples really end.
  w.data_size = std::min(value, static_cast<uint32_t>(size - w.data_start));
  return 0;
}

int open_wav_tx_output() {
  open_txda();
  if (txda_open_error) {
    tmverr(1407);
    return 0;
  }
  if (kill_all_flag || txda_device_state == -1) return 0;
  snd_open_flag(TXDA) = 1;
  // Converts decibels below full scale into an amplitude: 20 dB gives 0.1. It also restores the
  // positive sign that add_pilot() may have turned.
  tx_pilot_ampl = static_cast<float>(std::pow(10.0, -0.05 * ui.tx_pilot_tone_db));
  // The header reader does not set the count of bytes left, so the first block depends on this
  // call.
  rewind_wav_data();
  return 1;
}

void expand_24_to_32(int32_t* block) {
  const auto* packed = reinterpret_cast<const uint8_t*>(block);
  for (int32_t k = snd[TXDA].block_bytes / 4 - 1; k >= 0; k--) {
    const uint8_t* b = packed + 3 * k;
    // Negative samples get 0xFF as the low byte, so -1 stays -1, while 0x123456 becomes
    // 0x12345600. The whole value is built before the store, since a result may overlap its own
    // source bytes.
    const uint32_t low = b[2] & 0x80 ? 0xFF : 0x00;
    block[k] = static_cast<int32_t>(uint32_t{b[2]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[0]} << 8 | low);
  }
  add_pilot(block, snd[TXDA].block_bytes / 4, TX_FULL_SCALE_32);
}

void transmit_wav_file() {
  clear_screen();
  write_text(5, 5, "Specify file name of file to transmit");
  write_text(5, 7, "->");
  char name[256] = {};
  if (input_filename(8, 7, name) == 0 || kill_all_flag) return;
  wav_tx_file = std::fopen(name, "rb");
  if (!wav_tx_file) {
    write_textf(5, 10, "Could not open %s", name);
    write_text(5, 11, "Press any key");
    refresh_wait_key();
    return;
  }
  const int32_t e = read_wav_tx_header(wav_tx_file, wav);
  if (e != 0) {
    show_header_error(e);
  } else if (wav.format != WAV_PCM16 && wav.format != WAV_PCM24) {
    clear_screen();
    show_and_wait(5, "This .wav file format is not yet supported for TX output.");
  } else if (wav.format == WAV_PCM24 && ui.tx_da_bytes != 4) {
    tmverr(229513);
  } else {
    snd[TXDA].framesize = ui.tx_da_bytes * ui.tx_da_channels;
    // The block is the smallest power of two that holds slightly over a millisecond: 8-byte frames
    // at 48000 Hz need 392 bytes and get 512.
    int32_t bytes = 1;
    while (bytes < snd[TXDA].framesize * (ui.tx_da_speed + 1000) / 1000) bytes *= 2;
    snd[TXDA].block_bytes = bytes;
    poll_key();
    if (open_wav_tx_output()) send_blocks();
    close_txda();
  }
  std::fclose(wav_tx_file);
  wav_tx_file = nullptr;
}
