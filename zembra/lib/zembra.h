/* The Zembra receiver kit's library: an FTDI chip in bit-bang mode clocks
   tuning words into the kit's synthesiser and sets its band filters. All
   functions report a failure by a negative result with errno set. */
#ifndef ZEMBRA_H
#define ZEMBRA_H

#ifdef __cplusplus
extern "C" {
#endif

struct ftdi_context;
struct libusb_device;

typedef enum {
  ZEMBRA_MODEL_UNKNOWN = 0,
  ZEMBRA_MODEL_ZEMBRADX = 1
} zembra_model;

/* One device. freq_min and freq_max (Hz) are known once it is opened. */
typedef struct {
  int model; /* zembra_model */
  unsigned int chipid;
  unsigned int freq_min;
  unsigned int freq_max;
  unsigned int mclk;
  struct ftdi_context* ftdi; /* owned by the context */
} zembra_context;

typedef void (*zembra_device_callback)(struct libusb_device* device, int error, const char* serial,
                                       const char* manufacturer, const char* description);

/* A zeroed context with its libftdi context; NULL on failure. */
zembra_context* zembra_new(void);
/* Closes the device and frees the context; NULL-safe; 0. */
int zembra_free(zembra_context* ctx);
/* A vid or pid of 0 and a NULL serial take ZEMBRA_VID, ZEMBRA_PID and
   ZEMBRA_SERIAL from the environment (vid 0x0403, pid 0x6001 by default). */
int zembra_open_device(zembra_context* ctx, int vid, int pid, const char* serial);
int zembra_close_device(zembra_context* ctx);
/* Every matching device through the callback; their number, or -1. */
int zembra_list_devices(int vid, int pid, zembra_device_callback callback);
/* noreset 0 sends the reset and phase words as well. */
int zembra_set_frequency(zembra_context* ctx, int freq, int noreset);
int zembra_get_filterbits(zembra_context* ctx, unsigned char* filterbits);
int zembra_set_filterbits(zembra_context* ctx, unsigned char filterbits);
int zembra_sleep(zembra_context* ctx);

#ifdef __cplusplus
}
#endif

#endif
