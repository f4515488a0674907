// The plug-in's device side against the simulated receiver: what OpenHW
// sends, which unit the searches take, tuning, clock correction, gain and
// the command entry.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "tests/extio_hvx/plugin_harness.h"

namespace {

// Copies the value in the machine's own byte order, so the result can serve both as a command's
// input and as the expected content of its output buffer.
std::vector<unsigned char> int_bytes(int32_t value) {
  std::vector<unsigned char> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

std::vector<unsigned char> float_bytes(float value) {
  std::vector<unsigned char> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

// Reads unit 0's memory through the simulator, not through the plug-in, so a test sees what was
// really stored. The value starts at zero before the four bytes are copied over it.
int32_t eeprom_int(Hvxr4Plugin& plugin, int address) {
  int32_t value = 0;
  plugin.sim.eeprom(0, address, reinterpret_cast<unsigned char*>(&value), 4);
  return value;
}

TEST(Hvxr4Open, SendsTheGoldenSequence) {
  Hvxr4Plugin plugin(build_192k);
  ASSERT_TRUE(plugin.open());
  // The order matters as well as the content, since the whole list is compared. In the EA lines
  // the first number is the register's value and the second its index; in the E4 lines the first
  // number is the transfer length in hex, as 0040 for 64 bytes. The upload is 3318 * 64 + 40 =
  // 212392 bytes, followed by one transfer of a single byte.
  const std::vector<std::string> golden = {
      "IN A2 4000 0000 32",  // the unit's identity
      "IN FF 0000 0000 2",   // firmware version
      "IN EA 0000 0000 1", "IN EA 0000 0001 1", "IN EA 0003 0003 1", "IN EA 0000 0025 1", "IN EA 0000 0026 1",
      "IN EA 0020 003D 1", "IN EA 00AA 003F 1", "IN EA 00A8 0040 1", "IN EA 0000 0041 1", "IN EA 0008 0042 1",
      "IN EA 0000 0043 1", "IN EA 0000 004A 1", "IN EA 0000 00BF 1", "IN EA 0000 00CF 1", "IN EA 0000 00DF 1",
      "IN E3 0000 0000 1", "OUT E4 0040 0000 64 x3318", "OUT E4 0028 0000 40", "OUT E4 0001 0000 1",
      "IN E5 0000 0000 1", "IN F8 0000 0000 1", "IN EB 0000 0000 1", "IN E8 0000 0000 1",
      "IN F6 0000 0000 1",  // external I/O reset
      "IN A2 4028 0000 4", "IN A2 4038 0000 4", "IN A2 402C 0000 4", "IN A2 4030 0000 4", "IN A2 4034 0000 4",
      "IN F9 0000 0000 1",  // switch 1 state
      "IN A2 4020 0000 4", "IN A2 4024 0000 4",  // clock offset and correction
      "IN F7 0000 0003 1", "IN F7 0000 0002 1",  // attenuator and LPF off
      "IN F6 0000 0000 1",                       // the settings dialog's external I/O reset
  };
  EXPECT_EQ(folded(plugin.transcript()), golden);
  EXPECT_EQ(plugin.command_int(3), 0);
  const Hvxr4Plugin::CommandResult firmware = plugin.command(53);
  EXPECT_EQ(firmware.out, (std::vector<unsigned char>{2, 5}));
}

TEST(Hvxr4Open, TurnsSwitchOneOffWhenTheUnitReportsItOn) {
  Hvxr4Plugin plugin(build_192k);
  ASSERT_TRUE(plugin.open());
  // The switch has to be on in the unit before the second open. It stays on through CloseHW, so
  // that OpenHW finds it set.
  EXPECT_EQ(plugin.command(2, {1}).count, 1);
  EXPECT_EQ(plugin.sim.switch_state(0, 1), 1);
  plugin.CloseHW();
  // Without this the search below would also look through the requests of the first open.
  plugin.sim.clear_transcript();
  ASSERT_TRUE(plugin.OpenHW());
  EXPECT_EQ(plugin.sim.switch_state(0, 1), 0);
  const auto lines = plugin.transcript();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "IN F7 0000 0001 1"), lines.end());
}

// One row per way of looking for a unit. The result is what command 3 reports after OpenHW, and
// OpenHW itself is expected to succeed just when that result is 0.
struct SearchCase {
  const char* what;
  const char* setup;
  bool control_program;
  int open_any;        // -1: Cmd_ExtIO 54 not sent
  const char* wanted;  // the identity given with Cmd_ExtIO 29, or null
  int result;
  int opened_unit;     // the unit whose registers were written, -1 none
};

// The same setup gives different codes in different modes: a refused unit is -1 when it is asked
// for by identity and -4 when any unit will do.
const SearchCase search_cases[] = {
    {"two units: the first", "unit 0610 first; unit 0610 second", false, -1, nullptr, 0, 0},
    {"a foreign product id is passed over", "unit 0611 other; unit 0610 mine", false, -1, nullptr, 0, 1},
    {"no unit", "", false, -1, nullptr, -2, -1},
    {"by identity: the one named", "unit 0610 first; unit 0610 second", true, 0, "second", 0, 1},
    {"by identity: none of that name", "unit 0610 first", true, 0, "other", -3, -1},
    {"by identity: refused", "unit 0610 first; denied", true, 0, "first", -1, -1},
    {"by identity: nothing remembered", "unit 0610 first", true, 0, nullptr, -2, -1},
    {"any unit: refused", "unit 0610 first; denied", true, 1, nullptr, -4, -1},
    {"any unit: the first", "unit 0610 first; unit 0610 second", true, 1, nullptr, 0, 0},
};

TEST(Hvxr4Open, SearchesTakeTheUnitsTheirModeAsksFor) {
  for (const SearchCase& c : search_cases) {
    SCOPED_TRACE(c.what);
    Hvxr4Plugin plugin(build_192k, c.setup);
    if (c.control_program) plugin.set_control_mode();
    // Commands 54 and 29 go in before OpenHW, because they decide which unit its search accepts.
    if (c.open_any >= 0) plugin.command(54, {static_cast<unsigned char>(c.open_any)});
    if (c.wanted) {
      // The identity block is 36 bytes: two 16-bit ids with the low byte first, then a 32-byte
      // name padded with zeros. The bytes 0x10, 0x06 are the 0610 of the setup strings.
      std::vector<unsigned char> ids = {0x21, 0x17, 0x10, 0x06};
      ids.resize(36, 0);
      std::memcpy(ids.data() + 4, c.wanted, std::strlen(c.wanted));
      EXPECT_EQ(plugin.command(29, ids).count, 36);
    }
    EXPECT_EQ(plugin.OpenHW(), c.result == 0);
    EXPECT_EQ(plugin.command_int(3), c.result);
    // The loop must ask the simulator only about units the setup declares. An empty setup has no
    // "unit", so the body is not entered.
    for (int unit = 0; unit < 2 && std::strstr(c.setup, "unit"); ++unit) {
      if (unit == 1 && !std::strchr(c.setup, ';')) break;
      // A semicolon alone does not mean a second unit: "unit 0610 first; denied" has one too.
      // Searching from position 5 skips the leading "unit", so a second hit exists only where
      // another unit is declared.
      if (unit == 1 && std::string(c.setup).find("unit", 5) == std::string::npos) break;
      // With opened_unit at -1 the comparison is false for both units, so a failed search must
      // have written no registers and left no handle open.
      EXPECT_EQ(plugin.sim.registers_written(unit) > 0, unit == c.opened_unit) << "unit " << unit;
      EXPECT_EQ(plugin.sim.open_handles(unit), unit == c.opened_unit ? 1 : 0) << "unit " << unit;
    }
    // After a failed open the entry points must still be callable: StartHW gives the block size
    // all the same, and SetHWLO answers 1, as it does whenever the frequency could not be sent.
    if (c.result != 0) {
      EXPECT_EQ(plugin.StartHW(0), HVX_BLOCK);
      EXPECT_EQ(plugin.SetHWLO(7100000), 1);
    }
  }
}

TEST(Hvxr4Open, ShortUploadChunksFailTheLoad) {
  for (const Hvxr4Build& build : {build_1536k, build_6144k}) {
    SCOPED_TRACE(build.name);
    Hvxr4Plugin plugin(build, "unit 0610 A; pace fast");
    // Chunk 0 takes 6 of its 64 bytes, chunk 5 takes 26 and chunk 9 none, which leaves 58, 38 and
    // 64 bytes untaken. The unit therefore ends with 212393 - 160 = 212233 bytes, while the number
    // of transfers stays at 3320.
    plugin.sim.short_fpga_chunk(0, 6);
    plugin.sim.short_fpga_chunk(5, 26);
    plugin.sim.short_fpga_chunk(9, 0);
    plugin.command(54, {1});
    ASSERT_TRUE(plugin.open(true));  // the open goes on without a loaded FPGA
    const auto lines = plugin.transcript();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("OUT E4", 0) == 0; }),
              3318 + 1 + 1);
    // The later revision sends the untaken bytes again in the next chunks;
    // the reference builds go on with the next part of the image.
    EXPECT_EQ(plugin.sim.fpga_bytes(0), 3318 * 64 + 40 + 1 - 58 - 38 - 64);
    unsigned char head[16];
    plugin.sim.fpga_image(0, head, sizeof head);
    const std::string rate = std::to_string(build.rate);
    // The image carries the build's rate as text from byte 8. Only 6 bytes of chunk 0 arrive, so
    // that text is in place only if the next chunk resumes at byte 6; a build that goes on at byte
    // 64 has other data there.
    const bool whole_head = std::memcmp(head + 8, rate.data(), rate.size()) == 0;
    EXPECT_EQ(whole_head, build.sixteen_bit);
    // These six bytes are exactly what chunk 0 delivered, so they match in both builds.
    EXPECT_EQ(std::memcmp(head, "\xFF\xFF\xFF\xFF\x55\x99", 6), 0);
    EXPECT_EQ(plugin.sim.status(0) & 3, 0);
    plugin.StartHW(0);
    // The absence of blocks cannot be waited for, so the test gives the fast-paced simulator a
    // fixed time in which a running stream would have delivered some.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    plugin.StopHW();
    EXPECT_EQ(plugin.blocks().blocks.load(), 0);  // an unloaded FPGA streams nothing
  }
}

