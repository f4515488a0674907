// The receive chain's buffers and their allocation.
#pragma once

// The memory block "fft1,fft2" of the receive chain; null while no mode's
// buffers are allocated.
extern void* fft1_block;
