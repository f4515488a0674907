/*
 * Builds one heap block out of many arrays in two passes: sizes are first collected in a table the
 * caller owns, then a single allocation is cut up and each address is handed back through its
 * entry's store function. The current table and its count are shared, so init_memalloc, the
 * registrations and memalloc must run in that order, one block at a time. check_memalloc walks the
 * same table later, so the caller keeps it unchanged while the block is in use.
 */
#include "frame/memalloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "platform/console.h"

int32_t memalloc_no;
static MemallocEntry* memalloc_table;
static int32_t memalloc_slots;

// The blocks the memory line reports, by name, with the pointer that holds
// each: a freed block (null pointer) no longer counts.
struct MemoryUse {
  const char* name;
  void* const* block;
  int32_t bytes;
};
static MemoryUse memory_use[] = {
    {"fft1,fft2", nullptr, 0}, {"hires", nullptr, 0},    {"fft3", nullptr, 0},
    {"afc", nullptr, 0},       {"baseband", nullptr, 0},
};

// Adds 15 and clears the low four bits: 100 becomes 112, and 112 stays 112.
static int64_t round_up_16(int64_t bytes) { return (bytes + 15) & ~static_cast<int64_t>(15); }

// Moves up by at most 15 bytes, which the 16 bytes added to the malloc request cover.
// check_memalloc finds the start again from the raw pointer, so both must round alike.
static unsigned char* aligned_start(void* block) {
  uintptr_t address = reinterpret_cast<uintptr_t>(block);
  return reinterpret_cast<unsigned char*>((address + 15) & ~static_cast<uintptr_t>(15));
}

// Each byte holds its own index, 0 to 63, so check_zone needs no stored copy.
static void write_guard(unsigned char* zone) {
  for (int32_t i = 0; i < MEMALLOC_GUARD_BYTES; i++) zone[i] = static_cast<unsigned char>(i);
}

void init_memalloc(MemallocEntry* table, int32_t slots) {
  memalloc_table = table;
  memalloc_slots = slots;
  memalloc_no = 0;
}

void register_mem_array_untyped(int32_t id, void* pointer_variable,
                                void (*store)(void*, void*), int64_t bytes, int64_t lead) {
  if (tmverr_code != 0) return;
  if (memalloc_no < memalloc_slots) {
    MemallocEntry& slot = memalloc_table[memalloc_no];
    slot.pointer_variable = pointer_variable;
    slot.store = store;
    slot.name = nullptr;
    slot.size = round_up_16(bytes);
    slot.lead = round_up_16(lead);
    slot.id = id;
  }
  memalloc_no++;
}

// Keeps the address of the caller's pointer, so that variable must outlive the memory line. A name
// outside memory_use is ignored.
static void note_memory_use(const char* name, void* const* block, int32_t bytes) {
  for (MemoryUse& use : memory_use) {
    if (strcmp(use.name, name) == 0) {
      use.block = block;
      use.bytes = bytes;
    }
  }
}

int32_t memalloc(void** block, const char* name) {
  if (memalloc_no >= memalloc_slots) {
    tmverr(1136);
    return 0;
  }
  if (tmverr_code != 0) return 0;
  MemallocEntry& end = memalloc_table[memalloc_no];
  end = MemallocEntry{};
  end.name = name;
  end.size = -1;
  end.id = -1;
  // The sum is exact in 64 bits; a block must stay below 2^31 bytes.
  int64_t total = 16 + MEMALLOC_GUARD_BYTES;
  // One array of 100 bytes without lead gives 16 + 64 + 112 + 64 = 256.
  for (int32_t k = 0; k < memalloc_no; k++) {
    const MemallocEntry& slot = memalloc_table[k];
    if (slot.size < 0 || slot.lead < 0) return 0;
    total += slot.lead + slot.size + MEMALLOC_GUARD_BYTES;
    if (total > std::numeric_limits<int32_t>::max()) return 0;
  }
  *block = std::malloc(static_cast<size_t>(total) + 16);
  if (!*block) return 0;
  unsigned char* p = aligned_start(*block);
  // At the top of each pass p is at a guard zone. Zone, lead and size are multiples of 16, which
  // keeps the arrays aligned: with a lead of 32 and a size of 112 the first array is at offset 96
  // and the next zone at 208.
  for (int32_t k = 0; k < memalloc_no; k++) {
    const MemallocEntry& slot = memalloc_table[k];
    write_guard(p);
    p += MEMALLOC_GUARD_BYTES + slot.lead;
    slot.store(slot.pointer_variable, p);
    p += slot.size;
  }
  write_guard(p);
  note_memory_use(name, block, static_cast<int32_t>(total));
  return static_cast<int32_t>(total);
}

// Compares one zone with its pattern and reports every byte that differs.
static int32_t check_zone(const unsigned char* zone, int32_t id, int32_t call) {
  int32_t bad = 0;
  for (int32_t i = 0; i < MEMALLOC_GUARD_BYTES; i++) {
    if (zone[i] != i) {
      platform::console_error("\nMEMORY ERROR mm=%d[%d]  data is%d (%d)  Call no %d", id, i,
                              zone[i], i, call);
      bad++;
    }
  }
  return bad;
}

int32_t check_memalloc(int32_t call, const MemallocEntry* table, void* const* block) {
  if (!*block || table[0].size == -1) return 0;
  const unsigned char* p = aligned_start(*block);
  int32_t bad = 0;
  int32_t k = 0;
  // A zone is reported under the id of the slot behind it, so a bad zone of slot k can also mean
  // an overrun of array k-1. The last zone carries the end slot's id, -1.
  for (; table[k].size != -1; k++) {
    bad += check_zone(p, table[k].id, call);
    p += MEMALLOC_GUARD_BYTES + table[k].size + table[k].lead;
  }
  bad += check_zone(p, table[k].id, call);
  if (bad != 0) {
    platform::console_error("\nError in %s\n", table[k].name);
    tmverr(1240);
  }
  return bad;
}

void show_memory_use() {
  if (wg_par.yborder - wg_par.ytop < 3.5 * text_height) return;
  double megabytes[5];
  double total = 0;
  for (int i = 0; i < 5; i++) {
    const MemoryUse& use = memory_use[i];
    megabytes[i] = use.block && *use.block ? use.bytes * 1e-6 : 0;
    total += megabytes[i];
  }
  char line[256];
  snprintf(line, sizeof line,
           "%s %.1f Mbytes. fft1,fft2=%.1f  hires %.1f  fft3=%.1f  afc=%.1f  bas=%.1f)",
           PROGRAM_VERSION, total, megabytes[0], megabytes[1], megabytes[2], megabytes[3],
           megabytes[4]);
  int32_t columns = text_width > 0 ? (wg_par.xright - wg_par.xleft) / text_width : 0;
  // The text starts 4 columns in, so columns - 6 leaves 2 free at the right: 80 columns give 74
  // characters.
  int32_t length = columns >= 127 ? 120 : columns - 6;
  if (length <= 0) return;
  if (length < static_cast<int32_t>(strlen(line))) line[length] = 0;
  set_text_colour(15);
  write_text_px(wg_par.xleft + 4 * text_width, wg_par.yborder - 2 * text_height, line);
  set_text_colour(7);
}