struct FailedRequestCase {
  const char* what;
  int request;
  bool wrong_echo;  // else the transfer fails
  // The error has to outlast the requests that succeed after it: a failed firmware read, for
  // instance, is followed by the entire register setup and upload.
  int error;        // the last error at the end of the open
};

// The control program learns of each failure from the error byte in its
// callback's status.
TEST(Hvxr4Open, EachFailedRequestLeavesItsError) {
  const FailedRequestCase cases[] = {
      {"firmware version", 0xFF, false, 5},   {"register write", 0xEA, false, 9},
      {"register echo", 0xEA, true, 9},       {"upload chunk", 0xE4, false, 7},
      {"upload end", 0xE5, false, 7},         {"post-load echo", 0xEB, true, 8},
      {"calibration read", 0xA2, false, 14},  {"switch echo", 0xF7, true, 8},
  };
  for (const FailedRequestCase& c : cases) {
    SCOPED_TRACE(c.what);
    Hvxr4Plugin plugin(build_6144k, "unit 0610 A; pace fast");
    plugin.command(54, {1});
    if (c.wrong_echo)
      plugin.sim.wrong_echo(c.request, 1);
    else
      plugin.sim.fail_request(c.request, 1);
    // The open is expected to succeed in every row; the failure shows in the error byte alone.
    ASSERT_TRUE(plugin.open(true));
    plugin.StartHW(0);
    // Waiting for a block here would run into the wait's limit, since a failed upload leaves no
    // stream and so no callback status to read.
    if (c.request == 0xE4 || c.request == 0xE5) continue;  // nothing streams without the FPGA
    ASSERT_TRUE(plugin.wait_blocks(1));
    EXPECT_EQ(plugin.blocks().statuses[0] & 0xFF, c.error);
  }
}

