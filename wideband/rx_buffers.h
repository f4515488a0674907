// The receive chain's buffers and their allocation.
#pragma once

// Checks and frees every block of the receive mode; harmless when none is
// allocated.
void free_rx_buffers();
