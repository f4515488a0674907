// The SDR-14 and SDR-IQ receivers.
#pragma once

void sdr14_input();
// Closes the device and marks no SDR device open; a stop uses it to release
// a read blocked in the device library.
void close_sdr14();
