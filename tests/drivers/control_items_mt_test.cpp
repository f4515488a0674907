// A close from another thread while the input thread is inside the FTDI
// library: the read fails and the library goes only after the call left.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "drivers/control_items.h"
#include "frame/events.h"
#include "frame/threads.h"
#include "support.h"

namespace {

std::atomic<bool> closed{false};
std::atomic<bool> inside_read{false};
std::atomic<bool> freed_inside_read{false};
std::atomic<int32_t> frees{0};

FtStatus nothing_queued(FtHandle, uint32_t* queued) {
  *queued = 0;
  return 0;
}
// Blocks until the device is closed, then fails.
FtStatus blocking_read(FtHandle, void*, uint32_t, uint32_t* read) {
  inside_read = true;
  while (!closed) sleep_us(1000);
  sleep_us(20000);
  *read = 0;
  inside_read = false;
  return 4;
}
FtStatus close_device(FtHandle) {
  closed = true;
  return 0;
}
void free_library() {
  if (inside_read) freed_inside_read = true;
  frees++;
}

TEST(Sdr14Close, TheLibraryIsFreedOnlyOnceTheBlockedReadReturned) {
  clear_global_state();
  ftd2xx = Ftd2xxEntries{};
  ftd2xx.FT_GetQueueStatus = nothing_queued;
  ftd2xx.FT_Read = blocking_read;
  ftd2xx.FT_Close = close_device;
  int32_t device;
  sdr14_device = &device;
  std::atomic<int32_t> result{0};
  std::thread reader([&] {
    uint8_t word[2];
    result = sdr14_read(word, 2);
  });
  ASSERT_TRUE(eventually([] { return inside_read.load(); }));
  close_sdr14_device(free_library);
  EXPECT_EQ(sdr14_device.load(), nullptr);
  reader.join();
  EXPECT_EQ(result, -1) << "the blocked read fails";
  EXPECT_EQ(frees, 1);
  EXPECT_FALSE(freed_inside_read);
  // Nothing reaches the library after the close.
  uint8_t word[2];
  EXPECT_EQ(sdr14_read(word, 2), -1);
}

}  // namespace
