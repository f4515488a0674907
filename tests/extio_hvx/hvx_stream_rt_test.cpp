// The stream's first block comes one block period after the stream start.
#include <gtest/gtest.h>

#include "tests/extio_hvx/plugin_harness.h"

namespace {

// Times the first delivery from just before StartHW, for each build at the real pace; times[0] is
// read after StopHW, once deliveries have ended.
TEST(Hvxr4StreamPace, TheFirstBlockComesOnePeriodAfterTheStart) {
  for (const Hvxr4Build& build : hvxr4_builds) {
    SCOPED_TRACE(build.name);
    Hvxr4Plugin plugin(build, "unit 0610 A; pace real");
    ASSERT_TRUE(plugin.open());
    const auto start = DeliveredBlocks::Clock::now();
    plugin.StartHW(0);
    ASSERT_TRUE(plugin.wait_blocks(3));
    plugin.StopHW();
    const double period = static_cast<double>(HVX_BLOCK) / build.rate;
    const double first = std::chrono::duration<double>(plugin.blocks().times[0] - start).count();
    // The period runs from 64 ms at 192k down to 2 ms at 6144k; the half second above it allows
    // for start-up and scheduling.
    EXPECT_GE(first, 0.9 * period);
    EXPECT_LT(first, period + 0.5);
  }
}

}  // namespace
