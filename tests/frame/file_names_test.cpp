// The completion of typed file names.
#include <gtest/gtest.h>

#include "frame/file_names.h"

TEST(FileNames, TypedNamesGetTheExtensionAndTheDataDirectory) {
  const struct {
    const char* typed;
    const char* path;
  } cases[] = {
      {"test", "/data/test.raw"},
      {"/d/x.raw", "/d/x.raw"},
      {"x.RAW", "/data/x.RAW.raw"},
      {".raw", "/data/.raw.raw"},
      {"a.raw", "/data/a.raw"},
      {"sub/b", "/data/sub/b.raw"},
  };
  for (const auto& c : cases) EXPECT_EQ(complete_file_name(c.typed, ".raw", "/data/"), c.path) << c.typed;
}