struct NcoCase {
  int lo_hz;
  uint32_t word;
};

TEST(Hvxr4Tuning, SendsTheNcoWordForTheLo) {
  Hvxr4Plugin plugin(build_192k);
  EXPECT_EQ(plugin.GetHWLO(), 9000);
  EXPECT_EQ(plugin.SetHWLO(7100000), 1);  // before an open: kept, not sent
  EXPECT_EQ(plugin.GetHWLO(), 7100000);
  ASSERT_TRUE(plugin.open());
  // The word is the LO divided by 61440000, times 2^32, rounded down and kept to 32 bits. 70000000
  // thus wraps to the word of 70000000 - 61440000 = 8560000, and 61440000 wraps to that of 0.
  // Where the plain result is 0 or 0x40000000 the word is expected with 0x60 in its low byte;
  // 0x1D955555 is sent as it is.
  const NcoCase cases[] = {{7100000, 0x1D955555}, {0, 0x60},          {61440000, 0x60},
                           {15360000, 0x40000060}, {70000000, 0x23AAAAAA}, {8560000, 0x23AAAAAA}};
  for (const NcoCase& c : cases) {
    SCOPED_TRACE(c.lo_hz);
    // Cleared for each frequency, so that the comparison below also proves that a tuning takes a
    // single request.
    plugin.sim.clear_transcript();
    EXPECT_EQ(plugin.SetHWLO(c.lo_hz), 0);
    EXPECT_EQ(plugin.GetHWLO(), c.lo_hz);
    EXPECT_EQ(plugin.sim.nco_word(0), c.word);
    char line[40];
    // The 32-bit word travels in two halves, low half first: 0x1D955555 becomes "5555 1D95".
    std::snprintf(line, sizeof line, "IN F2 %04X %04X 1", c.word & 0xFFFF, c.word >> 16);
    EXPECT_EQ(plugin.transcript(), std::vector<std::string>{line});
  }
  // A refused request makes SetHWLO return 1, but the new frequency is kept, as it is before an
  // open.
  plugin.sim.fail_request(0xF2, 1);
  EXPECT_EQ(plugin.SetHWLO(7000000), 1);
  EXPECT_EQ(plugin.GetHWLO(), 7000000);
}

