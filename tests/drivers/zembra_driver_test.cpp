// The Zembra driver on the built zembra library over the tests' libftdi:
// the set-up screen and its file, the tunings the kit receives (decoded
// from the bytes written), and what happens without a device or when a
// write fails.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "drivers/zembra.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "scripted_fakes.h"
#include "screen_reading.h"
#include "test_library_dir.h"
#include "wideband/fft1_transform.h"
#include "zembra_kit.h"

namespace {

// Runs the driver on the real zembra library while a fake libftdi writes each call to a log file,
// which the tests decode back into words, frequencies and filter bits. SetUp has to place the
// libraries and script the log and the device before a test loads the library. Each test then
// changes fg_par or stores keys, calls the driver and takes the log, which also empties it.
// TearDown unloads the library before its directory object goes.
class ZembraDriver : public ScriptedFakesTest {
 protected:
  void SetUp() override {
    // The base comes first because dir_, used for the log's path, belongs to it.
    ScriptedFakesTest::SetUp();
    libraries_ = std::make_unique<TestLibraryDir>("zembra_driver_" + running_test_name());
    add_zembra_over_fake_ftdi(*libraries_);
    log_ = dir_ + "/ftdi.log";
    script("FAKE_FTDI_LOG", log_.c_str());
    script("FAKE_FTDI_DEVICES", "ZX0001");
  }
  void TearDown() override {
    unload_zembra_library();
    libraries_.reset();
    ScriptedFakesTest::TearDown();
  }
  // The libftdi calls since the last look.
  std::string ftdi_calls() {
    const std::string text = read_file(log_);
    // Removing the file makes each look start afresh, so a caller that needs the text twice has to
    // keep it.
    std::filesystem::remove(log_);
    return text;
  }
  // The one transaction a frequency setting sends.
  std::vector<uint8_t> one_transaction() {
    const auto writes = logged_writes(ftdi_calls());
    // A failed check does not end the helper, so the next line must handle an empty list before
    // taking its first element.
    EXPECT_EQ(writes.size(), 1u);
    return writes.empty() ? std::vector<uint8_t>{} : writes[0];
  }
  bool zembra_library_in_process() const {
    // RTLD_NOLOAD gives a handle only if the library is already in the process. That handle counts
    // as one more use and is closed again, or this check itself would keep the library loaded.
    void* handle = dlopen((libraries_->path() + "libzembra.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
  }
  // What a frequency setting prints.
  std::string printed_by_tuning() {
    testing::internal::CaptureStdout();
    set_zembra_frequency();
    return testing::internal::GetCapturedStdout();
  }

  std::unique_ptr<TestLibraryDir> libraries_;
  std::string log_;
};

TEST_F(ZembraDriver, TunesTheKitWithinItsLimitsAndResetsOnlyAfterTheFirstTuning) {
  load_zembra_library();
  ASSERT_EQ(zembra_loaded, 1);
  struct Case {
    double mhz, box_after;
    size_t bytes;
    int filter;
    double hz;
  };
  // The order of the rows matters: only the first tuning after loading has 190 bytes. 0.0005 MHz
  // is raised to the lower limit of 0.001 and 75 is lowered to 70, in the box as well as in the
  // kit.
  for (const Case& c : {Case{0.0005, 0.001, 190, 0x10, 1000}, Case{7.0, 7.0, 266, 0x40, 7000000},
                        Case{75.0, 70.0, 266, 0x70, 70000000}, Case{7.05, 7.05, 266, 0x40, 7050000}}) {
    SCOPED_TRACE(c.mhz);
    fg_par.center_freq = c.mhz;
    set_zembra_frequency();
    EXPECT_EQ(fft1_direction, 1);
    EXPECT_EQ(fg_par.fq_inc, 0.05);
    EXPECT_DOUBLE_EQ(fg_par.center_freq, c.box_after) << "the box follows the limit";
    // Taken once, since the log is gone afterwards and both the opening and the writes are checked
    // in it.
    const std::string calls = ftdi_calls();
    if (c.mhz == 0.0005)
      EXPECT_EQ(calls.rfind("find 1027 24577\nopen ZX0001\n", 0), 0u) << "the first call opens the device";
    const std::vector<std::vector<uint8_t>> writes = logged_writes(calls);
    ASSERT_EQ(writes.size(), 1u) << "and tunes it at once";
    const std::vector<uint8_t>& bytes = writes[0];
    EXPECT_EQ(bytes.size(), c.bytes) << "five words at first, seven after";
    // A word takes 38 bytes on the wire: 190 bytes are five words, 266 are seven.
    EXPECT_EQ(clocked_words(bytes).size(), c.bytes / 38);
    EXPECT_NEAR(tuned_hz(clocked_words(bytes)), c.hz, 1.6);
    EXPECT_EQ(filter_bits(bytes), c.filter);
  }
  // The context goes back to the library before the library goes.
  unload_zembra_library();
  EXPECT_EQ(log_lines(ftdi_calls()), (std::vector<std::string>{"free"}));
  EXPECT_EQ(zembra_ctx, nullptr);
  EXPECT_FALSE(zembra_library_in_process());
}

TEST_F(ZembraDriver, SetUpShowsTheKitStoresThePowerDownAndClosesTheDeviceBeforeUnloading) {
  struct Case {
    const char* devices;
    const char* keys;
    int32_t stored;
    int32_t column;
    const char* shown;
  };
  // The last letter before X decides what is stored: A leaves 1 and B leaves 0. Without a device
  // the setting is still stored, and an error text takes the place of the model.
  for (const Case& c : {Case{"ZX0001", "ABAX", 1, 38, "Zembra Model: 1"}, Case{"ZX0001", "ABX", 0, 38, "Zembra Model: 1"},
                        Case{"", "AX", 1, 58, "Could not open device, probably not connected"}}) {
    SCOPED_TRACE(std::string(c.devices) + " " + c.keys);
    script("FAKE_FTDI_DEVICES", c.devices);
    for (const char* key = c.keys; *key; key++) store_key(*key);
    init_zembra();
    EXPECT_EQ(text_line(frame_buffer_picture(), 1, 2), "CURRENT SETUP FOR 'ZEMBRA USB DEVICE'");
    EXPECT_EQ(text_line(frame_buffer_picture(), 4, c.column), c.shown);
    EXPECT_EQ(text_line(frame_buffer_picture(), 6, 2, 36), "Zembra power down on exit =");
    EXPECT_EQ(text_line(frame_buffer_picture(), 6, 38), std::to_string(c.stored));
    EXPECT_EQ(read_file("par_zembra").rfind("Power down on exit [" + std::to_string(c.stored) + "]\n", 0), 0u);
    EXPECT_EQ(zembra_loaded, 0);
    EXPECT_EQ(zembra_ctx, nullptr);
    // A redraw a key: each opened the device again after closing the one
    // open, and X closed the last before the library went.
    const std::vector<std::string> calls = log_lines(ftdi_calls());
    const auto opens = std::count(calls.begin(), calls.end(), std::string("open ZX0001"));
    // The first screen opens the device once and every letter but X once more, so the openings
    // equal the number of keys: four for ABAX.
    EXPECT_EQ(opens, *c.devices ? static_cast<long>(strlen(c.keys)) : 0);
    // The context is freed as often even without a device, so a failed opening must give its
    // context back too.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("free")), static_cast<long>(strlen(c.keys)));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "free");
    EXPECT_FALSE(zembra_library_in_process());
  }
}

TEST_F(ZembraDriver, WithoutADeviceEveryChangeTriesToOpenAgain) {
  script("FAKE_FTDI_DEVICES", "");
  load_zembra_library();
  fg_par.center_freq = 7.05;
  // Two rounds show that a failure is not remembered: the second change searches again and prints
  // the same message.
  for (int round = 0; round < 2; round++)
    EXPECT_EQ(printed_by_tuning(), "zembra.c: Could not find Zembra device\n");
  EXPECT_EQ(zembra_ctx, nullptr);
  EXPECT_TRUE(logged_writes(ftdi_calls()).empty());
  script("FAKE_FTDI_DEVICES", "ZX0001");
  EXPECT_EQ(printed_by_tuning(), "") << "the device opens at the next change, and is tuned";
  const std::vector<uint8_t> bytes = one_transaction();
  // The failed attempts do not count as the first tuning, so the kit still gets the short form of
  // five words.
  EXPECT_EQ(bytes.size(), 190u);
  EXPECT_NEAR(tuned_hz(clocked_words(bytes)), 7050000, 1.6);
}

TEST_F(ZembraDriver, AFailedWriteIsReportedKeepsTheBoxAndIsSentAgainAtTheNextChange) {
  load_zembra_library();
  fg_par.center_freq = 7.0;
  // Uses up the short first transaction, so that the later ones have seven words; its calls are
  // then thrown away.
  set_zembra_frequency();
  ftdi_calls();
  fg_par.center_freq = 7.05;
  script("FAKE_FTDI_FAIL", "write");
  EXPECT_EQ(printed_by_tuning(),
            "zembra.c: Error when setting frequency 7050000, returncode=-1\n"
            "zembra.c: Could not set frequency\n");
  // The box keeps the wanted frequency although the kit did not take it.
  EXPECT_DOUBLE_EQ(fg_par.center_freq, 7.05);
  EXPECT_EQ(one_transaction().size(), 266u) << "the transaction was tried";
  unsetenv("FAKE_FTDI_FAIL");
  fg_par.center_freq = 7.1;
  EXPECT_EQ(printed_by_tuning(), "");
  const std::vector<uint8_t> bytes = one_transaction();
  // A failed write does not bring the short first form back.
  EXPECT_EQ(bytes.size(), 266u);
  EXPECT_NEAR(tuned_hz(clocked_words(bytes)), 7100000, 1.6);
}

}  // namespace
