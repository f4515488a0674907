// The plug-in's sample stream with its reader thread: order, starts and
// stops, short and failed reads, the later revision's close while
// streaming, and many cycles.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "tests/extio_hvx/plugin_harness.h"

namespace {

// Runs the plug-in against the simulated receiver and checks what its callback was handed. A
// typical case sets the simulator up, then calls open(), StartHW, a wait for a block count and
// StopHW. Count and kept blocks run on across restarts of one plug-in object, so a later run is
// indexed from a count taken while the stream is stopped. build_gain turns the build's decibels
// into an amplitude factor, 5.9 dB giving about 1.97, which wire_value divides out again.
double build_gain(const Hvxr4Build& build) { return std::pow(10.0, static_cast<double>(build.gain_offset_db) / 20.0); }

// The wire value a delivered float came from.
long wire_value(const Hvxr4Build& build, float value) {
  const double scale = build.sixteen_bit ? 32768.0 : 2147483648.0;
  // Rounding absorbs the float's error: with 24 significant bits a value such as 12287 comes back
  // within a few thousandths, so the tests can compare exactly.
  return std::lround(value / build_gain(build) * scale);
}

TEST(Hvxr4Stream, BlocksArriveInSlotOrderRoundTheRing) {
  for (const Hvxr4Build& build : hvxr4_builds) {
    SCOPED_TRACE(build.name);
    Hvxr4Plugin plugin(build, "unit 0610 A; pace fast");
    plugin.sim.fixed_samples(0, 0, 1);
    ASSERT_TRUE(plugin.open());
    plugin.StartHW(0);
    plugin.StartHW(0);  // a second start starts nothing
    // Going three blocks past a full ring makes the first slots serve twice: 4 slots give 7
    // blocks. The largest case, 64 + 3 = 67, stays below the 80 blocks kept whole, beyond which
    // block() returns an empty vector.
    const int wanted = build.slots + 3;
    ASSERT_TRUE(plugin.wait_blocks(wanted));
    plugin.StopHW();
    for (int k = 0; k < wanted; ++k) {
      const std::vector<float> block = plugin.blocks().block(k);
      ASSERT_EQ(wire_value(build, block[0]), k) << "block " << k;
      ASSERT_EQ(wire_value(build, block[2 * 777 + 1]), 777);
      ASSERT_EQ(wire_value(build, block[2 * HVX_BLOCK - 1]), HVX_BLOCK - 1);
    }
    const auto lines = plugin.transcript();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "IN E9 0000 0000 1"), 1);
  }
}

TEST(Hvxr4Stream, StopCancelsTheQueuedReadsAndAStartBeginsAfresh) {
  // The braced list holds copies that live until the loop ends, which the plug-in object needs
  // because it keeps a reference to its build.
  for (const Hvxr4Build& build : {build_192k, build_6144k}) {
    SCOPED_TRACE(build.name);
    Hvxr4Plugin plugin(build, "unit 0610 A; pace real");
    plugin.sim.fixed_samples(0, 0, 1);
    ASSERT_TRUE(plugin.open());
    plugin.StartHW(0);
    ASSERT_TRUE(plugin.wait_blocks(2));
    plugin.StopHW();
    EXPECT_EQ(plugin.sim.queued_reads(0), 0);
    const int before = plugin.blocks().blocks.load();
    // 150 ms spans two block periods at 192k (12288 / 192000 = 64 ms) and 75 at 6144k, so a
    // delivery after the stop would be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(plugin.blocks().blocks.load(), before);
    plugin.StartHW(0);
    ASSERT_TRUE(plugin.wait_blocks(before + 2));
    plugin.StopHW();
    // The unit streams on between the two (no request stops it): the new
    // ring takes its blocks in order.
    EXPECT_EQ(wire_value(build, plugin.blocks().block(before + 1)[0]),
              wire_value(build, plugin.blocks().block(before)[0]) + 1);
  }
}

