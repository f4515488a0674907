// Memory blocks: a processing stage registers its arrays and gets them as one
// block, each array on a 16-byte boundary behind a 64-byte guard zone, with
// one more zone at the end; a check of the zones catches a stage that wrote
// past an array.
#pragma once

#include <cstdint>

// One slot of a registration table. The end slot, written by `memalloc`,
// holds the block's name and size -1.
struct MemallocEntry {
  void* pointer_variable;  // the caller's pointer that receives the array
  void (*store)(void* pointer_variable, void* address);
  const char* name;
  int64_t size;  // bytes, rounded up to a multiple of 16
  int64_t lead;  // bytes kept between the guard zone and the array, likewise
  int32_t id;    // printed by the check
};

constexpr int32_t MEMALLOC_GUARD_BYTES = 64;

extern int32_t memalloc_no;

// Starts a registration into `table`, which has `slots` entries: one more
// than the arrays to register.
void init_memalloc(MemallocEntry* table, int32_t slots);

void register_mem_array_untyped(int32_t id, void* pointer_variable,
                                void (*store)(void*, void*), int64_t bytes, int64_t lead);
// Does nothing while a fatal error is pending; a slot beyond the table is
// counted, and `memalloc` then stops the run.
template <class T>
void register_mem_array(int32_t id, T** pointer_variable, int64_t bytes, int64_t lead) {
  register_mem_array_untyped(
      id, pointer_variable,
      [](void* variable, void* address) { *static_cast<T**>(variable) = static_cast<T*>(address); },
      bytes, lead);
}

// Allocates and lays out the registered block; the block pointer gets the
// memory to free, each pointer variable its array. Returns the block size,
// or 0 when nothing was allocated (null in the block pointer): no memory, a
// fatal error pending, a negative size, or a block of 2^31 bytes or more.
// More arrays than slots is fatal error 1136.
int32_t memalloc(void** block, const char* name);

// Verifies every guard zone of the block; 0 when all are intact. Each bad
// byte is reported on the console with its slot's number and the call
// number, then the run stops with fatal error 1240.
int32_t check_memalloc(int32_t call, const MemallocEntry* table, void* const* block);

// The memory line of the running mode at the bottom of the wide graph.
void show_memory_use();
