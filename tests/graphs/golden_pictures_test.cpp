// The golden pictures of the drawing tests: a run that rewrites them can
// never pass, and a missing one fails.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support.h"

namespace {

class GoldenPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("TAMREL_UPDATE_GOLDEN")) update_ = value;
    path_ = make_scratch_dir(running_test_name()) + "picture.txt";
  }
  void TearDown() override {
    if (update_)
      setenv("TAMREL_UPDATE_GOLDEN", update_->c_str(), 1);
    else
      unsetenv("TAMREL_UPDATE_GOLDEN");
  }
  std::optional<std::string> update_;
  std::string path_;
};

TEST_F(GoldenPictures, WritingFailsAndComparingReadsWhatWasWritten) {
  unsetenv("TAMREL_UPDATE_GOLDEN");
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(golden_picture(path_, "abc")), "no golden picture");
  setenv("TAMREL_UPDATE_GOLDEN", "1", 1);
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(golden_picture(path_, "abc")), "written, not compared");
  EXPECT_EQ(read_file(path_), "abc");
  unsetenv("TAMREL_UPDATE_GOLDEN");
  EXPECT_EQ(golden_picture(path_, "xyz"), "abc");
}

}  // namespace