TEST(Hvxr4Tuning, ClockCorrectionFromAMeasuredOffset) {
  Hvxr4Plugin plugin(build_192k);
  ASSERT_TRUE(plugin.open());
  // The correction scales the offset by the LO, so a zero LO must be refused with the EEPROM left
  // untouched.
  plugin.SetHWLO(0);
  EXPECT_EQ(plugin.command(26, int_bytes(1000)).flag, 0);  // no LO to measure at
  EXPECT_EQ(eeprom_int(plugin, 0x4024), 0);

  plugin.SetHWLO(7100000);
  const Hvxr4Plugin::CommandResult written = plugin.command(26, int_bytes(1000));
  EXPECT_EQ(written.flag, 1);
  EXPECT_EQ(written.count, 4);
  EXPECT_EQ(eeprom_int(plugin, 0x4020), 1000);
  // The offset is related to the LO plus the offset, not to the LO alone: 1000 * 61440000 /
  // 7101000 = 8652.3, stored as 8652. Dividing by 7100000 would give 8653.
  EXPECT_EQ(eeprom_int(plugin, 0x4024), 8652);
  EXPECT_EQ(plugin.command_int(56), 61448652);
  const Hvxr4Plugin::CommandResult offset = plugin.command(27);
  EXPECT_EQ(offset.count, 4);
  EXPECT_EQ(offset.out, int_bytes(1000));

  // The corrected clock tunes from the next SetHWLO on.
  EXPECT_EQ(plugin.sim.nco_word(0), 0x1D955555u);
  plugin.SetHWLO(7100000);
  // A faster clock needs a smaller word for the same frequency, here lower by about 70000. The
  // expected value is worked out from the corrected clock that command 56 reported.
  const uint32_t corrected = static_cast<uint32_t>(std::floor(7100000.0L * 4294967296.0L / 61448652.0L));
  EXPECT_EQ(plugin.sim.nco_word(0), corrected);
  EXPECT_EQ(plugin.command(28, {0}).count, 1);  // off: nominal clock
  // Unlike command 26, command 28 retunes at once: the word has changed with no SetHWLO in
  // between.
  EXPECT_EQ(plugin.sim.nco_word(0), 0x1D955555u);
  EXPECT_EQ(plugin.command_int(56), 61440000);
  EXPECT_EQ(plugin.command(28, {1}).count, 1);  // on: read back from the EEPROM
  EXPECT_EQ(plugin.sim.nco_word(0), corrected);
}

