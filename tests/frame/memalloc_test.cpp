// Memory blocks: layout, sizes, guard zones and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "frame/fatal.h"
#include "frame/memalloc.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "screen_support.h"

namespace {

bool aligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

struct Block {
  MemallocEntry table[8]{};
  void* block = nullptr;
  float* a = nullptr;
  char* b = nullptr;
  double* c = nullptr;
  ~Block() { block = free_if_set(block); }
};

TEST(Memalloc, ArraysAreAlignedAndSizedAsRegistered) {
  Block m;
  init_memalloc(m.table, 8);
  register_mem_array(1, &m.a, 1, 0);    // 16 bytes
  register_mem_array(2, &m.b, 100, 20);  // 112 bytes behind a 32-byte lead
  register_mem_array(3, &m.c, 48, 0);
  int32_t size = memalloc(&m.block, "test");
  EXPECT_EQ(size, 80 + (16 + 64) + (32 + 112 + 64) + (48 + 64));
  ASSERT_NE(m.block, nullptr);
  for (const void* p : {static_cast<const void*>(m.a), static_cast<const void*>(m.b),
                        static_cast<const void*>(m.c)})
    EXPECT_TRUE(aligned16(p));
  EXPECT_EQ(reinterpret_cast<char*>(m.b) - reinterpret_cast<char*>(m.a), 16 + 64 + 32);
  EXPECT_EQ(reinterpret_cast<char*>(m.c) - m.b, 112 + 64);
  // Every byte of every array is the caller's.
  memset(m.a, 0x55, 16);
  memset(m.b - 32, 0x66, 32 + 112);
  memset(m.c, 0x77, 48);
  EXPECT_EQ(check_memalloc(1, m.table, &m.block), 0);
}

TEST(Memalloc, TwoArraysOfHundredAndTwoHundredBytes) {
  Block m;
  init_memalloc(m.table, 3);
  register_mem_array(1, &m.b, 100, 0);
  register_mem_array(2, &m.a, 200, 0);
  EXPECT_EQ(memalloc(&m.block, "pair"), 528);
}

TEST(Memalloc, EmptyRegistrationGivesAGuardedEmptyBlock) {
  Block m;
  init_memalloc(m.table, 1);
  EXPECT_EQ(memalloc(&m.block, "empty"), 80);
  EXPECT_EQ(check_memalloc(1, m.table, &m.block), 0);
}

struct Overrun {
  const char* what;
  int32_t array;   // 0 writes before array 1, 1 past array 1, 2 past array 2
  const char* report;
};

TEST(Memalloc, OverrunIsCaughtAtTheNextGuardZone) {
  // Written bytes are non-zero: the zone's first byte is 0, so a stray 0
  // right behind an array cannot be seen.
  const Overrun cases[] = {
      {"past the first array", 1, "MEMORY ERROR mm=22[0]  data is90 (0)  Call no 7"},
      {"past the last array", 2, "MEMORY ERROR mm=-1[0]  data is90 (0)  Call no 7"},
      {"before the first array", 0, "MEMORY ERROR mm=11[63]  data is90 (63)  Call no 7"},
  };
  for (const Overrun& c : cases) {
    SCOPED_TRACE(c.what);
    TmverrRecorder recorder;
    Block m;
    init_memalloc(m.table, 3);
    register_mem_array(11, &m.b, 32, 0);
    register_mem_array(22, &m.a, 64, 0);
    ASSERT_GT(memalloc(&m.block, "chain"), 0);
    char* target = c.array == 0 ? m.b - 1 : c.array == 1 ? m.b + 32 : reinterpret_cast<char*>(m.a) + 64;
    *target = 90;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(check_memalloc(7, m.table, &m.block), 1);
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find(c.report), std::string::npos) << report;
    EXPECT_NE(report.find("\nError in chain\n"), std::string::npos);
    EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1240});
  }
}

TEST(Memalloc, RefusalsAllocateNothing) {
  Block m;
  // 2^31 bytes or more cannot be one block.
  init_memalloc(m.table, 3);
  register_mem_array(1, &m.a, int64_t{1} << 30, 0);
  register_mem_array(2, &m.b, int64_t{1} << 30, 0);
  EXPECT_EQ(memalloc(&m.block, "huge"), 0);
  EXPECT_EQ(m.block, nullptr);
  EXPECT_EQ(m.a, nullptr);
  // Just below the limit the sizes still add up exactly.
  init_memalloc(m.table, 3);
  register_mem_array(1, &m.a, (int64_t{1} << 30) - 1024, 0);
  register_mem_array(2, &m.b, -16, 0);
  EXPECT_EQ(memalloc(&m.block, "negative"), 0);
  EXPECT_EQ(m.block, nullptr);
}

TEST(Memalloc, MoreArraysThanSlotsIsFatal) {
  TmverrRecorder recorder;
  Block m;
  init_memalloc(m.table, 2);
  register_mem_array(1, &m.a, 16, 0);
  register_mem_array(2, &m.b, 16, 0);  // no room left for the end slot
  register_mem_array(3, &m.c, 16, 0);
  EXPECT_EQ(memalloc_no, 3);
  EXPECT_EQ(memalloc(&m.block, "full"), 0);
  EXPECT_EQ(m.block, nullptr);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1136});
}

TEST(Memalloc, NothingHappensWhileAnErrorIsPending) {
  Block m;
  init_memalloc(m.table, 4);
  tmverr_code = 555;
  register_mem_array(1, &m.a, 16, 0);
  EXPECT_EQ(memalloc_no, 0);
  EXPECT_EQ(memalloc(&m.block, "late"), 0);
  tmverr_code = 0;
  EXPECT_EQ(m.block, nullptr);
  EXPECT_EQ(check_memalloc(1, m.table, &m.block), 0);
}

// The memory line above the wide graph's divider, compared with the same
// text written directly.
TEST(Memalloc, MemoryLineNamesTheBlocksThatAreHeld) {
  make_test_screen(1280, 480);
  wg_par = WgParRecord{};
  wg_par.xleft = 16;
  wg_par.xright = 1100;
  wg_par.ytop = 10;
  wg_par.yborder = 10 + 4 * text_height;
  Block fft, afc, old;
  init_memalloc(fft.table, 2);
  register_mem_array(1, &fft.a, 2500000, 0);
  ASSERT_GT(memalloc(&fft.block, "fft1,fft2"), 0);
  init_memalloc(afc.table, 2);
  register_mem_array(1, &afc.b, 300000, 0);
  ASSERT_GT(memalloc(&afc.block, "afc"), 0);
  init_memalloc(old.table, 2);
  register_mem_array(1, &old.b, 900000, 0);
  ASSERT_GT(memalloc(&old.block, "hires"), 0);
  old.block = free_if_set(old.block);  // freed: no longer counted

  show_memory_use();
  std::vector<uint8_t> shown = screen_picture();
  clear_screen();
  set_text_colour(15);
  // 135 columns of the graph: the line is cut to 120 characters.
  std::string line =
      "Tamrel-04.15 2.8 Mbytes. fft1,fft2=2.5  hires 0.0  fft3=0.0  afc=0.3  bas=0.0)";
  write_text_px(16 + 4 * text_width, wg_par.yborder - 2 * text_height, line.c_str());
  set_text_colour(7);
  EXPECT_EQ(shown, screen_picture());

  // A graph too low for the line shows nothing.
  clear_screen();
  wg_par.yborder = 10 + 3 * text_height;
  show_memory_use();
  EXPECT_EQ(lit_text_lines(), std::vector<int32_t>{});
}

}  // namespace
