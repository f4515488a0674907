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
