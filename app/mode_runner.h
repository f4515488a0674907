// Steps shared by the mode runners.
#pragma once

#include <cstdint>

// True while a network send stream is set up.
bool network_send();
// Starts the input thread and gives it 100 ms to open its device; false
// (after the input thread has ended) when it could not.
bool start_mode_input(int32_t input);
// Starts `slot`; false when the stop of everything has begun.
bool start_mode_thread(int32_t slot);
// The Afedri USB front end opened by start_front_end, closed again.
void close_front_end();
// The first windows of a mode: frequency settings, wide graph, and with
// their settings the high-resolution, AFC and polarization graphs.
void make_wideband_windows();
// The frequency box (not for plain audio or network input) and, with the
// transmitter, the TX graph.
void make_frequency_and_tx_windows();
// The front end of a sound-card radio (a replay leaves the hardware
// alone), the converter window and the CAT control.
void start_front_end();
// Stops TxAD and TxDA, closes their devices and frees the TX buffer.
void stop_transmitter();
