// A library directory of a test's own: the fakes it chooses (built by
// tamrel_fake_library, tests/drivers/fake_libraries.cmake), with
// libinpout32.so and tamrel-dll-version.txt beside them as the program's
// start needs them. TAMREL_DLL_DIR points there while it lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support.h"

// The built fake `name` ("libusb1") in its `variant`: "full" or
// "OMIT_<entry>"; its file has the library's Linux name.
inline std::string fake_library_dir(const std::string& name, const std::string& variant = "full") {
  return std::string(TAMREL_FAKE_LIB_DIR) + "/" + name + "/" + variant + "/";
}

class TestLibraryDir {
 public:
  explicit TestLibraryDir(const std::string& name) : path_(make_scratch_dir(name)) {
    const std::string lib = std::string(TAMREL_BINARY_DIR) + "/lib/";
    copy(lib + "libinpout32.so");
    copy(lib + "tamrel-dll-version.txt");
    if (const char* before = getenv("TAMREL_DLL_DIR")) previous_ = before;
    setenv("TAMREL_DLL_DIR", path_.c_str(), 1);
  }
  ~TestLibraryDir() {
    if (previous_.empty())
      unsetenv("TAMREL_DLL_DIR");
    else
      setenv("TAMREL_DLL_DIR", previous_.c_str(), 1);
  }
  TestLibraryDir(const TestLibraryDir&) = delete;
  TestLibraryDir& operator=(const TestLibraryDir&) = delete;

  // Every file of the fake's build in that variant.
  void add_fake(const std::string& name, const std::string& variant = "full") {
    for (const auto& entry : std::filesystem::directory_iterator(fake_library_dir(name, variant)))
      if (entry.is_regular_file()) copy(entry.path().string());
  }
  // A file of its own, such as junk under a library's name.
  void add_file(const std::string& file, const std::string& bytes) { write_file(path_ + file, bytes); }
  const std::string& path() const { return path_; }

 private:
  void copy(const std::string& from) {
    const std::string to = path_ + std::filesystem::path(from).filename().string();
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  }
  std::string path_;
  std::string previous_;
};
