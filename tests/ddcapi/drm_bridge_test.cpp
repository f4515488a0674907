// The DRM bridges of mode 18 without a stream: the state record made from
// a status, the start's errors, and the bridges of two channels.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>

#include "../support.h"
#include "drm_fixture.h"
#include "platform/thread.h"

namespace {

// Copies instead of casting because the packed record puts values at odd or unaligned offsets,
// such as the 16-bit word at 39 and the double at 66.
template <class T>
T at(const std::vector<uint8_t>& record, size_t offset) {
  T value;
  memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

template <class T>
void set(DrmStatus& s, size_t offset, T value) {
  memcpy(reinterpret_cast<uint8_t*>(&s) + offset, &value, sizeof value);
}

}  // namespace

// The record is packed while the status is aligned, so offsets drift apart: the double at 32 lands
// at 28, the word at 46 lands at 39, the double at 80 lands at 66.
TEST(DrmStateRecord, CopiesTheStatusAndConvertsItsTexts) {
  DrmStatus s;
  memset(&s, 0, sizeof s);
  s.Valid = 1;
  set<uint32_t>(s, 4, 11);
  set<uint32_t>(s, 16, 44);
  set<uint16_t>(s, 22, 0xBEEF);
  set<uint32_t>(s, 24, 55);
  set<double>(s, 32, 1.5);
  set<uint8_t>(s, 40, 7);
  set<uint16_t>(s, 46, 0x1234);
  set<uint8_t>(s, 48, 9);
  set<double>(s, 80, -2.25);
  memset(reinterpret_cast<uint8_t*>(&s) + 88, 'x', 152);  // no NUL within the text's room
  s.Services[2].Flags = 0x105;
  strcpy(s.Services[2].Texts[1], "Caf\xe9 \x80\x96");
  // Without a NUL in its 256 bytes, the text would be read on into the next field by a plain
  // string copy; the conversion has to stop at the field's size.
  memset(s.Services[3].Texts[3], 'y', 256);  // runs on into the next field
  s.Services[3].Values[3] = 99.5;
  // An entry whose first word is 0 comes out as zeros. Otherwise present becomes 1 whatever the
  // word was, as with the 2 of entry 3. A nonzero fourth member gives flag 1 and value 0, so the
  // 123 is dropped; with 0 there, the 77 passes through.
  s.Entries[1] = {1, 3, {}, 8, 123};
  s.Entries[2] = {0, 1, {}, 1, 5};
  s.Entries[3] = {2, 2, {}, 0, 77};

  // Filled with 0xEE so that a byte the conversion leaves unwritten cannot pass for a zero.
  std::vector<uint8_t> record(drm_state_record_size, 0xEE);
  ConvertDrmStatus(s, record.data());
  EXPECT_EQ(at<uint32_t>(record, 0), 1u);
  EXPECT_EQ(at<uint32_t>(record, 4), 11u);
  EXPECT_EQ(at<uint32_t>(record, 16), 44u);
  EXPECT_EQ(at<uint16_t>(record, 22), 0xBEEF);
  EXPECT_EQ(at<uint32_t>(record, 24), 55u);
  EXPECT_EQ(at<double>(record, 28), 1.5);
  EXPECT_EQ(record[36], 7);
  EXPECT_EQ(at<uint16_t>(record, 39), 0x1234);
  EXPECT_EQ(record[41], 9);
  EXPECT_EQ(at<double>(record, 66), -2.25);
  // The text has room for 145 UTF-16 units, bytes 74 to 363, and x fills the last one without a
  // terminator. Offset 364 already belongs to the first service, so the zero there shows that
  // nothing spilled over.
  EXPECT_EQ(at<char16_t>(record, 74 + 2 * 144), u'x');
  EXPECT_EQ(at<uint16_t>(record, 74 + 2 * 145), 0) << "the text ends at its room";
  // A service takes 1 flag byte, four texts of 256 UTF-16 units and four doubles: 1 + 4 * 512 + 4
  // * 8 = 2,081 bytes.
  const size_t service2 = 364 + 2 * 2081, service3 = 364 + 3 * 2081;
  // Just the low byte of the flags 0x105 fits.
  EXPECT_EQ(record[service2], 0x05);
  // The bytes are read as Windows-1252: 0x80 is the euro sign and 0x96 the en dash, where Latin-1
  // would give control characters.
  const std::u16string expected = u"Caf\u00e9 \u20ac\u2013";
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record.data() + service2 + 1 + 512), expected.size()),
            expected);
  EXPECT_EQ(at<uint16_t>(record, service2 + 1 + 512 + 2 * expected.size()), 0);
  EXPECT_EQ(at<char16_t>(record, service3 + 1 + 3 * 512 + 510), u'y');
  EXPECT_EQ(at<double>(record, service3 + 2049 + 24), 99.5);
  struct Entry {
    int index;
    uint32_t present;
    uint8_t kind;
    uint32_t flag, value;
  } entries[] = {{0, 0, 0, 0, 0}, {1, 1, 3, 1, 0}, {2, 0, 0, 0, 0}, {3, 1, 2, 0, 77}};
  for (const Entry& e : entries) {
    // The entries follow the four services, 364 + 4 * 2,081 = 8,688, and take 13 bytes: a word,
    // the kind byte and two more words.
    const size_t o = 8688 + 13 * e.index;
    EXPECT_EQ(at<uint32_t>(record, o), e.present) << e.index;
    EXPECT_EQ(record[o + 4], e.kind) << e.index;
    EXPECT_EQ(at<uint32_t>(record, o + 5), e.flag) << e.index;
    EXPECT_EQ(at<uint32_t>(record, o + 9), e.value) << e.index;
  }

  // A status that is not valid clears the whole record, including what the conversion above left
  // in it.
  s.Valid = 0;
  ConvertDrmStatus(s, record.data());
  EXPECT_EQ(record, std::vector<uint8_t>(drm_state_record_size, 0));
}

