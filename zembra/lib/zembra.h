/* The Zembra receiver kit through its FTDI chip in bit-bang mode: finding
 * and opening the chip, tuning the kit's synthesiser and setting its band
 * filters. Every function reports failure by a negative result with errno
 * set. One context must not be used from two threads at once.
 *
 * The header stands on its own: it needs neither libftdi's nor libusb's. */
#ifndef ZEMBRA_H
#define ZEMBRA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ftdi_context;
struct usb_device;

typedef enum zembra_model {
  ZEMBRA_MODEL_UNKNOWN = 0,
  ZEMBRA_MODEL_ZEMBRADX = 1,
} zembra_model;

/* Callers read model, freq_min and freq_max: the order is fixed. */
typedef struct zembra_context {
  int model;             /* zembra_model; 1 once a device was opened */
  unsigned int chipid;   /* reserved, 0 */
  unsigned int freq_min; /* lowest frequency accepted, Hz */
  unsigned int freq_max; /* highest frequency accepted, Hz */
  unsigned int mclk;     /* reserved, 0 */
  struct ftdi_context* ftdi;
} zembra_context;

#if defined(__cplusplus)
static_assert(offsetof(zembra_context, model) == 0 && offsetof(zembra_context, freq_min) == 8 &&
                  offsetof(zembra_context, freq_max) == 12 && offsetof(zembra_context, ftdi) == 24,
              "zembra_context keeps its layout");
#else
_Static_assert(offsetof(zembra_context, model) == 0 && offsetof(zembra_context, freq_min) == 8 &&
                   offsetof(zembra_context, freq_max) == 12 && offsetof(zembra_context, ftdi) == 24,
               "zembra_context keeps its layout");
#endif

/* One call per device found: its error (0, or errno when its strings could
 * not be read, the texts then "Unknown"), serial, manufacturer and
 * description. */
typedef void (*zembra_device_callback)(struct usb_device* device, int error, const char* serial,
                                       const char* manufacturer, const char* description);

/* A context of its own with a libftdi context; NULL when none can be had. */
zembra_context* zembra_new(void);
/* Closes the device and frees the context; NULL is allowed. */
int zembra_free(zembra_context* ctx);
/* A vid or pid of 0 takes ZEMBRA_VID or ZEMBRA_PID, else 0x0403 and 0x6001;
 * a NULL serial takes ZEMBRA_SERIAL, else the only device there is. */
int zembra_open_device(zembra_context* ctx, int vid, int pid, const char* serial);
/* Frees the libftdi context; the context itself stays. NULL is allowed. */
int zembra_close_device(zembra_context* ctx);
/* Reports every matching device; the number found, or -1. */
int zembra_list_devices(int vid, int pid, zembra_device_callback callback);
/* Tunes to freq Hz; with noreset the synthesiser is not reset first. */
int zembra_set_frequency(zembra_context* ctx, int freq, int noreset);
int zembra_get_filterbits(zembra_context* ctx, unsigned char* filterbits);
int zembra_set_filterbits(zembra_context* ctx, unsigned char filterbits);
/* Puts the synthesiser to sleep. */
int zembra_sleep(zembra_context* ctx);

#ifdef __cplusplus
}
#endif

#endif
