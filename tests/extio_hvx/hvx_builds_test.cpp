// The six rate builds as files and as the host meets them: names, exports,
// rate, text, image and gain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>

#include "tests/extio_hvx/plugin_harness.h"

namespace {

// Checks the built plugin files from two sides: readelf and nm, run through a shell, show the
// names they carry, and Hvxr4Plugin loads each one over the simulated receiver to check what it
// reports, uploads and delivers. The expected values come from the hvxr4_builds table, so a build
// listed there goes through all three tests. A command that cannot be started yields an empty
// string, which then fails the comparison.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char chunk[512];
  while (pipe && fgets(chunk, sizeof chunk, pipe)) out += chunk;
  if (pipe) pclose(pipe);
  return out;
}

std::string build_file(const Hvxr4Build& build) {
  return std::string(TAMREL_BINARY_DIR) + "/lib/" + build.name + ".so";
}

// The expected text, with the bandwidth as 80 percent of the rate: 192000 gives "192kHz" and
// "153.6kHz".
std::string description(const Hvxr4Build& build) {
  const std::string rate = std::to_string(build.rate / 1000);
  char bandwidth[16];
  std::snprintf(bandwidth, sizeof bandwidth, "%.1f", build.rate * 0.8 / 1000);
  return std::string(build.name) + ".so\nQVS 7 - 61.44MHz, data acquisition frequency " + rate + "kHz,\n " + bandwidth +
         "kHz bandwidth (" + build.filter + "), no DAC, external I/O support";
}

// Comparing whole sets catches a missing export as well as an extra one.
TEST(Hvxr4Builds, EachFileCallsItselfExtioIfdAndExportsTheEighteenNamesOnly) {
  const std::set<std::string> names = {"OpenHW",    "SetHWLO",     "CloseHW",        "SetCallback",  "InitHW",
                                       "StopHW",    "ShowGUI",     "HideGUI",        "StartHW",      "TuneChanged",
                                       "GetHWLO",   "GetHWSR",     "GetStatus",      "IFLimitsChanged",
                                       "RawDataReady", "ModeChanged", "SetCallbackOnyr", "Cmd_ExtIO"};
  for (const Hvxr4Build& build : hvxr4_builds) {
    SCOPED_TRACE(build.name);
    EXPECT_NE(command_output("readelf -d " + build_file(build)).find("Library soname: [ExtIO_IFD]"), std::string::npos);
    std::set<std::string> exported;
    std::istringstream lines(command_output("nm -D --defined-only " + build_file(build)));
    std::string address, kind, name;
    while (lines >> address >> kind >> name) exported.insert(name.substr(0, name.find('@')));
    EXPECT_EQ(exported, names);
  }
}

TEST(Hvxr4Builds, EachReportsItsRateTextAndTypeAndLoadsItsImage) {
  for (const Hvxr4Build& build : hvxr4_builds) {
    SCOPED_TRACE(build.name);
    Hvxr4Plugin plugin(build);
    char name[64], model[64];
    // Filled with x so that the string comparisons pass only if InitHW writes the terminators
    // itself.
    std::memset(name, 'x', sizeof name);
    std::memset(model, 'x', sizeof model);
    int type = 0;
    EXPECT_TRUE(plugin.InitHW(name, model, &type));
    EXPECT_STREQ(name, "HVX-R4");
    EXPECT_STREQ(model, "1");
    EXPECT_EQ(type, EXTIO_FLOAT32);
    EXPECT_EQ(plugin.GetHWSR(), build.rate);
    const Hvxr4Plugin::CommandResult text = plugin.command(31);
    ASSERT_EQ(text.count, 512);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.out.data())), description(build));
    EXPECT_EQ(text.out.back(), 0);

    plugin.SetCallback(keep_host_block);
    ASSERT_TRUE(plugin.OpenHW());
    // The added 1 is the closing 0xFF byte, without which the simulator would not set the two
    // status bits checked next.
    EXPECT_EQ(plugin.sim.fpga_bytes(0), 3318 * 64 + 40 + 1);
    EXPECT_EQ(plugin.sim.status(0) & 3, 3);
    EXPECT_EQ(plugin.StartHW(0), HVX_BLOCK);
    EXPECT_EQ(plugin.GetHWSR(), build.rate);
  }
}

// The output gain from a sample of known size, through the whole path:
// G alone with the calibration values at 0.
TEST(Hvxr4Builds, EachScalesByItsGainOffsetAndConvertsHalfScale) {
  for (const Hvxr4Build& build : hvxr4_builds) {
    SCOPED_TRACE(build.name);
    Hvxr4Plugin plugin(build, "unit 0610 A; pace fast");
    // Both pairs are half of full scale, 0x4000 of 32768 and 0x40000000 of 2147483648, with Q
    // negative so the two channels can be told apart.
    if (build.sixteen_bit)
      plugin.sim.fixed_samples(0x4000, -0x4000, 0);
    else
      plugin.sim.fixed_samples(0x40000000, -0x40000000, 0);
    ASSERT_TRUE(plugin.open());
    plugin.StartHW(0);
    ASSERT_TRUE(plugin.wait_blocks(1));
    // Decibels to an amplitude factor: an offset of -20 would give 0.1 and an expected sample of
    // 0.05.
    const double gain = std::pow(10.0, static_cast<double>(build.gain_offset_db) / 20.0);
    const float expected = static_cast<float>(gain) * 0.5f;
    std::vector<float> block = plugin.blocks().block(0);
    EXPECT_NEAR(block[0], expected, 1e-7);
    EXPECT_NEAR(block[1], -expected, 1e-7);
    EXPECT_NEAR(block[2 * HVX_BLOCK - 2], expected, 1e-7);

    plugin.StopHW();
    // With command 55 set to 1 the pair is expected the other way round, the negative value first.
    EXPECT_EQ(plugin.command(55, {1}).flag, 1);
    // Read after the stop, so the block at this index comes from the new run.
    const int before = plugin.blocks().blocks.load();
    plugin.StartHW(0);
    ASSERT_TRUE(plugin.wait_blocks(before + 1));
    block = plugin.blocks().block(before);
    EXPECT_NEAR(block[0], -expected, 1e-7);
    EXPECT_NEAR(block[1], expected, 1e-7);
  }
}

}  // namespace
