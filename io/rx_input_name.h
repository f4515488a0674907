// The RX input description.
#pragma once

#include <cstddef>
#include <cstdint>

// The room the name needs.
constexpr size_t RX_INPUT_NAME_BYTES = 80;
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