// The level of a known sample gives the gain the plug-in applies.
double measured_gain_db(Hvxr4Plugin& plugin) {
  // Blocks pile up over several starts, so the count so far is the index of the first block of the
  // coming run. Using index 0 would measure the gain of an earlier run.
  const int before = plugin.blocks().blocks.load();
  plugin.StartHW(0);
  EXPECT_TRUE(plugin.wait_blocks(before + 1));
  plugin.StopHW();
  const std::vector<float> block = plugin.blocks().block(before);
  // The fixed sample 0x40000000 is half of 32-bit full scale, hence the 0.5. A missing block gives
  // -999, which fails the caller's comparison instead of reading an empty vector.
  return block.empty() ? -999 : 20 * std::log10(block[0] / 0.5);
}

TEST(Hvxr4Gain, SumsTheCalibrationTermsTheFlagsSelect) {
  Hvxr4Plugin plugin(build_1536k, "unit 0610 A; pace fast; eeprom 4030 0000a041");
  plugin.sim.fixed_samples(0x40000000, -0x40000000, 0);
  ASSERT_TRUE(plugin.open());
  // The gain left when no calibration term contributes. It is widened from float so that it
  // carries the same rounding as a float constant.
  const double g = static_cast<double>(5.6f);
  EXPECT_NEAR(measured_gain_db(plugin), g, 1e-5);
  EXPECT_EQ(plugin.command(6, {1}).count, 1);
  EXPECT_EQ(plugin.command(7, {1}).count, 1);
  EXPECT_EQ(plugin.sim.switch_state(0, 2), 1);
  EXPECT_EQ(plugin.sim.switch_state(0, 3), 1);
  // The fixed samples are not weakened by the attenuator, so its 20 dB term shows in full here.
  // The LPF term is selected too but is still zero.
  EXPECT_NEAR(measured_gain_db(plugin), g + 20.0, 1e-5);  // value 3 (attenuator) read at open
  // Commands 42 to 46 set values 1 to 5 to 1.0 through 5.0 dB, so the sum tells which were used: 1
  // + 2 + 3 + 5 = 11.
  for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(plugin.command(42 + slot, float_bytes(slot + 1.0f)).count, 8);
  // values 1, 2 (LPF), 3 (attenuator) and 5 (standard host); 4 is not selected
  EXPECT_NEAR(measured_gain_db(plugin), g + 1 + 2 + 3 + 5, 1e-5);
  plugin.sim.fail_request(0xF7, 1);
  EXPECT_EQ(plugin.command(7, {0}).flag, 0);  // the flag follows the byte all the same
  // The term of 3 dB is gone although the unit refused the switch, leaving 1 + 2 + 5 = 8 above the
  // base gain.
  EXPECT_NEAR(measured_gain_db(plugin), g + 1 + 2 + 5, 1e-5);
}

// The attenuator takes 20 dB off at the antenna; with its calibration
// term at 20 dB the carrier keeps its level in the output.
TEST(Hvxr4Gain, TheAttenuatorsTermKeepsTheCarrierLevel) {
  Hvxr4Plugin plugin(build_192k, "unit 0610 A; carrier 7120000 -20; pace fast; eeprom 4030 0000a041");
  ASSERT_TRUE(plugin.open());
  ASSERT_EQ(plugin.SetHWLO(7100000), 0);
  // A carrier varies from sample to sample, so this takes the mean power of a whole block where
  // measured_gain_db can rely on one fixed sample.
  auto level_db = [&] {
    const int before = plugin.blocks().blocks.load();
    plugin.StartHW(0);
    EXPECT_TRUE(plugin.wait_blocks(before + 1));
    plugin.StopHW();
    const std::vector<float> block = plugin.blocks().block(before);
    double power = 0;
    for (float v : block) power += static_cast<double>(v) * v;
    return 10 * std::log10(power / HVX_BLOCK);
  };
  const double open_level = level_db();
  EXPECT_NEAR(open_level, -20, 0.1);
  EXPECT_EQ(plugin.command(7, {1}).count, 1);
  EXPECT_NEAR(level_db(), open_level, 0.5);
  EXPECT_EQ(plugin.command(39).out, float_bytes(20.0f));  // value 3 as the EEPROM holds it
}

