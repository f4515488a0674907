/* The Zembra kit's synthesiser takes 16-bit words clocked in serially on
 * the FTDI chip's output byte: bit 0 the clock, bit 1 the data, bit 2 the
 * frame sync (active low); bits 4 to 6 select the band filter. */
#include "zembra.h"

#include <errno.h>
#include <ftdi.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Drives the Zembra kit's synthesiser and band filter through libftdi. A context is made, opened
// on one matching device, and then tuned, put to sleep or given filter bits directly. Each of
// these operations first goes through the same bit-bang setup, and words are expanded into a byte
// per line change before they are sent in one write. Closing drops the libftdi context, after
// which the zembra_context can only be freed, not opened again.
#define EXPORT __attribute__((visibility("default")))

enum {
  DEFAULT_VID = 0x0403,
  DEFAULT_PID = 0x6001,
  BITBANG_BAUD = 30000,
  // What write_16 emits: 4 idle bytes, 1 with sync low, 16 bits of 2 bytes, 1 idle, so 4 + 1 + 32
  // + 1 = 38. Callers size their buffers by it, so the two must change together.
  WORD_BYTES = 38,
  STRING_BYTES = 256,
  SLEEP_WORD = 0x21F8,
  RESET_BIT = 0x100,
};

/* One word on the wire: sync idle, sync low, two bytes a bit (data with
 * the clock high, then the clock low), sync idle again. */
static int write_16(unsigned char* buffer, uint16_t value) {
  int n = 0;
  for (int i = 0; i < 4; i++) buffer[n++] = 0x05;
  buffer[n++] = 0x01;
  for (int bit = 15; bit >= 0; bit--) {
    // Moves the bit, highest first, to the data line: a 1 gives the bytes 0x03, 0x02 and a 0 gives
    // 0x01, 0x00. Sync (0x04) stays low through all 32 bytes.
    const unsigned char data = (unsigned char)(((value >> bit) & 1) << 1);
    buffer[n++] = data | 1;
    buffer[n++] = data;
  }
  buffer[n++] = 0x05;
  return n;
}

static int id_from_env(const char* name, int fallback) {
  const char* text = getenv(name);
  if (text == NULL) return fallback;
  // Base 0 accepts "0x0403" and "1027" alike, but a leading zero alone means octal. Text that is
  // not a number gives 0 and so the fallback.
  const unsigned long id = strtoul(text, NULL, 0);
  return id != 0 ? (int)id : fallback;
}
static int vid_from_env(void) { return id_from_env("ZEMBRA_VID", DEFAULT_VID); }
static int pid_from_env(void) { return id_from_env("ZEMBRA_PID", DEFAULT_PID); }

/* Every talk with the chip starts in bit-bang mode, all lines outputs. A
 * closed context has no libftdi context, which libftdi must never see. */
static int start_bitbang(zembra_context* ctx) {
  if (ctx == NULL || ctx->ftdi == NULL) {
    errno = ENODEV;
    return -1;
  }
  if (ftdi_set_bitmode(ctx->ftdi, 0xFF, BITMODE_BITBANG) < 0 || ftdi_set_baudrate(ctx->ftdi, BITBANG_BAUD) < 0) {
    errno = EIO;
    return -1;
  }
  return 0;
}

EXPORT zembra_context* zembra_new(void) {
  zembra_context* ctx = calloc(1, sizeof *ctx);
  if (ctx == NULL) return NULL;
  ctx->ftdi = ftdi_new();
  if (ctx->ftdi == NULL) {
    free(ctx);
    return NULL;
  }
  return ctx;
}

EXPORT int zembra_close_device(zembra_context* ctx) {
  if (ctx == NULL || ctx->ftdi == NULL) return 0;
  ftdi_deinit(ctx->ftdi);
  ftdi_free(ctx->ftdi);
  // Makes a second close, or zembra_free after a close, a no-op here instead of a double free.
  ctx->ftdi = NULL;
  return 0;
}