// A failed start leaves the mode, no process and no program behind.
TEST_F(DrmTest, StartErrorsKeepTheMode) {
  fs::create_directories(root / "empty");
  fs::create_directories(root / "junk");
  std::ofstream(root / "junk" / "drmcdlib.so") << "not a library\n";
  // The errors are Win32 codes: 126 module not found, 193 bad format, 127 entry not found, 258
  // timed out, 5 access denied.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    DWORD error;
  } cases[] = {
      {"no codec", [&] { use_codec_folder((root / "empty").string()); }, 126},
      {"junk codec", [&] { use_codec_folder((root / "junk").string()); }, 193},
      {"an entry missing", [&] { use_codec_folder(fake_codec_folder("OMIT_DrmCdLibStrError")); }, 127},
      {"no answer", [&] { setenv("FAKE_DRMCDLIB_LOAD_SECONDS", "7", 1); }, 258},
      {"folder open to others",
       [&] {
         fs::create_directories(program_folder());
         chmod(program_folder().c_str(), 0755);
       },
       5},
  };
  TDevice& d = demo();
  for (const Case& c : cases) {
    // Puts the complete codec back before each arrangement, so that a case fails for its own
    // reason and not for the one before.
    use_codec_folder(fake_codec_folder());
    c.arrange();
    EXPECT_FALSE(d.SetDemodulatorMode(0, DEMOD_DRM)) << c.what;
    EXPECT_EQ(last_error(), c.error) << c.what;
    unsetenv("FAKE_DRMCDLIB_LOAD_SECONDS");
    DWORD mode = 0;
    ASSERT_TRUE(d.GetDemodulatorMode(0, &mode));
    EXPECT_EQ(mode, DWORD{DEMOD_AM}) << c.what;
    EXPECT_EQ(bridge_of(d, 0), 0) << c.what;
    EXPECT_FALSE(fs::exists(program_folder() / "VT84RXDRM")) << c.what;
    // The last case made this folder itself with mode 0755; left in place, it would also make the
    // final start fail.
    fs::remove_all(program_folder());
  }
  ASSERT_TRUE(d.SetDemodulatorMode(0, DEMOD_DRM)) << last_error();
  EXPECT_TRUE(alive(bridge_of(d, 0)));
}

