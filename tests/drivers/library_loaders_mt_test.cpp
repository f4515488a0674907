// The run-time library loaders on the tests' fake libraries: what the
// failure screen says for each kind of failure, a loader called twice, the
// choice between the two libusb flavours, and the libusb-0.1 string
// descriptor.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/library_loaders.h"
#include "frame/keyboard.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/screen_support.h"
#include "screen_reading.h"
#include "support.h"
#include "test_library_dir.h"

namespace {

// Drives the program's library loaders on fake libraries and checks the text on the screen, the
// values returned, and the global entry tables with their `loaded` flags. A load that shows a
// screen waits for a key, so it runs on a thread of its own while the test thread reads the frame
// buffer and then supplies the key. The tables, the keyboard and mode_exit_code are shared between
// tests, which is why the fixture resets them after each one. The string descriptor test loads no
// library: it puts a function of its own into the libusb0 table to answer the request.
std::string line(int32_t n, int32_t column = 0) { return text_line(frame_buffer_picture(), n, column); }

// A fake's file with its ELF class or machine changed: a library, but not
// one for this process.
std::string foreign_elf(const std::string& built, size_t offset, const std::string& bytes) {
  std::string file = read_file(built);
  // Overwrites in place, so the file keeps its length. Offset 4 is the class byte of the ELF
  // header, where 1 means 32-bit; offset 18 is the two-byte machine number, so the bytes b7 00
  // read as 0x00b7 in little-endian order.
  file.replace(offset, bytes.size(), bytes);
  return file;
}

class LibraryLoaders : public ::testing::Test {
 protected:
  void SetUp() override { make_test_screen(1024, 768); }
  // Unloading here also covers a test that stopped early at a failed ASSERT. Without it a library
  // still loaded would be reused by the next test, since a second load opens nothing.
  void TearDown() override {
    unload_libusb0();
    unload_libusb1();
    unload_libftdi();
    reset_keyboard();
    mode_exit_code = 0;
  }
};

// Runs `load` on a thread of its own; the failure screen it shows is read
// while it waits for its key. The lines 5 to 8 from column 5, or none when
// no screen came.
std::vector<std::string> failure_screen(const std::function<void()>& load) {
  clear_screen();
  // A marker that no test types: if the loader left its closing space in tmv_inkey, the comparison
  // after the join would fail.
  tmv_inkey = 'q';
  std::thread loader(load);
  std::vector<std::string> shown;
  int32_t last = 0;
  if (eventually([&last] {
        for (int32_t n : {9, 10})
          if (line(n, 9) == "Press any key") last = n;
        return last != 0;
      }, 3000))
    for (int32_t n = 5; n < last - 1; n++) shown.push_back(line(n, 5));
  // Sent even when no screen was seen in time, so that a loader which shows it late still gets its
  // key and the join can end.
  store_key(' ');
  loader.join();
  EXPECT_EQ(tmv_inkey, 'q') << "the key that ends the screen is not passed on";
  return shown;
}

TEST_F(LibraryLoaders, TheFailureScreenNamesTheLinuxFileAndTheReason) {
  const std::string bad_format_1 = "Not a valid Win32 application or the module tries to";
  const std::string bad_format_2 = "load another module which is not a Win32 application.";
  const std::string fake = fake_library_dir("libusb1") + "libusb-1.0.so.0";
  struct Case {
    const char* name;
    std::function<void(TestLibraryDir&)> files;
    std::vector<std::string> reason;
  };
  // Each case spoils the same library in another way. The last two start from the working fake and
  // change only its header; the machine bytes are given with a length of 2 because their zero byte
  // would otherwise end the string.
  const Case cases[] = {
      {"an entry missing", [](TestLibraryDir& d) { d.add_fake("libusb1", "OMIT_libusb_cancel_transfer"); },
       {"Library not compatible with Tamrel. Maybe too old?"}},
      {"junk", [](TestLibraryDir& d) { d.add_file("libusb-1.0.so.0", std::string(300, 'j')); },
       {bad_format_1, bad_format_2}},
      {"32-bit", [&](TestLibraryDir& d) { d.add_file("libusb-1.0.so.0", foreign_elf(fake, 4, "\x01")); },
       {bad_format_1, bad_format_2}},
      {"another machine",
       [&](TestLibraryDir& d) { d.add_file("libusb-1.0.so.0", foreign_elf(fake, 18, std::string("\xb7\x00", 2))); },
       {bad_format_1, bad_format_2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLibraryDir dir(std::string("loader_") + c.name);
    c.files(dir);
    // Reset for each case, as TearDown runs only after the whole loop and a -12 left by the case
    // before would hide a missing one. `result` starts at 1 for the same reason: the expected 0
    // has to come from the load.
    mode_exit_code = 0;
    int result = 1;
    const std::vector<std::string> shown = failure_screen([&] { result = load_libusb1(1); });
    EXPECT_EQ(result, 0);
    ASSERT_FALSE(shown.empty()) << "no failure screen";
    EXPECT_EQ(shown[0], "Could not load library " + dir.path() + "libusb-1.0.so.0");
    // Skips the path and the blank line below it, which leaves the one or two lines of the reason.
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 2, shown.end()), c.reason);
    EXPECT_EQ(mode_exit_code, -12);
    EXPECT_EQ(libusb1_library.loaded, 0);
    EXPECT_EQ(libusb1.libusb_init, nullptr) << "no entry is left behind";
    // RTLD_NOLOAD opens nothing: it gives a handle only if the library is already in the process,
    // so null proves that the failed load kept no reference.
    EXPECT_EQ(dlopen((dir.path() + "libusb-1.0.so.0").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the library is freed again";
    EXPECT_EQ(line(5, 5), "") << "the screen is cleared after the key";
  }
}

// A library that is nowhere: neither in the library directory nor on the
// system.
TEST_F(LibraryLoaders, AMissingFileIsModuleNotFound) {
  TestLibraryDir dir("loader_missing");
  void* entry = nullptr;
  const LibraryEntry rows[] = {{"absent_entry", &entry}};
  // The name is given in its Windows form; the screen is expected to show it with the ending .so.
  // One required entry is listed, with no optional ones.
  RunTimeLibrary absent{"tamrel_absent_library.dll", rows, 1, nullptr, 0, nullptr, 0};
  bool loaded = true;
  uint32_t error = 0;
  const std::vector<std::string> shown = failure_screen([&] {
    loaded = load_run_time_library(absent, true);
    // Read on the loading thread directly after the call, so that nothing the test thread does
    // comes in between.
    error = platform::last_error();
  });
  EXPECT_FALSE(loaded);
  EXPECT_EQ(shown, (std::vector<std::string>{"Could not load library " + dir.path() + "tamrel_absent_library.so",
                                             "", "Module not found."}));
  EXPECT_EQ(error, platform::ERROR_MOD_NOT_FOUND);
}

TEST_F(LibraryLoaders, OptionalEntriesMayBeMissingAndASecondLoadOpensNothing) {
  TestLibraryDir dir("loader_twice");
  dir.add_fake("libusb1");
  const std::string path = dir.path() + "libusb-1.0.so.0";
  ASSERT_EQ(load_libusb1(0), 1);
  ASSERT_EQ(load_libusb1(0), 1);
  EXPECT_NE(libusb1.libusb_cancel_transfer, nullptr);
  // Two loads, one unload: had the second load opened the library again, a reference would remain
  // and the RTLD_NOLOAD check below would find it.
  ASSERT_EQ(unload_libusb1(), 1);
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "one free undoes the one load";
  EXPECT_EQ(libusb1.libusb_init, nullptr);
  EXPECT_EQ(unload_libusb1(), 0) << "nothing left to free";

  void* present = nullptr;
  // Starts as a pointer that is not null, so the null expected later must have been written by the
  // loader and is not just the initial value.
  void* absent = &present;
  const LibraryEntry required[] = {{"libusb_init", &present}};
  const LibraryEntry optional[] = {{"libusb_no_such_entry", &absent}};
  // A table of the test's own on the same fake file: the required entry is one the fake has, the
  // optional one is not, and the load must still succeed.
  RunTimeLibrary with_optional{"libusb-1.0.dll", required, 1, optional, 1, nullptr, 0};
  ASSERT_TRUE(load_run_time_library(with_optional, true));
  EXPECT_NE(present, nullptr);
  EXPECT_EQ(absent, nullptr) << "a missing optional entry is a null pointer";
  unload_run_time_library(with_optional);
  EXPECT_EQ(present, nullptr);
}

TEST_F(LibraryLoaders, TheLibusbChoiceAsksOnlyWhenBothLoad) {
  struct Case {
    const char* name;
    const char* libusb0;  // variant, or "" for junk
    const char* libusb1;
    const char* keys;
    int result;
    std::vector<std::string> lines;  // lines 5 to 11 from column 5
  };
  // The result is 0 for libusb-0.1, 1 for libusb-1.0 and -1 for neither. Only the case with both
  // has a question to answer, so its keys are a digit and Enter; the others just need a key to go
  // on.
  const Case cases[] = {
      {"only libusb-0.1", "full", "OMIT_libusb_cancel_transfer", " ", 0,
       {"Only libusb is available on this system.", "", "Will use usb0.dll for for libusb-win32 driver.", "", "",
        "     Press any key", ""}},
      {"only libusb-1.0", "", "full", " ", 1,
       {"Only libusb-1.0 is available on this system.", "", "Will use usb1.dll for for WinUSB (libusbx) driver.",
        "", "", "     Press any key", ""}},
      {"both", "full", "full", "1\n", 1,
       {"Both libusb and libusb-1.0 are available on this system.", "Select which one to use:", "",
        "0 = usb0.dll for libusb-win32 driver.", "1 = usb1.dll for for WinUSB (libusbx) driver.", "", "=> _"}},
      {"neither", "", "OMIT_libusb_cancel_transfer", " ", -1,
       {"Can not load any of libusb or libusb-1.0", "", "", "", "", "    Press any key", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLibraryDir dir(std::string("libusb_choice_") + c.name);
    // The junk file makes the load fail although a file of the right name is there, as the omitted
    // entry does for libusb-1.0.
    if (*c.libusb0)
      dir.add_fake("libusb0", c.libusb0);
    else
      dir.add_file("libusb-0.1.so.4", "junk");
    dir.add_fake("libusb1", c.libusb1);
    clear_screen();
    // 9 is no result of any case, so a chooser that sets nothing is noticed.
    int result = 9;
    std::thread chooser([&] { result = select_libusb_version("Test board", "usb0.dll", "usb1.dll"); });
    EXPECT_TRUE(eventually([] { return line(10).find("Press any key") != std::string::npos || line(11, 5).rfind("=>", 0) == 0; }))
        << joined_lines(text_lines(frame_buffer_picture()));
    EXPECT_EQ(line(1, 10), "Library selection for Test board");
    EXPECT_EQ(line(2, 10), "Use zadig.exe or zadig_xp.exe to install USB drivers.");
    std::vector<std::string> shown;
    for (int32_t n = 5; n <= 11; n++) shown.push_back(line(n, 5));
    EXPECT_EQ(shown, c.lines);
    type_keys(c.keys);
    chooser.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(libusb0_library.loaded, c.result == 0 ? 1 : 0) << "the flavour not chosen is unloaded";
    EXPECT_EQ(libusb1_library.loaded, c.result == 1 ? 1 : 0);
    EXPECT_EQ(line(1, 10), "") << "cleared at the end";
    // Needed within the loop: a flavour still loaded would not be opened again, and the next case
    // would then see this case's library instead of its own.
    unload_libusb0();
    unload_libusb1();
  }
}

// The answers of a stand-in for usb_control_msg: the bytes it writes and
// the count it reports.
std::vector<uint8_t> answer_bytes;
int answer_result;
int last_value, last_index, last_type, last_request, last_timeout;
int answer(usb_dev_handle*, int type, int request, int value, int index, char* bytes, int size, int timeout) {
  last_type = type;
  last_request = request;
  last_value = value;
  last_index = index;
  last_timeout = timeout;
  // The bytes are written whatever count is reported. In the cases "nothing arrived" and "an
  // error" a complete descriptor is therefore in the buffer, and only the count tells the caller
  // to ignore it.
  memcpy(bytes, answer_bytes.data(), std::min<size_t>(answer_bytes.size(), static_cast<size_t>(size)));
  return answer_result;
}

// A string descriptor of `text` in UTF-16 (each char16_t as two bytes).
std::vector<uint8_t> descriptor(const std::u16string& text, uint8_t type = 3) {
  // The first byte is the length of the whole descriptor: "Si570" gives 2 + 2 * 5 = 12. One byte
  // holds it for up to 126 characters.
  std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * text.size()), type};
  for (char16_t c : text) {
    d.push_back(static_cast<uint8_t>(c & 0xff));
    d.push_back(static_cast<uint8_t>(c >> 8));
  }
  return d;
}

TEST_F(LibraryLoaders, StringDescriptorsAsAscii) {
  libusb0.usb_control_msg = answer;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int received;  // -1: all of them
    int size;
    int result;
    std::string text;
  };
  const std::u16string long_text(40, u'x');
  // With 8 bytes received, 2 are the header and 6 make three characters, so "abcdef" ends at
  // "abc". An output of 20 takes 19 characters and the terminating zero. A character above 0xff
  // becomes '?', while 0xe9 fits a byte and stays.
  const Case cases[] = {
      {"plain", descriptor(u"Si570"), -1, 20, 5, "Si570"},
      {"not ASCII", descriptor(u"A\u20acB\u00e9"), -1, 20, 4, "A?B\xe9"},
      {"longer than the output", descriptor(long_text), -1, 20, 19, std::string(19, 'x')},
      {"fewer bytes than the length says", descriptor(u"abcdef"), 8, 20, 3, "abc"},
      {"no string descriptor", descriptor(u"abc", 2), -1, 20, 0, ""},
      {"one byte arrived", descriptor(u"abc"), 1, 20, 0, ""},
      {"nothing arrived", descriptor(u"abc"), 0, 20, 0, ""},
      {"a length below a descriptor's", {1, 3, 'a', 0}, -1, 20, 0, ""},
      {"an error", descriptor(u"abc"), -110, 20, -110, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer_bytes = c.bytes;
    answer_result = c.received == -1 ? static_cast<int>(c.bytes.size()) : c.received;
    char out[24];
    memset(out, '#', sizeof out);
    char* const field = out + 2;  // a guard before it
    EXPECT_EQ(usb0_get_string_ascii(nullptr, 4, 1033, field, c.size), c.result);
    // The text is compared only for a positive result; after 0 or an error the test asks nothing
    // of the field's contents.
    if (c.result > 0) EXPECT_EQ(std::string(field), c.text);
    EXPECT_EQ(std::string(out, 2), "##") << "nothing is written before the output";
  }
  // These are the arguments of the last case's call. In the USB standard 0x80 with request 6 reads
  // a descriptor from the device; 0x0304 holds the string type 3 in its high byte and the index 4
  // passed above in its low byte.
  EXPECT_EQ(last_type, 0x80);
  EXPECT_EQ(last_request, 6);
  EXPECT_EQ(last_value, 0x0304);
  EXPECT_EQ(last_index, 1033);
  EXPECT_EQ(last_timeout, 1000);
  libusb0.usb_control_msg = nullptr;
}

}  // namespace
