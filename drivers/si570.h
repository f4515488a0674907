// Si570 oscillator boards.
#pragma once

// Closes the board and unloads its USB libraries when open.
void close_si570();

// Set-up dialogue screens of the radio.
void init_si570();
void init_si570_tx();

#include <cstdint>

// par_si570 in key order; the dispatch reads the passband directions.
constexpr int32_t SI570_PAR_COUNT = 25;
constexpr int32_t SI570_RX_PASSBAND_DIRECTION = 7;
constexpr int32_t SI570_TX_PASSBAND_DIRECTION = 19;
extern int32_t si570_par[SI570_PAR_COUNT];
// The oscillator to "Center freq"; the key and PTT requests of the board
// (the key request sets `tx_hardware_key`).
void set_si570_frequency();
void poll_si570_key();
void set_si570_ptt();