// One program file for both channels, a process each; a second stop does
// nothing; leaving the mode reaps the process and removes file and folder.
TEST_F(DrmTest, TwoChannelsShareTheProgramAndRunAProcessEach) {
  TDevice& d = demo();
  ASSERT_TRUE(d.SetDemodulatorMode(0, DEMOD_DRM)) << last_error();
  ASSERT_TRUE(d.SetDemodulatorMode(1, DEMOD_DRM)) << last_error();
  const pid_t first = bridge_of(d, 0), second = bridge_of(d, 1);
  EXPECT_TRUE(alive(first));
  EXPECT_TRUE(alive(second));
  EXPECT_NE(first, second);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(program_folder())) files.push_back(entry.path());
  EXPECT_EQ(files, std::vector<fs::path>{program_folder() / "VT84RXDRM"});
  struct stat st;
  ASSERT_EQ(stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Stops the bridge directly, with the channel still in mode 18. Since alive() counts a zombie,
  // the check below also proves that the process was reaped.
  StopDrmBridge(d.Channels[0].Demodulator);
  StopDrmBridge(d.Channels[0].Demodulator);
  EXPECT_FALSE(alive(first));
  EXPECT_TRUE(alive(second));
  EXPECT_TRUE(d.Channels[0].Demodulator.Bridge.Stopped);

  ASSERT_TRUE(d.SetDemodulatorMode(0, DEMOD_AM));
  ASSERT_TRUE(d.SetDemodulatorMode(1, DEMOD_USB));
  EXPECT_FALSE(alive(second));
  EXPECT_FALSE(fs::exists(program_folder()));
}

namespace {

// The C caller, its input a pipe it waits on until the test closes it.
struct DrmClient {
  explicit DrmClient(const char* how) {
    int input[2], output[2];
    // The close-on-exec flag keeps the test's pipe ends out of the client; dup2 clears it on the
    // two copies the client needs. Otherwise the client would hold the write end of its own input
    // and never see it end.
    EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
    const std::string library = std::string(TAMREL_LIB_DIR) + "/libVT84RXAPI.so";
    pid = fork();
    if (pid == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      execl(VT84RX_DRM_CLIENT, "vt84rx_drm_client", library.c_str(), how, static_cast<char*>(nullptr));
      // Reached when the exec fails; ends the forked copy without running the test program's exit
      // handlers.
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    to_client = input[1];
    from_client = fdopen(output[0], "r");
  }
  ~DrmClient() {
    close(to_client);
    fclose(from_client);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::string line() {
    char text[128] = "";
    return fgets(text, sizeof text, from_client) ? text : "";
  }
  // Its children, from every thread's list.
  std::vector<pid_t> children() const {
    // The kernel lists children per thread, so one thread's list could miss the bridge.
    std::vector<pid_t> found;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      std::ifstream list(task.path() / "children");
      for (pid_t child; list >> child;) found.push_back(child);
    }
    return found;
  }
  pid_t pid;
  int to_client;
  FILE* from_client;
};

}  // namespace

// The library's own file carries the program; its bridge outlives the
// thread that started it and ends with the caller's process.
TEST_F(DrmTest, BridgeOutlivesItsStartingThreadAndEndsWithTheCaller) {
  for (const char* how : {"thread", "main"}) {
    DrmClient client(how);
    // The client prints this after joining its thread, so in the first round the starting thread
    // is already gone when the line arrives.
    ASSERT_EQ(client.line(), "mode 18: 1 0\n") << how;
    const std::vector<pid_t> bridges = client.children();
    ASSERT_EQ(bridges.size(), 1u) << how;
    platform::sleep_ms(100);
    EXPECT_TRUE(running(bridges[0])) << how;
    // SIGKILL leaves the client no chance to clean up; the bridge has to notice the end by itself.
    // The check uses running(), because the bridge is not the test's child and may stay a zombie
    // until something else reaps it.
    kill(client.pid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return !running(bridges[0]); })) << how;
  }
}

