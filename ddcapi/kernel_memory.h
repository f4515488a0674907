// The blocks the filters keep their histories and coefficients in.
#pragma once

#include <cstddef>

// Zero-filled, aligned to `alignment` (a power of two); null when memory
// runs out.
void* AllocateKernelBlock(size_t bytes, size_t alignment);
void FreeKernelBlock(void* block);

// Tests: this many of the next allocations fail.
extern int failing_kernel_allocations;