TEST(Hvxr4Gain, TheControlProgramLeavesOutTheHostTerm) {
  // The value is put in the EEPROM so that it is there to be left out: were it applied, the gain
  // would be 10.6 dB and not 5.6.
  Hvxr4Plugin plugin(build_1536k, "unit 0610 A; pace fast; eeprom 4038 0000a040");  // value 5 = 5.0
  plugin.sim.fixed_samples(0x40000000, -0x40000000, 0);
  plugin.command(54, {1});
  ASSERT_TRUE(plugin.open(true));
  EXPECT_NEAR(measured_gain_db(plugin), static_cast<double>(5.6f), 1e-5);
  ASSERT_FALSE(plugin.blocks().counts.empty());
  EXPECT_EQ(plugin.blocks().counts[0], 49152);
  EXPECT_EQ(plugin.blocks().aux_zero[0], true);
}

TEST(Hvxr4Gain, TheControlProgramSeesStatusBitsAndTheLastError) {
  Hvxr4Plugin plugin(build_192k, "unit 0610 A; pace fast");
  plugin.command(54, {1});
  // Set before the open but used up later, since E9 is the request that starts the stream and the
  // open does not send it.
  plugin.sim.wrong_echo(0xE9, 1);
  ASSERT_TRUE(plugin.open(true));
  plugin.StartHW(0);
  ASSERT_TRUE(plugin.wait_blocks(1));
  // status 3 after the load: bits 2-3 clear; the stream start did not echo
  EXPECT_EQ(plugin.blocks().statuses[0], 8);
}

// The flag is whether the command was accepted and the count is the number of bytes it reports. An
// empty out means the returned bytes are not compared.
struct CommandCase {
  int number;
  std::vector<unsigned char> in;
  int flag;
  int count;
  std::vector<unsigned char> out;  // checked when not empty
};

TEST(Hvxr4Commands, AnswerEachNumber) {
  Hvxr4Plugin plugin(build_1536k, "unit 0610 A; eeprom 404C 7f80; eeprom 4028 0000803f");
  ASSERT_TRUE(plugin.open());
  const std::vector<unsigned char> none;
  const std::vector<unsigned char> id = {'U', 'N', 'I', 'T', '-', '7', 0};
  std::vector<unsigned char> id32 = id;
  id32.resize(32, 0);
  std::vector<unsigned char> ids36 = {0x21, 0x17, 0x10, 0x06};
  ids36.insert(ids36.end(), id32.begin(), id32.end());
  // Pairs of register and value, in the order in which the open writes them: 0x3D, 0x20 here is
  // "IN EA 0020 003D 1" there.
  const std::vector<unsigned char> registers = {0x00, 0x00, 0x01, 0x00, 0x03, 0x03, 0x25, 0x00, 0x26, 0x00,
                                                0x3D, 0x20, 0x3F, 0xAA, 0x40, 0xA8, 0x41, 0x00, 0x42, 0x08,
                                                0x43, 0x00, 0x4A, 0x00, 0xBF, 0x00, 0xCF, 0x00, 0xDF, 0x00};
  // The rows share one open receiver, so their order counts: a write comes before the read that
  // checks it, as 8 before 9 and 26 before 27, and 50 lists the registers before 52 changes one.
  // Command 26 is accepted because the LO starts at 9000, not zero. Register 0x3E is refused
  // because it is not in the list.
  const CommandCase cases[] = {
      {1, none, 1, 1, {0}},
      {2, {1}, 1, 1, none},
      {3, none, 1, 4, int_bytes(0)},
      {4, none, 1, 8, std::vector<unsigned char>(8, 0)},
      {5, none, 1, 4, int_bytes(80)},
      {6, {1}, 1, 1, none},
      {7, {0}, 1, 1, none},
      {8, id32, 1, 32, none},
      {9, none, 1, 32, id32},
      {10, {0x12, 0x34}, 1, 2, none},
      {11, none, 1, 2, {0x12, 0x34}},
      {26, int_bytes(-500), 1, 4, none},
      {27, none, 1, 4, int_bytes(-500)},
      {28, {1}, 1, 1, none},
      {29, ids36, 1, 36, none},
      {30, none, 1, 4, int_bytes(4096)},
      {32, float_bytes(1.5f), 1, 4, none},
      {37, none, 1, 4, float_bytes(1.5f)},
      {36, float_bytes(-2.0f), 1, 4, none},
      {41, none, 1, 4, float_bytes(-2.0f)},
      {38, none, 1, 4, float_bytes(0.0f)},
      {44, float_bytes(3.0f), 1, 8, none},
      {48, {0x81}, 1, 1, none},
      {49, none, 1, 4, int_bytes(15)},
      {50, none, 1, 30, registers},
      {51, none, 1, 15, none},
      {52, {0x3D, 0x21}, 1, 2, none},
      {52, {0x3E, 0x21}, 0, 0, none},
      {53, none, 1, 2, {2, 5}},
      {54, {1}, 1, 1, none},
      {55, {0}, 1, 1, none},
      {56, none, 1, 4, none},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.number);
    const Hvxr4Plugin::CommandResult r = plugin.command(c.number, c.in);
    EXPECT_EQ(r.flag, c.flag);
    EXPECT_EQ(r.count, c.count);
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
  }
  // Numbers without a command must answer with zero flag and count even when given input bytes.
  for (int number : {0, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 47, 57, 1000, -5}) {
    const Hvxr4Plugin::CommandResult r = plugin.command(number, {1, 2, 3, 4});
    EXPECT_EQ(r.flag, 0) << number;
    EXPECT_EQ(r.count, 0) << number;
  }
  // These read the unit itself to show that commands 48, 2, 6 and 10 reached it and were not
  // merely acknowledged.
  EXPECT_EQ(plugin.sim.ext_io(0), 0x81);
  EXPECT_EQ(plugin.sim.switch_state(0, 1), 1);
  EXPECT_EQ(plugin.sim.switch_state(0, 2), 1);
  unsigned char spare[2];
  plugin.sim.eeprom(0, 0x404C, spare, 2);
  EXPECT_EQ(spare[0], 0x12);
  int count = 7;
  // Command 5 succeeds in the table above, so the zero flag here comes from the null buffer, and
  // below from the null count.
  EXPECT_EQ(plugin.Cmd_ExtIO(5, nullptr, &count) & 0xFF, 0);
  unsigned char buffer[8];
  EXPECT_EQ(plugin.Cmd_ExtIO(5, buffer, nullptr) & 0xFF, 0);
  plugin.CloseHW();
  EXPECT_EQ(plugin.sim.open_handles(0), 0);
  plugin.CloseHW();  // a second close releases nothing twice
}

