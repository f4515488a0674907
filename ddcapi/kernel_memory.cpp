/*
 * Hands out zeroed, aligned heap blocks, and can refuse a set number of requests first.
 */
#include "ddcapi/kernel_memory.h"

#include <cstdlib>
#include <cstring>

int failing_kernel_allocations = 0;

void* AllocateKernelBlock(size_t bytes, size_t alignment) {
  if (failing_kernel_allocations > 0) {
    failing_kernel_allocations--;
    return nullptr;
  }
  // Rounds up to whole alignment units, at least one: 100 bytes at 64 take 128.
  size_t rounded = (bytes + alignment - 1) & ~(alignment - 1);
  if (rounded == 0) rounded = alignment;
  void* block = std::aligned_alloc(alignment, rounded);
  if (block != nullptr) std::memset(block, 0, rounded);
  return block;
}

void FreeKernelBlock(void* block) { std::free(block); }
