// Si570 oscillator boards.
#pragma once

// Closes the board and unloads its USB libraries when open.
void close_si570();