EXPORT int zembra_free(zembra_context* ctx) {
  zembra_close_device(ctx);
  free(ctx);
  return 0;
}

EXPORT int zembra_open_device(zembra_context* ctx, int vid, int pid, const char* serial) {
  if (ctx == NULL || ctx->ftdi == NULL) {
    errno = ENODEV;
    return -1;
  }
  if (serial == NULL) serial = getenv("ZEMBRA_SERIAL");
  if (vid == 0) vid = vid_from_env();
  if (pid == 0) pid = pid_from_env();
  struct ftdi_device_list* list = NULL;
  const int found = ftdi_usb_find_all(ctx->ftdi, &list, vid, pid);
  if (found < 0) return found;
  if (list == NULL) {
    errno = ENODEV;
    return -1;
  }
  struct ftdi_device_list* taken = NULL;
  // Holds the reason the latest entry was passed over, returned if no entry is taken. A device
  // whose strings can't be read doesn't end the search.
  int failure = -1;
  for (struct ftdi_device_list* entry = list; entry != NULL && taken == NULL; entry = entry->next) {
    char entry_serial[STRING_BYTES] = "";
    const int read = ftdi_usb_get_strings(ctx->ftdi, entry->dev, NULL, 0, NULL, 0, entry_serial, STRING_BYTES - 1);
    if (read < 0) {
      failure = read;
      continue;
    }
    if (serial == NULL) {
      // Without a serial only a single device can be meant.
      if (entry->next != NULL) {
        errno = EINVAL;
        ftdi_list_free(&list);
        return -1;
      }
      taken = entry;
    } else if (strcmp(entry_serial, serial) == 0) {
      taken = entry;
    } else {
      errno = ENOENT;
      failure = -1;
    }
  }
  if (taken == NULL) {
    ftdi_list_free(&list);
    return failure;
  }
  // Must come before the list is freed, as `taken` points into it.
  const int opened = ftdi_usb_open_dev(ctx->ftdi, taken->dev);
  ctx->model = ZEMBRA_MODEL_ZEMBRADX;
  ctx->freq_min = 1000;
  ctx->freq_max = 70000000;
  ftdi_list_free(&list);
  return opened;
}

EXPORT int zembra_list_devices(int vid, int pid, zembra_device_callback callback) {
  struct ftdi_context* ftdi = ftdi_new();
  if (ftdi == NULL) return -1;
  if (vid == 0) vid = vid_from_env();
  if (pid == 0) pid = pid_from_env();
  struct ftdi_device_list* list = NULL;
  if (ftdi_usb_find_all(ftdi, &list, vid, pid) < 0) {
    ftdi_free(ftdi);
    return -1;
  }
  int count = 0;
  for (struct ftdi_device_list* entry = list; entry != NULL; entry = entry->next) {
    count++;
    char manufacturer[STRING_BYTES] = "", description[STRING_BYTES] = "", serial[STRING_BYTES] = "";
    int error = 0;
    if (ftdi_usb_get_strings(ftdi, entry->dev, manufacturer, STRING_BYTES - 1, description, STRING_BYTES - 1, serial,
                             STRING_BYTES - 1) < 0) {
      // The callback still gets a non-zero error when libftdi left errno at 0. Such a device is
      // counted as well.
      error = errno != 0 ? errno : EIO;
      strcpy(manufacturer, "Unknown");
      strcpy(description, "Unknown");
      strcpy(serial, "Unknown");
    }
    // The strings live in this loop's stack buffers, so the callback must copy what it wants to
    // keep.
    if (callback != NULL) callback(entry->dev, error, serial, manufacturer, description);
  }
  ftdi_list_free(&list);
  ftdi_free(ftdi);
  return count;
}

