// The RX input description.
#pragma once

// The short name of the current RX input, for the status line and the main
// menu; the text needs 80 bytes.
void get_rx_input_name(char* text);
