// The user-interface settings of par_userint: 54 signed 32-bit words in the
// order of the file's keys.
#pragma once

#include <cstdint>

struct UiParams {
  int32_t vga_mode;
  int32_t screen_width_factor;
  int32_t screen_height_factor;
  int32_t font_scale;
  int32_t mouse_speed;
  int32_t max_dma_rate;
  int32_t process_priority;
  int32_t native_alsa;
  int32_t rx_input_mode;
  int32_t rx_rf_channels;
  int32_t rx_ad_channels;
  int32_t rx_ad_speed;
  int32_t rx_ad_device_no;
  int32_t rx_ad_mode;
  int32_t rx_da_mode;
  int32_t rx_da_device_no;
  int32_t rx_min_da_speed;
  int32_t rx_max_da_speed;
  int32_t rx_max_da_channels;
  int32_t rx_max_da_bytes;
  int32_t rx_min_da_channels;
  int32_t rx_min_da_bytes;
  int32_t rx_soundcard_radio;
  int32_t converter_hz;
  int32_t converter_mhz;
  int32_t converter_mode;
  int32_t network_flag;
  int32_t tx_ad_speed;
  int32_t tx_da_speed;
  int32_t tx_ad_device_no;
  int32_t tx_da_device_no;
  int32_t tx_da_channels;
  int32_t tx_ad_channels;
  int32_t tx_da_bytes;
  int32_t tx_ad_bytes;
  int32_t tx_enable;
  int32_t tx_pilot_tone_db;
  int32_t tx_pilot_microsec;
  int32_t tx_soundcard_radio;
  int32_t operator_skill;
  int32_t max_blocked_cpus;
  int32_t timer_resolution;
  int32_t autostart;
  int32_t rx_ad_latency;
  int32_t rx_da_latency;
  int32_t tx_ad_latency;
  int32_t tx_da_latency;
  int32_t sample_shift;
  int32_t min_dma_rate;
  int32_t use_extio;
  int32_t extio_type;
  int32_t transceiver_mode;
  int32_t ptt_control;
  int32_t check;
};
static_assert(sizeof(UiParams) == 54 * 4);

constexpr int32_t UI_CHECK_VALUE = 2230408;

// Bits of `rx_input_mode`.
enum RxInputFlags : int32_t {
  DWORD_INPUT = 0x01,
  TWO_CHANNELS = 0x02,
  IQ_DATA = 0x04,
  BYTE_INPUT = 0x08,
  DIGITAL_IQ = 0x20,
  FLOAT_INPUT = 0x40,
  QWORD_INPUT = 0x80,
};

extern UiParams ui;
extern UiParams ui_backup;
extern int32_t ui_not_saved;
