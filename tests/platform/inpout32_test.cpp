// The parallel-port library as start-up loads it: from the library
// directory, with its three entry points, beside the version file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/dynlib.h"

namespace {

const std::string lib_dir = std::string(TAMREL_BINARY_DIR) + "/lib/";

bool any_parallel_port() {
  for (int n = 0; n < 4; n++)
    if (std::filesystem::exists("/dev/parport" + std::to_string(n))) return true;
  return false;
}

TEST(Inpout32, LoadsWithItsEntryPointsAndWorksWithoutAPort) {
  platform::LibraryHandle lib = platform::library_load(lib_dir + "libinpout32.so");
  ASSERT_NE(lib, nullptr) << platform::library_error();
  auto inp = reinterpret_cast<int16_t (*)(int16_t)>(platform::library_symbol(lib, "Inp32"));
  auto out = reinterpret_cast<void (*)(int16_t, int16_t)>(platform::library_symbol(lib, "Out32"));
  auto driver_open =
      reinterpret_cast<int32_t (*)()>(platform::library_symbol(lib, "IsInpOutDriverOpen"));
  ASSERT_NE(inp, nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(driver_open, nullptr);
  if (!any_parallel_port()) {
    EXPECT_EQ(driver_open(), 0);
    // LPT1's registers, an address of no port, and one past the 15-bit range.
    for (int address : {888, 889, 890, 12345, 0xfff0}) {
      out(static_cast<int16_t>(address), 0x55);
      EXPECT_EQ(inp(static_cast<int16_t>(address)), 0) << address;
    }
  }
  platform::library_free(lib);
}

TEST(Inpout32, VersionFileBesideIt) {
  std::ifstream file(lib_dir + "tamrel-dll-version.txt");
  ASSERT_TRUE(file) << "the build writes the package version";
  int version = -1;
  file >> version;
  EXPECT_EQ(version, 5);
}

}  // namespace