// A new open resets the mode to AM, which ends the bridge as leaving the
// mode does.
TEST_F(DrmTest, NewOpenEndsTheBridge) {
  TDevice& d = demo();
  ASSERT_TRUE(d.SetDemodulatorMode(2, DEMOD_DRM)) << last_error();
  const pid_t bridge = bridge_of(d, 2);
  ASSERT_TRUE(d.Open(nullptr));
  EXPECT_FALSE(alive(bridge));
  EXPECT_TRUE(d.Channels[2].Demodulator.Bridge.Stopped);
  EXPECT_FALSE(fs::exists(program_folder()));
}

// Replies from a bridge the test plays itself: which keep the last valid
// status, and which fail the exchange.
TEST_F(DrmTest, RepliesKeepOrDropTheStatus) {
  TDevice& d = demo();
  DrmBridge& b = d.Channels[0].Demodulator.Bridge;
  int blocks[2], replies[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, blocks), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, replies), 0);
  // The test takes the bridge's place: sample blocks come out at blocks[1], and replies go in at
  // replies[1].
  b.BlockPipe = blocks[0];
  b.ReplyPipe = replies[0];
  struct Case {
    const char* what;
    int32_t result, valid, frames;
    bool exchanged;
    int32_t kept;  // the kept status's Valid word after the reply
  } cases[] = {
      {"a valid status is kept", 0, 1, 0, true, 1},
      {"a failed block keeps it", -3, 1, 0, true, 1},
      {"an invalid status keeps it", 0, 0, 0, true, 1},
      {"more frames than fit fail", 0, 1, drm_max_frames + 1, false, 0},
      {"a negative count fails", 0, 1, -1, false, 0},
  };
  auto reply = std::make_unique<DrmBlockReply>();
  for (const Case& c : cases) {
    memset(reply.get(), 0, sizeof *reply);
    reply->Result = c.result;
    reply->AudioFrameCount = c.frames;
    reply->Status.Valid = c.valid;
    reply->Status.Services[0].Flags = 7;
    // The reply is queued before the exchange because one thread plays both sides; the exchange
    // would otherwise wait for it forever.
    ASSERT_EQ(write(replies[1], reply.get(), sizeof *reply), static_cast<ssize_t>(sizeof *reply));
    // The case before may have left Valid at 0, so it is set first to make the drop visible.
    if (c.kept == 0) b.KeptStatus.Valid = 1;
    EXPECT_EQ(ExchangeDrmBlock(d.Channels[0].Demodulator), c.exchanged) << c.what;
    EXPECT_EQ(b.KeptStatus.Valid, c.kept) << c.what;
    std::vector<uint8_t> sent(sizeof(DrmSampleBlock));
    // Takes the block out so that the socket does not fill up, and shows that it was sent even
    // when the reply is refused.
    ASSERT_EQ(recv(blocks[1], sent.data(), sent.size(), MSG_WAITALL), static_cast<ssize_t>(sent.size()));
  }
  // Byte 364 is the first service's flags. The replies carried 7, so a zero means that the dropped
  // status no longer shows.
  EXPECT_EQ(drm_state(d, 0)[364], 0);
  close(blocks[1]);
  close(replies[1]);
  // With the other ends closed, the exchange must return false; a SIGPIPE from the write would end
  // the test program instead.
  ASSERT_TRUE(ExchangeDrmBlock(d.Channels[0].Demodulator) == false) << "a closed bridge";
  close(blocks[0]);
  close(replies[0]);
  // The test closed these descriptors itself. With -1 in place, a later stop cannot close the same
  // numbers again after something else has got them.
  b.BlockPipe = b.ReplyPipe = -1;
}
