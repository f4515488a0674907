// Si570 oscillator boards.
#pragma once

// Closes the board and unloads its USB libraries when open.
void close_si570();

// Set-up dialogue screens of the radio.
void init_si570();
void init_si570_tx();