TEST(Hvxr4Stream, AShortReadEndsInZerosNotInAnOlderBlock) {
  for (const Hvxr4Build& build : {build_192k, build_6144k}) {
    SCOPED_TRACE(build.name);
    Hvxr4Plugin plugin(build, "unit 0610 A; pace fast");
    plugin.sim.fixed_samples(1000, -1000, 0);
    const int wire_sample = build.sixteen_bit ? 4 : 8;
    const int short_block = build.slots + 1;  // its slot held a whole block before
    // Only pairs 0 to 99 arrive: 800 bytes at 8 per pair, or 400 at 4. With 4 slots, block 5
    // reuses the slot of block 1, whose samples are all non-zero, so stale data would be counted
    // below.
    plugin.sim.short_block(short_block, 100 * wire_sample);
    ASSERT_TRUE(plugin.open());
    plugin.StartHW(0);
    ASSERT_TRUE(plugin.wait_blocks(short_block + 2));
    plugin.StopHW();
    const std::vector<float> block = plugin.blocks().block(short_block);
    EXPECT_EQ(wire_value(build, block[2 * 99]), 1000);
    EXPECT_EQ(wire_value(build, block[2 * 99 + 1]), -1000);
    int nonzero = 0;
    for (size_t k = 2 * 100; k < block.size(); ++k) nonzero += block[k] != 0.0f;
    EXPECT_EQ(nonzero, 0);
    EXPECT_EQ(wire_value(build, plugin.blocks().block(short_block + 1)[2 * HVX_BLOCK - 1]), -1000);
  }
}

TEST(Hvxr4Stream, FaultsOfTheDeviceStopOrSpareTheDelivery) {
  {
    SCOPED_TRACE("a failed status read still delivers the block");
    Hvxr4Plugin plugin(build_192k, "unit 0610 A; pace fast");
    ASSERT_TRUE(plugin.open());
    // Set after open(), so that requests made while opening use up none of the five failures.
    plugin.sim.fail_request(0xF8, 5);
    plugin.StartHW(0);
    EXPECT_TRUE(plugin.wait_blocks(8));
  }
  {
    SCOPED_TRACE("a removed unit delivers no more");
    Hvxr4Plugin plugin(build_1536k, "unit 0610 A; pace real");
    ASSERT_TRUE(plugin.open());
    plugin.StartHW(0);
    ASSERT_TRUE(plugin.wait_blocks(3));
    const int before = plugin.blocks().blocks.load();
    plugin.sim.remove_unit(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // One block may already be on its way when the count is read. At 8 ms a block, an unbroken
    // stream would add about 18 in this time.
    EXPECT_LE(plugin.blocks().blocks.load(), before + 1);
    plugin.StopHW();
    EXPECT_EQ(plugin.sim.queued_reads(0), 0);
    // The destructor calls StopHW and CloseHW once more, so both must also cope with a unit that
    // is gone and already closed.
    plugin.CloseHW();
  }
  {
    SCOPED_TRACE("without an open unit nothing streams");
    Hvxr4Plugin plugin(build_192k, "");
    EXPECT_FALSE(plugin.open());
    plugin.StopHW();
    // The block size is returned even though no unit was opened; the host learns of the failure
    // from open() alone.
    EXPECT_EQ(plugin.StartHW(7100000), HVX_BLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(plugin.blocks().blocks.load(), 0);
  }
}

TEST(Hvxr4Stream, TheLaterRevisionClosesWhileStreaming) {
  Hvxr4Plugin plugin(build_6144k, "unit 0610 A; pace real");
  ASSERT_TRUE(plugin.open());
  plugin.StartHW(0);
  ASSERT_TRUE(plugin.wait_blocks(10));
  plugin.CloseHW();
  EXPECT_EQ(plugin.sim.open_handles(0), 0);
  EXPECT_EQ(plugin.sim.queued_reads(0), 0);
  const int after = plugin.blocks().blocks.load();
  // Emptied after the close, so that a request sent by the StopHW below would be the only thing in
  // it.
  plugin.sim.clear_transcript();
  plugin.StopHW();  // returns at once: the close stopped the stream
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(plugin.blocks().blocks.load(), after);
  EXPECT_TRUE(plugin.transcript().empty());
  // and the plug-in opens and streams again
  ASSERT_TRUE(plugin.OpenHW());
  // OpenHW was called directly, without InitHW or SetCallback, so delivery here depends on the
  // callback set before the close still being in force.
  plugin.StartHW(0);
  EXPECT_TRUE(plugin.wait_blocks(after + 5));
}

TEST(Hvxr4Stream, AHundredStartStopCyclesDeliverEachTime) {
  for (const Hvxr4Build& build : {build_1536k, build_6144k}) {
    SCOPED_TRACE(build.name);
    Hvxr4Plugin plugin(build, "unit 0610 A; pace fast");
    ASSERT_TRUE(plugin.open());
    for (int cycle = 0; cycle < 100; ++cycle) {
      // Read before the start, because at the fast pace blocks can arrive before StartHW returns.
      const int before = plugin.blocks().blocks.load();
      plugin.StartHW(0);
      ASSERT_TRUE(plugin.wait_blocks(before + 1)) << "cycle " << cycle;
      plugin.StopHW();
      ASSERT_EQ(plugin.sim.queued_reads(0), 0) << "cycle " << cycle;
    }
  }
}

}  // namespace
