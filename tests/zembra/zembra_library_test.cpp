// The zembra library over the tests' libftdi, which lists the devices a test
// names and logs every call: the words clocked into the synthesiser (decoded
// here from the bytes), the band filters, the choice of device, the list,
// the ids from the environment and the failures.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/zembra_kit.h"
#include "support.h"
#include "zembra/lib/zembra.h"

namespace {

namespace fs = std::filesystem;

// The library's functions, from a copy of it beside the tests' libftdi, which
// it then takes in place of the system's.
struct Zembra {
  // decltype takes the pointer types from the header without using the functions, so the calls
  // through them are checked against the header while the test itself needs no linking with the
  // library.
  decltype(&zembra_new) make;
  decltype(&zembra_free) free;
  decltype(&zembra_open_device) open;
  decltype(&zembra_close_device) close;
  decltype(&zembra_list_devices) list;
  decltype(&zembra_set_frequency) set_frequency;
  decltype(&zembra_get_filterbits) get_filterbits;
  decltype(&zembra_set_filterbits) set_filterbits;
  decltype(&zembra_sleep) sleep;
};

// Loads the library on the first call and keeps it for the rest of the process, so the scratch
// directory carries the name of whichever test came first. If loading fails the pointers are null,
// and the assertion in SetUp stops the test before one is called.
const Zembra& zembra() {
  static const Zembra functions = [] {
    // A directory of the test's own: tests running at once must not
    // overwrite the files another one is loading.
    const std::string dir = make_scratch_dir("ZembraLibrary_" + running_test_name());
    fs::copy_file(std::string(TAMREL_BINARY_DIR) + "/lib/libzembra.so", dir + "/libzembra.so",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(std::string(TAMREL_FAKE_LIB_DIR) + "/libftdi/full/libftdi.so.1", dir + "/libftdi.so.1",
                  fs::copy_options::overwrite_existing);
    // RTLD_NOW resolves the functions at once, so one missing from libftdi shows up here through
    // dlerror and not in the middle of a test. RTLD_LOCAL keeps the symbols from serving libraries
    // loaded later.
    void* library = dlopen((dir + "/libzembra.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) ADD_FAILURE() << dlerror();
    // A null handle must not reach dlsym: glibc takes it as RTLD_DEFAULT and would search the
    // whole process for the name.
    auto bind = [library](const char* name) { return library != nullptr ? dlsym(library, name) : nullptr; };
    Zembra z;
    z.make = reinterpret_cast<decltype(z.make)>(bind("zembra_new"));
    z.free = reinterpret_cast<decltype(z.free)>(bind("zembra_free"));
    z.open = reinterpret_cast<decltype(z.open)>(bind("zembra_open_device"));
    z.close = reinterpret_cast<decltype(z.close)>(bind("zembra_close_device"));
    z.list = reinterpret_cast<decltype(z.list)>(bind("zembra_list_devices"));
    z.set_frequency = reinterpret_cast<decltype(z.set_frequency)>(bind("zembra_set_frequency"));
    z.get_filterbits = reinterpret_cast<decltype(z.get_filterbits)>(bind("zembra_get_filterbits"));
    z.set_filterbits = reinterpret_cast<decltype(z.set_filterbits)>(bind("zembra_set_filterbits"));
    z.sleep = reinterpret_cast<decltype(z.sleep)>(bind("zembra_sleep"));
    return z;
  }();
  return functions;
}

class ZembraLibrary : public ::testing::Test {
 protected:
  // Gives the test a log of its own, one listed device "A", and an environment without ids, serial
  // or failures left over from the shell or an earlier test.
  void SetUp() override {
    ASSERT_NE(zembra().make, nullptr);
    dir_ = make_test_scratch_dir();
    log_ = dir_ + "/ftdi.log";
    setenv("FAKE_FTDI_LOG", log_.c_str(), 1);
    setenv("FAKE_FTDI_DEVICES", "A", 1);
    for (const char* name : {"FAKE_FTDI_FAIL", "FAKE_FTDI_PINS", "ZEMBRA_VID", "ZEMBRA_PID", "ZEMBRA_SERIAL"})
      unsetenv(name);
  }
  // The environment belongs to the process, so whatever a test set has to go before the next one
  // runs.
  void TearDown() override {
    for (const char* name : {"FAKE_FTDI_LOG", "FAKE_FTDI_DEVICES", "FAKE_FTDI_FAIL", "FAKE_FTDI_PINS", "ZEMBRA_VID",
                             "ZEMBRA_PID", "ZEMBRA_SERIAL"})
      unsetenv(name);
  }
  // Reads the log and deletes it, so the next look sees only what was logged in between. A log not
  // written yet gives an empty list, and removing a file that is not there is no error.
  std::vector<std::string> calls() {
    std::ifstream log(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    fs::remove(log_);
    return lines;
  }
  // The bytes of the writes logged since the last look.
  std::vector<std::vector<uint8_t>> writes() {
    // This consumes the same log as calls(), other lines included: for one stretch of work a test
    // can ask for the calls or for the writes, not for both in turn.
    const std::string text = read_file(log_);
    fs::remove(log_);
    return logged_writes(text);
  }
  // Opens the single device with default ids and no serial, then throws away the log of the
  // opening, so that a test sees just its own calls. The caller must free the context.
  zembra_context* opened() {
    zembra_context* ctx = zembra().make();
    EXPECT_EQ(zembra().open(ctx, 0, 0, nullptr), 0);
    calls();
    return ctx;
  }
  std::string dir_, log_;
};

// 3.5 MHz * 2^28 / 75 MHz is 12526987.9, and the expected word is cut off, not rounded.
TEST_F(ZembraLibrary, TunesWithTheWordsOfTheFrequencyAndTheBandFilter) {
  zembra_context* ctx = opened();
  EXPECT_EQ(ctx->model, ZEMBRA_MODEL_ZEMBRADX);
  EXPECT_EQ(ctx->freq_min, 1000u);
  EXPECT_EQ(ctx->freq_max, 70000000u);
  // 7 MHz on the DX: half of it, 3.5 MHz, in the 28-bit word of a 75 MHz clock.
  const uint32_t ddefreq = 12526987;
  // The word travels in two 14-bit halves: 12526987 is 764 * 16384 + 9611, so lo is 0x258B and hi
  // 0x2FC. With the top bits added they go out as 0x658B and 0x42FC, then again as 0xA58B and
  // 0x82FC.
  const uint16_t lo = ddefreq & 0x3FFF, hi = ddefreq >> 14;
  struct Case {
    int noreset;
    std::vector<uint16_t> words;
  };
  // With noreset 0 the transaction is seven words, 266 bytes: it starts with the control word plus
  // bit 0x100 and has 0xC000 before the closing control word. With noreset 1 both are left out,
  // and five words make 190 bytes.
  for (const Case& c : {Case{0, {0x2138, uint16_t(0x4000 | lo), uint16_t(0x4000 | hi), uint16_t(0x8000 | lo),
                                  uint16_t(0x8000 | hi), 0xC000, 0x2038}},
                        Case{1, {uint16_t(0x4000 | lo), uint16_t(0x4000 | hi), uint16_t(0x8000 | lo),
                                 uint16_t(0x8000 | hi), 0x2038}}}) {
    SCOPED_TRACE(c.noreset);
    EXPECT_EQ(zembra().set_frequency(ctx, 7000000, c.noreset), static_cast<int>(38 * c.words.size()));
    const std::vector<std::string> log = calls();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "mode 255 1") << "bit-bang, every line an output";
    EXPECT_EQ(log[1], "baud 30000");
    setenv("FAKE_FTDI_LOG", log_.c_str(), 1);
    // Drops the five characters of the call's name; the rest of the line is the bytes in hex.
    std::istringstream hex(log[2].substr(5));
    std::vector<uint8_t> bytes;
    for (unsigned value; hex >> std::hex >> value;) bytes.push_back(static_cast<uint8_t>(value));
    ASSERT_EQ(bytes.size(), 38 * c.words.size()) << "one write of 38 bytes a word";
    EXPECT_EQ(clocked_words(bytes), c.words);
    for (uint8_t b : bytes) ASSERT_EQ(b & 0x70, 0x40) << "the 7 MHz band's filter in every byte";
    // The first word on the wire, byte for byte.
    const std::vector<uint8_t> first(bytes.begin(), bytes.begin() + 6);
    EXPECT_EQ(first, (std::vector<uint8_t>{0x45, 0x45, 0x45, 0x45, 0x41, uint8_t(0x41 | ((c.words[0] >> 15) << 1))}));
    // The word ends with the lines back at the level it started from, ready for the next word.
    EXPECT_EQ(bytes[37], 0x45);
  }
  zembra().free(ctx);
}

TEST_F(ZembraLibrary, ChoosesFilterAndControlWordAtTheBandEdges) {
  zembra_context* ctx = opened();
  struct Case {
    int hz;
    int filter;
    uint16_t control;
  };
  // The cases stand in pairs on both sides of an edge. The filter changes at 1.2, 5.5, 10.5, 18.5
  // and 30 MHz; the control word is 0x2038 from 1.6 MHz up to and including 19 MHz and 0x2028
  // outside, so the two do not change together.
  for (const Case& c : {Case{1000, 0x10, 0x2028}, Case{1199999, 0x10, 0x2028}, Case{1200000, 0x30, 0x2028},
                        Case{1599999, 0x30, 0x2028}, Case{1600000, 0x30, 0x2038}, Case{5499999, 0x30, 0x2038},
                        Case{5500000, 0x40, 0x2038}, Case{10499999, 0x40, 0x2038}, Case{10500000, 0x60, 0x2038},
                        Case{18499999, 0x60, 0x2038}, Case{18500000, 0x00, 0x2038}, Case{19000000, 0x00, 0x2038},
                        Case{19000001, 0x00, 0x2028}, Case{29999999, 0x00, 0x2028}, Case{30000000, 0x70, 0x2028},
                        Case{70000000, 0x70, 0x2028}}) {
    SCOPED_TRACE(c.hz);
    // noreset is 1 here, so the first two words are the halves of the frequency and the last is
    // the control word.
    ASSERT_GT(zembra().set_frequency(ctx, c.hz, 1), 0);
    const auto all = writes();
    ASSERT_EQ(all.size(), 1u);
    for (uint8_t b : all[0]) ASSERT_EQ(b & 0x70, c.filter);
    EXPECT_EQ(clocked_words(all[0]).back(), c.control);
    // The word pair gives the frequency back within the halving's and the
    // word's resolution.
    const std::vector<uint16_t> words = clocked_words(all[0]);
    const uint32_t word = (words[0] & 0x3FFF) | (static_cast<uint32_t>(words[1] & 0x3FFF) << 14);
    // One step of the word is 75 MHz / 2^28, about 0.28 Hz, or 0.56 Hz after doubling. An odd
    // frequency halved in whole hertz loses up to 1 Hz more, which makes 1.56 Hz at worst.
    EXPECT_NEAR(2 * word * 75e6 / (1 << 28), c.hz, 1.6);
  }
  // One hertz below the range, one above it, and a negative value: refused before a byte is
  // written.
  for (int hz : {999, 70000001, -1}) {
    SCOPED_TRACE(hz);
    errno = 0;
    EXPECT_EQ(zembra().set_frequency(ctx, hz, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(writes().empty());
  }
  zembra().free(ctx);
}

TEST_F(ZembraLibrary, OpensTheOneDeviceMeant) {
  struct Case {
    const char* devices;
    const char* serial;  // nullptr: none given
    int result;
    int error;
    const char* opened;  // the device opened, or ""
  };
  // Without a serial two readable devices are ambiguous (EINVAL), while a serial that matches none
  // gives ENOENT and an empty bus ENODEV. "?" is a device whose strings cannot be read: it is
  // passed over when another one fits, but alone its own error, -7, comes back.
  const Case cases[] = {
      {"A", nullptr, 0, 0, "A"},     {"A B", nullptr, -1, EINVAL, ""}, {"A B C", "C", 0, 0, "C"},
      {"A B", "D", -1, ENOENT, ""},  {"", nullptr, -1, ENODEV, ""},    {"? A", "A", 0, 0, "A"},
      {"? A", nullptr, 0, 0, "A"},   {"?", "A", -7, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.devices) + " / " + (c.serial != nullptr ? c.serial : "no serial"));
    setenv("FAKE_FTDI_DEVICES", c.devices, 1);
    zembra_context* ctx = zembra().make();
    errno = 0;
    EXPECT_EQ(zembra().open(ctx, 0, 0, c.serial), c.result);
    // An error of 0 in the table means that errno is not looked at.
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
    }
    std::string opened;
    // rfind at position 0 tests for a prefix. With no such line the name stays empty, which is
    // what the failing cases expect.
    for (const std::string& line : calls())
      if (line.rfind("open ", 0) == 0) opened = line.substr(5);
    EXPECT_EQ(opened, c.opened);
    zembra().free(ctx);
  }
  // ZEMBRA_SERIAL stands in for a serial not given.
  setenv("FAKE_FTDI_DEVICES", "A B C", 1);
  // With three devices listed an open without a serial would be ambiguous, so success shows that
  // the variable was used.
  setenv("ZEMBRA_SERIAL", "B", 1);
  zembra_context* ctx = zembra().make();
  EXPECT_EQ(zembra().open(ctx, 0, 0, nullptr), 0);
  const std::vector<std::string> log = calls();
  EXPECT_NE(std::find(log.begin(), log.end(), "open B"), log.end());
  zembra().free(ctx);
}

TEST_F(ZembraLibrary, ListsEveryDeviceAndTakesTheIdsFromTheEnvironment) {
  setenv("FAKE_FTDI_DEVICES", "A ? C", 1);
  // The callback has to be a plain function pointer, so its lambda cannot capture and needs a
  // static list. It is cleared because a repeated run in the same process would find the old
  // entries.
  static std::vector<std::string> seen;
  seen.clear();
  auto report = [](usb_device*, int error, const char* serial, const char* manufacturer, const char* description) {
    seen.push_back(std::string(serial) + "/" + manufacturer + "/" + description + (error != 0 ? "/error" : ""));
  };
  // The unreadable device counts too, and is reported with an error and "Unknown" for its strings,
  // never null pointers.
  EXPECT_EQ(zembra().list(0, 0, report), 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"A/FTDI/Zembra DX", "Unknown/Unknown/Unknown/error", "C/FTDI/Zembra DX"}));
  EXPECT_EQ(zembra().list(0, 0, nullptr), 3) << "a count without a callback";
  struct Case {
    const char* vid;  // nullptr: unset
    const char* pid;
    const char* find;
  };
  // The variables are read with C prefixes: 0x0403 is hex for 1027, 1027 is decimal, and 01003 is
  // octal for 515. Unset, or 0 as for the product id here, gives the default, 1027 or 24577.
  for (const Case& c : {Case{nullptr, nullptr, "find 1027 24577"}, Case{"0x0403", "1027", "find 1027 1027"},
                        Case{"01003", "0", "find 515 24577"}}) {
    SCOPED_TRACE(c.find);
    // Empties the log so that its first line afterwards belongs to this listing.
    calls();
    c.vid != nullptr ? setenv("ZEMBRA_VID", c.vid, 1) : unsetenv("ZEMBRA_VID");
    c.pid != nullptr ? setenv("ZEMBRA_PID", c.pid, 1) : unsetenv("ZEMBRA_PID");
    zembra().list(0, 0, nullptr);
    EXPECT_EQ(calls()[0], c.find);
  }
  calls();
  // ZEMBRA_VID and ZEMBRA_PID are still set from the last case, so this shows that arguments go
  // before the environment. 0x1234 is 4660 and 0x5678 is 22136.
  zembra().list(0x1234, 0x5678, nullptr);
  EXPECT_EQ(calls()[0], "find 4660 22136") << "given ids stand";
}

TEST_F(ZembraLibrary, FailsWithTheErrorOfWhatFailed) {
  zembra_context* ctx = opened();
  // Mode and baud rate are set ahead of the bytes in tuning, setting the filter lines and sleeping
  // alike, so a refusal of either must stop all three.
  for (const char* failing : {"mode", "baud"}) {
    SCOPED_TRACE(failing);
    setenv("FAKE_FTDI_FAIL", failing, 1);
    for (int result : {zembra().set_frequency(ctx, 7000000, 0), zembra().set_filterbits(ctx, 0xFF),
                       zembra().sleep(ctx)}) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(errno, EIO);
    }
    EXPECT_TRUE(writes().empty()) << "nothing is written after a refused mode or rate";
  }
  setenv("FAKE_FTDI_FAIL", "write", 1);
  EXPECT_LT(zembra().set_frequency(ctx, 7000000, 0), 0) << "libftdi's result passed back";
  unsetenv("FAKE_FTDI_FAIL");
  EXPECT_EQ(zembra().set_frequency(ctx, 7000000, 0), 266) << "the context stays usable";
  // A closed device: nothing reaches libftdi without its context.
  zembra().close(ctx);
  calls();
  errno = 0;
  EXPECT_EQ(zembra().set_frequency(ctx, 7000000, 0), -1);
  EXPECT_EQ(errno, ENODEV);
  unsigned char bits = 0;
  EXPECT_EQ(zembra().get_filterbits(ctx, &bits), -1);
  EXPECT_EQ(zembra().open(ctx, 0, 0, nullptr), -1);
  EXPECT_TRUE(calls().empty());
  zembra().free(ctx);
  // Null is accepted by both and counts as success, so a caller can clean up without checking.
  EXPECT_EQ(zembra().free(nullptr), 0);
  EXPECT_EQ(zembra().close(nullptr), 0);
}

TEST_F(ZembraLibrary, SetsAndReadsTheFilterLinesAndSleeps) {
  zembra_context* ctx = opened();
  EXPECT_EQ(zembra().set_filterbits(ctx, 0xFF), 1);
  EXPECT_EQ(zembra().set_filterbits(ctx, 0x12), 1);
  auto all = writes();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (std::vector<uint8_t>{0xFD}));
  EXPECT_EQ(all[1], (std::vector<uint8_t>{0x15}));
  setenv("FAKE_FTDI_PINS", "0x40", 1);
  unsigned char bits = 0;
  EXPECT_EQ(zembra().get_filterbits(ctx, &bits), 0);
  EXPECT_EQ(bits, 0x40);
  // Sleeping is a single control word, hence 38 bytes. Reading the pins before it logged no write,
  // so the log holds one.
  EXPECT_EQ(zembra().sleep(ctx), 38);
  all = writes();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(clocked_words(all[0]), (std::vector<uint16_t>{0x21F8}));
  zembra().free(ctx);
}

