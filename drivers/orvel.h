// The Orvel converter units on the parallel port.
#pragma once

#include <atomic>
#include <cstdint>

void run_orvel_control_thread();
// The Orvel front-end units need their control thread (Hwar), which the RX
// input threads start after opening their input and stop at their end.
extern int32_t orvel_port_ready;
// The parallel-port test screen (main-menu key Z).
void test_parport();

// The 41 values of par_orvel in key order; the first two are the parallel
// port's address ("Parport") and its read pin ("Parport pin").
constexpr int32_t ORVEL_PAR_COUNT = 41;
constexpr int32_t ORVEL_PARPORT = 0;
constexpr int32_t ORVEL_PARPORT_PIN = 1;
constexpr int32_t ORVEL_LIBUSB_VERSION = 2;
// "Parport" of the USB2LPT adapter.
constexpr int32_t ORVEL_USB2LPT_PORT = 16;
extern int32_t orvel_par[ORVEL_PAR_COUNT];

// Resets the unit tables and the transfer queue.
void init_orvel_units();
// 0 while no unit transfer is in progress; thread Hwar steps it.
extern std::atomic<int32_t> orvel_state;
// The RX correction of the current tuning, Hz.
extern int32_t orvel_rx_correction_hz;

// Set-up dialogue of the radio.
void init_orvel();
// 0 when par_orvel was read into orvel_par.
int read_par_orvel();

// Tuning through the converter units: queues the words for thread Hwar and
// may move "Center freq" onto the converter's grid and set "direction" and
// "fq inc"; the gain of the band row; the TX chain's frequency.
void set_orvel_frequency();
void set_orvel_gain();
void set_orvel_tx_frequency();
// One step of a queued unit transfer (clock edge or echo poll).
void run_orvel_state_machine();
// The port's status and control registers and the control register's
// last value (critical section 0 guards it).
extern int32_t orvel_status_port;
extern int32_t orvel_control_port;
extern int32_t orvel_control_shadow;

// The status-register input that echoes a unit's bits, by "Parport pin".
extern int32_t orvel_read_mask;
extern int32_t orvel_read_invert;
// Sets the port addresses and the read pin from orvel_par, and `ready`.
void set_orvel_port(int32_t ready);

// The band rows (the TX chain's are the same values).
struct OrvelBandRow {
  double lo_step;
  double first_lo;
  double upper_edge;
  int32_t direction;
  int32_t kind;  // which units take part
};
constexpr int32_t ORVEL_BAND_COUNT = 10;
extern const OrvelBandRow orvel_rx_bands[ORVEL_BAND_COUNT];
extern const OrvelBandRow (&orvel_tx_bands)[ORVEL_BAND_COUNT];
extern int32_t orvel_rx_band;
extern int32_t orvel_last_rx_band;

// Unit addresses (one-hot data-register bytes).
enum OrvelUnit : int32_t {
  ORVEL_GAIN = 1,
  ORVEL_ORVR5 = 2,
  ORVEL_ORVT2 = 4,
  ORVEL_ORVR4 = 8,
  ORVEL_ORVR2 = 16,
  ORVEL_ORVR3 = 32,
  ORVEL_ORVT3 = 64,
  ORVEL_ORVT45 = 128,
};
constexpr int32_t ORVEL_UNIT_COUNT = 256;
// The tuning routines refuse more than 128 waiting words; a retune into a
// new band then pushes the gain word and up to three more.
constexpr int32_t ORVEL_QUEUE_SIZE = 132;
// The last word queued per unit (-1 unknown) and its width; the stack of
// units waiting, newest sent first. Critical section 0 guards them and
// orvel_state against thread Hwar.
extern int32_t orvel_unit_value[ORVEL_UNIT_COUNT];
extern int32_t orvel_unit_bits[ORVEL_UNIT_COUNT];
extern uint8_t orvel_queue[ORVEL_QUEUE_SIZE];
extern int32_t orvel_queue_top;
const char* orvel_unit_name(int32_t unit);

// Each queues its unit's word when it changed and adds the crystal's
// correction; the step routines return the remainder for the next unit.
int32_t queue_orvr2_step(int32_t n);
int32_t queue_orvr3_step(int32_t n);
int32_t queue_orvr4_step(int32_t n);
void queue_orvr5_band(int32_t band);
int32_t queue_orvt2_step(int32_t n);
int32_t queue_orvt3_step(int32_t n);
int32_t queue_orvt4_step(int32_t n);
void queue_orvel_tx_band(int32_t band);

extern const char* const orvel_par_keys[ORVEL_PAR_COUNT];
void set_orvel_par_defaults();
// The settings block of the set-up screens; `line` moves past it.
void show_orvel_parms(int32_t* line);
// 0 unless "Parport" is 16; then 1 once a libusb flavour is loaded.
int setup_usb2lpt_library();