TEST(Hvxr4Commands, ExternalLinesFollowTheByteBitForBit) {
  Hvxr4Plugin plugin(build_192k);
  ASSERT_TRUE(plugin.open());
  // The values alternate between setting and clearing lines: 0x00 after 0x81 passes only if the
  // new byte replaces the old one instead of being added to it.
  for (unsigned char byte : {0x81, 0x00, 0xFF, 0x2A, 0x01}) {
    SCOPED_TRACE(static_cast<int>(byte));
    EXPECT_EQ(plugin.command(48, {byte}).count, 1);
    EXPECT_EQ(plugin.sim.ext_io(0), byte);
  }
  plugin.sim.wrong_echo(0xF6, 1);
  EXPECT_EQ(plugin.command(48, {0x10}).flag, 0);
}

TEST(Hvxr4Commands, FailedTransfersGiveNoCountAndNoStaleBytes) {
  Hvxr4Plugin plugin(build_192k, "unit 0610 A; eeprom 4028 0000803f");
  ASSERT_TRUE(plugin.open());
  // A count of -1 makes the failure last, where 1 would spend it on the first command and let the
  // later ones succeed.
  plugin.sim.fail_request(0xA2, -1);
  // A failed read hands back zeros, not what the heap held.
  const Hvxr4Plugin::CommandResult identity = plugin.command(9);
  EXPECT_EQ(identity.flag, 0);
  EXPECT_EQ(identity.count, 0);
  // Filled with a non-zero pattern, so the zeros found afterwards must have been written by the
  // command.
  std::vector<unsigned char> buffer(32, 0xA5);
  int count = -1;
  plugin.Cmd_ExtIO(9, buffer.data(), &count);
  EXPECT_EQ(buffer, std::vector<unsigned char>(32, 0));
  EXPECT_EQ(plugin.command(11).count, 0);
  EXPECT_EQ(plugin.command(37).flag, 0);
  EXPECT_EQ(plugin.command(32, float_bytes(1.0f)).count, 0);
  // The LO is 9000 here, so the refusal comes from the failed transfer and not from the zero-LO
  // check.
  EXPECT_EQ(plugin.command(26, int_bytes(10)).flag, 0);
}

}  // namespace