// Upper bounds are exclusive: 5500000 Hz already gives 0x40. The argument is the full frequency,
// not the halved one used for tuning.
static unsigned char band_filter_bits(unsigned int freq) {
  if (freq < 1200000) return 0x10;
  if (freq < 5500000) return 0x30;
  if (freq < 10500000) return 0x40;
  if (freq < 18500000) return 0x60;
  if (freq < 30000000) return 0x00;
  return 0x70;
}

EXPORT int zembra_set_frequency(zembra_context* ctx, int freq, int noreset) {
  if (start_bitbang(ctx) < 0) return -1;
  const unsigned int hz = (unsigned int)freq;
  // A negative `freq` has become a huge unsigned value, so the upper limit rejects it too.
  if (hz < ctx->freq_min || hz > ctx->freq_max) {
    errno = EINVAL;
    return -1;
  }
  const int relfreq = ctx->model == ZEMBRA_MODEL_ZEMBRADX ? freq >> 1 : freq;
  // The synthesiser's 28-bit tuning word at its 75 MHz clock.
  const uint32_t ddefreq = (uint32_t)(relfreq * 3.5791394133333334);
  // Splits the tuning word into 14-bit halves, leaving the top two bits of each word for the
  // register address. At 7000000 Hz relfreq is 3500000 and ddefreq 12526987, so fr_lo is 0x258B
  // and fr_hi 0x2FC, sent as 0x658B, 0x42FC, 0xA58B and 0x82FC.
  const uint16_t fr_lo = ddefreq & 0x3FFF, fr_hi = (ddefreq >> 14) & 0x3FFF;
  const uint16_t ctrlreg = hz >= 1600000 && hz <= 19000000 ? 0x2038 : 0x2028;
  uint16_t words[7];
  int count = 0;
  if (!noreset) words[count++] = ctrlreg | RESET_BIT;
  words[count++] = fr_lo | 0x4000;
  words[count++] = fr_hi | 0x4000;
  words[count++] = fr_lo | 0x8000;
  words[count++] = fr_hi | 0x8000;
  if (!noreset) words[count++] = 0xC000;
  // Sent last and without RESET_BIT, this ends the reset begun by the first word. A full sequence
  // is 7 words (266 bytes), one with `noreset` 5 (190 bytes).
  words[count++] = ctrlreg;
  unsigned char buffer[7 * WORD_BYTES];
  int size = 0;
  for (int w = 0; w < count; w++) size += write_16(buffer + size, words[w]);
  const unsigned char filter = band_filter_bits(hz);
  // The filter lines share the output byte with the clock, so every byte must carry the selection
  // or the filter would switch while the words are sent. write_16 leaves bits 4 to 6 clear for
  // this.
  for (int i = 0; i < size; i++) buffer[i] |= filter;
  return ftdi_write_data(ctx->ftdi, buffer, size);
}

EXPORT int zembra_get_filterbits(zembra_context* ctx, unsigned char* filterbits) {
  if (start_bitbang(ctx) < 0) return -1;
  // The pins come back unmasked, with the clock, data and sync lines in the low bits.
  return ftdi_read_pins(ctx->ftdi, filterbits);
}

EXPORT int zembra_set_filterbits(zembra_context* ctx, unsigned char filterbits) {
  if (start_bitbang(ctx) < 0) return -1;
  // Forces clock and sync high and data low, the idle state, so that no word is started: 0x73 goes
  // out as 0x75.
  unsigned char byte = (filterbits & 0xF8) | 5;
  return ftdi_write_data(ctx->ftdi, &byte, 1);
}

EXPORT int zembra_sleep(zembra_context* ctx) {
  if (start_bitbang(ctx) < 0) return -1;
  unsigned char buffer[WORD_BYTES];
  // No filter is merged in here, so bits 4 to 6 go to 0 until the next tuning or
  // zembra_set_filterbits.
  const int size = write_16(buffer, SLEEP_WORD);
  return ftdi_write_data(ctx->ftdi, buffer, size);
}