TEST_F(ZembraLibrary, OpenCloseAndFreeCyclesLeaveNothingBehind) {
  unsetenv("FAKE_FTDI_LOG");
  for (int round = 0; round < 200; round++) {
    zembra_context* ctx = zembra().make();
    // Alternates opening with and without a serial, and every third round closes before freeing,
    // so that both ways of ending a context are run many times.
    ASSERT_EQ(zembra().open(ctx, 0, 0, round % 2 == 0 ? nullptr : "A"), 0);
    ASSERT_EQ(zembra().set_frequency(ctx, 1000 + round, round % 2), round % 2 != 0 ? 190 : 266);
    if (round % 3 == 0) zembra().close(ctx);
    zembra().free(ctx);
  }
}

}  // namespace

namespace {

TEST(ZembraHeader, AloneServesACCaller) {
  FILE* run = popen(ZEMBRA_C_CLIENT, "r");
  ASSERT_NE(run, nullptr);
  char line[128] = "";
  ASSERT_NE(fgets(line, sizeof line, run), nullptr);
  EXPECT_STREQ(line, "model 0, from 0 to 0 Hz\n") << "a new context before any open";
  // A test machine has no kit, often no USB bus at all.
  EXPECT_NE(fgets(line, sizeof line, run), nullptr);
  EXPECT_STREQ(line, "open failed\n");
  // The client returns the result of zembra_free, so a status of 0 also means that freeing a
  // context whose open failed succeeded.
  EXPECT_EQ(pclose(run), 0);
}

}  // namespace

