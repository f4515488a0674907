// The RX input description.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/hardware.h"

// The room the name needs.
constexpr size_t RX_INPUT_NAME_BYTES = 80;
// The receivers' device codes, RXDEV_SDR14 to RXDEV_AIRSPYHF.
constexpr int32_t RECEIVER_CODES = RXDEV_AIRSPYHF - RXDEV_SDR14 + 1;
// The routine that shows a receiver's settings, by device code from
// RXDEV_SDR14 on: 0 when all is well, -1 no parameter file, -2 a file too
// long, k > 0 line k bad. The HVX-R4 has none (null). Tests put routines of
// their own here.
using ReceiverParmsRoutine = int32_t (*)(int32_t* line);
extern ReceiverParmsRoutine receiver_parms_routines[RECEIVER_CODES];
// "SDR DEVICE         = %s" at column 24 of `*line`, logged; advances the line.
void show_device_line(const char* name, int32_t* line);
// The input lines of the RX set-up screen for receivers, the network, a
// disabled input and unknown codes (1); 0 for a sound card, which the
// screen describes itself.
int32_t show_rx_input_setup(int32_t* line);
// The short name of the current RX input and a detail, "%s %s", for the
// status line and the main menu; during a replay the recording.
void get_rx_input_name(char* text);
// The network receive format of `ui.network_flag` ("FFT1"), "ERROR" for
// none or an impossible one.
const char* net_rx_format_name();
