// The RX input description.
#pragma once

#include <cstddef>

// The room the name needs.
constexpr size_t RX_INPUT_NAME_BYTES = 80;
// The short name of the current RX input and a detail, "%s %s", for the
// status line and the main menu; during a replay the recording.
void get_rx_input_name(char* text);
// The network receive format of `ui.network_flag` ("FFT1"), "ERROR" for
// none or an impossible one.
const char* net_rx_format_name();