namespace {

// Debian's libftdi over the tests' libusb-0.1, which holds an FT232: the
// library opens the chip by its serial, and a tuning reaches the chip's
// bulk endpoint after the bit-bang and baud-rate requests. (Last in the
// file: once this libftdi is in the process, it serves every libzembra.)
TEST(ZembraOverDebianLibftdi, OpensBySerialAndTunesThroughTheBulkEndpoint) {
  const std::string dir = make_test_scratch_dir() + "/";
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{std::string(TAMREL_BINARY_DIR) + "/lib/libzembra.so", "libzembra.so"},
        {DEBIAN_LIBFTDI, "libftdi.so.1"},
        {std::string(TAMREL_FAKE_LIB_DIR) + "/libusb0/full/libusb-0.1.so.4", "libusb-0.1.so.4"}})
    fs::copy_file(from, dir + to, fs::copy_options::overwrite_existing);
  const std::string log = dir + "usb.log";
  setenv("FAKE_USB0_FT232", "ZB7001", 1);
  setenv("FAKE_USB0_LOG", log.c_str(), 1);
  // libftdi takes the libusb-0.1 of that soname already in the process.
  for (const char* file : {"libusb-0.1.so.4", "libftdi.so.1"})
    ASSERT_NE(dlopen((dir + file).c_str(), RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
  void* library = dlopen((dir + "libzembra.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // Bound separately from zembra(), whose copy of the library runs over the tests' own libftdi.
  const auto make = reinterpret_cast<decltype(&zembra_new)>(dlsym(library, "zembra_new"));
  const auto open = reinterpret_cast<decltype(&zembra_open_device)>(dlsym(library, "zembra_open_device"));
  const auto tune = reinterpret_cast<decltype(&zembra_set_frequency)>(dlsym(library, "zembra_set_frequency"));
  const auto release = reinterpret_cast<decltype(&zembra_free)>(dlsym(library, "zembra_free"));
  zembra_context* ctx = make();
  ASSERT_NE(ctx, nullptr);
  errno = 0;
  // A serial that is not there fails, and the same context then opens the right one: a failed open
  // does not use it up.
  EXPECT_EQ(open(ctx, 0, 0, "ZB7002"), -1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(open(ctx, 0, 0, "ZB7001"), 0);
  // Leaves out the requests made while opening, which could otherwise be taken for those of the
  // tuning.
  fs::remove(log);
  EXPECT_EQ(tune(ctx, 7000000, 0), 266);
  const std::vector<std::string> lines = log_lines(read_file(log));
  auto at = [&lines](const std::string& start) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  };
  // 0x40 is a vendor request to the device. Request 0xb sets the bit mode, with the mode 1 in the
  // high byte of 1ff and the mask of output lines ff in the low one; request 3 sets the baud rate.
  const auto bitbang = at("control 40 b 1ff "), baud = at("control 40 3 "), bulk = at("bulk 2 ");
  ASSERT_NE(bulk, lines.end()) << read_file(log);
  // A request that is missing gives the end of the list, which is not before anything, so these
  // two comparisons also prove that both were made.
  EXPECT_LT(bitbang, baud) << "bit-bang mode, every line an output, then the rate";
  EXPECT_LT(baud, bulk);
  std::istringstream hex(bulk->substr(7));
  std::vector<uint8_t> bytes;
  for (unsigned value; hex >> std::hex >> value;) bytes.push_back(static_cast<uint8_t>(value));
  ASSERT_EQ(bytes.size(), 266u) << "the transaction in one bulk write";
  const uint32_t ddefreq = 12526987;
  const uint16_t lo = ddefreq & 0x3FFF, hi = ddefreq >> 14;
  EXPECT_EQ(clocked_words(bytes), (std::vector<uint16_t>{0x2138, uint16_t(0x4000 | lo), uint16_t(0x4000 | hi),
                                                          uint16_t(0x8000 | lo), uint16_t(0x8000 | hi), 0xC000, 0x2038}));
  EXPECT_EQ(filter_bits(bytes), 0x40);
  EXPECT_EQ(release(ctx), 0);
  // There is no fixture here to clean the environment, so the test does it itself.
  unsetenv("FAKE_USB0_FT232");
  unsetenv("FAKE_USB0_LOG");
}

}  // namespace
