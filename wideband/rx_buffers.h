// The receive chain's buffers and their allocation.
#pragma once

// Checks and frees every block of the receive mode; harmless when none is
// allocated.
void free_rx_buffers();

// The memory block "fft1,fft2" of the receive chain; null while no mode's
// buffers are allocated.
extern void* fft1_block;
