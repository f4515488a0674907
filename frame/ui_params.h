// The user-interface settings of par_userint: 54 signed 32-bit words in the
// order of the file's keys.
#pragma once

#include <cstdint>
#include <string>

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

// The network streams of `network_flag`: the receive format in the high
// half, the send bits in the low half, and the FFT1 stream among them.
constexpr int32_t NET_RECEIVE_MASK = static_cast<int32_t>(0xFFFF0000u);
constexpr int32_t NET_RECEIVE_FFT1 = 0x80000;
constexpr int32_t NET_RECEIVE_TIMF2 = 0x400000;
constexpr int32_t NET_SEND_MASK = 0xFFFF;
constexpr int32_t NET_SEND_FFT1 = 0x08;
constexpr int32_t NET_SEND_TIMF2 = 0x10;
constexpr int32_t NET_SEND_FFT2 = 0x20;

extern UiParams ui;
// The accepted state, with which the main menu undoes what a mode or a
// failed set-up changed.
extern UiParams ui_backup;
// 1 while `ui` holds settings not yet written to par_userint.
extern int32_t ui_not_saved;

constexpr int32_t UI_FIELD_COUNT = 54;
constexpr const char* USERINT_FILE = "par_userint";
// The keys of par_userint, in field order.
extern const char* const ui_keys[UI_FIELD_COUNT];

// Field k of a record, for the lists that walk the record by key.
int32_t ui_field(const UiParams& params, int32_t k);

// Reads par_userint into `ui` at start-up; a missing or rejected file leads
// to the first-start dialogue on the console, which may end the process.
void read_par_userint();
// Reads and checks a par_userint file into `result` without touching `ui`:
// 0 for a good file, -1 missing, -2 too long, -99 without memory (after
// fatal error 1078), k + 1 when key k failed, 100 when a value is out of
// its range. `why` receives the line and the reason of a fault.
int32_t read_userint_file(const char* path, UiParams& result, std::string* why = nullptr);
// The ranges a read file must meet: the first key whose value fails and
// why, or key -1.
struct UiFault {
  int32_t key = -1;
  std::string why;
};
UiFault ui_params_fault(const UiParams& params);
bool ui_params_valid(const UiParams& params);
// Writes `ui` to par_userint (main-menu key W); fatal error 1029 when the
// file cannot be created.
void write_par_userint();
void backup_ui();
void restore_ui();
// The main menu's limits on the sound-device buffer rates.
void limit_dma_rates();

// The timer period a mode may ask for. Linux sleeps at millisecond
// resolution; the period is kept for the mode runner.
constexpr int32_t TIMER_PERIOD_MIN_MS = 1;
constexpr int32_t TIMER_PERIOD_MAX_MS = 999;

// The set-up dialogue: `where` SETUP_CONSOLE at first start, SETUP_SCREEN
// for the global set-up screen (main-menu key S).
constexpr int32_t SETUP_CONSOLE = 0;
constexpr int32_t SETUP_SCREEN = 1;
void setup_global_parms(int32_t where);
// What a newcomer's set-up resets in the settings of other parts: the
// Orvel units' parallel port. app/ installs it.
extern void (*newcomer_settings_reset)();
// The console text before the operator-level question.
void print_setup_help();
