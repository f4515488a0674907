// The DRM bridge program through its two pipes, with the tests' own codec:
// the load answers, the wait for the codec's path, the service rules of the
// block loop, the audio behind a reply, and its end on a closed pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ddcapi/drm_records.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

std::string codec_path(const std::string& variant = "full") {
  return std::string(TAMREL_FAKE_LIB_DIR) + "/drmcdlib/" + variant + "/drmcdlib.so";
}

// plxdrm started as the library starts it: standard input the block pipe,
// standard output the reply pipe, standard error nowhere.
class Bridge {
 public:
  Bridge() {
    int blocks[2], replies[2];
    EXPECT_EQ(pipe2(blocks, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(replies, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(blocks[0], STDIN_FILENO);
      dup2(replies[1], STDOUT_FILENO);
      const int nowhere = open("/dev/null", O_WRONLY);
      dup2(nowhere, STDERR_FILENO);
      execl(PLXDRM_PROGRAM, "plxdrm", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(blocks[0]);
    close(replies[1]);
    to_bridge_ = blocks[1];
    from_bridge_ = replies[0];
  }
  ~Bridge() {
    if (to_bridge_ >= 0) close(to_bridge_);
    if (from_bridge_ >= 0) close(from_bridge_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void send(const void* data, size_t size) {
    ASSERT_EQ(write(to_bridge_, data, size), static_cast<ssize_t>(size));
  }
  void send_path(const std::string& path) {
    DrmPathMessage message{};
    std::memcpy(message.Path, path.data(), std::min(path.size(), sizeof message.Path));
    send(&message, sizeof message);
  }
  // Exactly `size` bytes within the time, or nothing when the pipe ends
  // first or the time runs out.
  bool receive(void* data, size_t size, int timeout_ms = 10000) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
      pollfd ready{from_bridge_, POLLIN, 0};
      if (poll(&ready, 1, timeout_ms) <= 0) return false;
      const ssize_t n = read(from_bridge_, p, size);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  std::optional<int32_t> load_status(const std::string& path) {
    send_path(path);
    DrmLoadStatus status;
    if (!receive(&status, sizeof status)) return std::nullopt;
    return status.Status;
  }
  // The reply to one block, with the audio behind it.
  struct Reply {
    DrmBlockReply head;
    std::vector<int16_t> audio;
  };
  Reply exchange(uint8_t reset, uint8_t audio_service, uint8_t data_service) {
    auto block = std::make_unique<DrmSampleBlock>();
    block->ResetFlag = reset;
    block->AudioService = audio_service;
    block->DataService = data_service;
    for (int32_t n = 0; n < DRM_BLOCK_SAMPLES; n++) block->Samples[n] = static_cast<int16_t>(n % 1000);
    send(block.get(), sizeof *block);
    Reply reply{};
    EXPECT_TRUE(receive(&reply.head, sizeof reply.head)) << "a reply";
    if (reply.head.AudioFrameCount > 0) {
      reply.audio.resize(2 * static_cast<size_t>(reply.head.AudioFrameCount));
      EXPECT_TRUE(receive(reply.audio.data(), 2 * reply.audio.size())) << "the frames behind it";
    }
    return reply;
  }
  // The bridge ends by itself; its exit code, or -1 when it does not end.
  int end_code(int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }
  void close_blocks() {
    close(to_bridge_);
    to_bridge_ = -1;
  }
  // Whether the reply pipe ended without another byte.
  bool replies_ended() {
    uint8_t byte;
    return !receive(&byte, 1, 10000);
  }

 private:
  pid_t pid_ = -1;
  int to_bridge_ = -1, from_bridge_ = -1;
};

class DrmBridgePipes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_test_scratch_dir();
    setenv("FAKE_DRMCDLIB_LOG", (dir_ + "/codec.log").c_str(), 1);
    setenv("FAKE_DRMCDLIB_SCRIPT", (dir_ + "/codec.script").c_str(), 1);
    unsetenv("TAMREL_DRM_DATA_PROGRAMS");
  }
  void TearDown() override {
    unsetenv("FAKE_DRMCDLIB_LOG");
    unsetenv("FAKE_DRMCDLIB_SCRIPT");
    unsetenv("TAMREL_DRM_DATA_PROGRAMS");
  }
  void script(const std::string& lines) { std::ofstream(dir_ + "/codec.script") << lines; }
  // What the codec was passed: "reset audio data" a block.
  std::vector<std::string> codec_saw() {
    std::ifstream log(dir_ + "/codec.log");
    std::vector<std::string> seen;
    std::string line;
    while (std::getline(log, line)) {
      if (line == "clear") {
        seen.push_back(line);
        continue;
      }
      int reset, audio, data, count;
      if (std::sscanf(line.c_str(), "process reset=%d audio=%d data=%d count=%d", &reset, &audio, &data, &count) == 4) {
        EXPECT_EQ(count, DRM_BLOCK_SAMPLES);
        seen.push_back(std::to_string(reset) + " " + std::to_string(audio) + " " + std::to_string(data));
      }
    }
    return seen;
  }
  // A copy of the codec with the three companion programs beside it, which
  // turn data-service selection on.
  std::string codec_with_companions() {
    const std::string folder = dir_ + "/package/";
    fs::create_directories(folder + "programs");
    fs::copy_file(codec_path(), folder + "drmcdlib.so", fs::copy_options::overwrite_existing);
    for (const char* name : {"programs/a", "programs/b", "programs/c"}) std::ofstream(folder + name) << "x";
    setenv("TAMREL_DRM_DATA_PROGRAMS", "programs/a:programs/b:programs/c", 1);
    return folder + "drmcdlib.so";
  }
  std::string dir_;
};

TEST_F(DrmBridgePipes, AnswersTheLoadAndEndsUnlessTheCodecIsWhole) {
  std::ofstream(dir_ + "/junk.so") << "not a library";
  struct Case {
    const char* name;
    std::string path;
    int32_t status;
  };
  for (const Case& c : {Case{"whole codec", codec_path(), 0},
                        Case{"without its error texts", codec_path("OMIT_DrmCdLibStrError"), 127},
                        Case{"missing", dir_ + "/absent.so", 126}, Case{"not a library", dir_ + "/junk.so", 193}}) {
    SCOPED_TRACE(c.name);
    Bridge bridge;
    EXPECT_EQ(bridge.load_status(c.path), c.status);
    if (c.status != 0) {
      EXPECT_TRUE(bridge.replies_ended()) << "nothing more after a refusal";
      EXPECT_EQ(bridge.end_code(), 0);
    } else {
      bridge.close_blocks();
      EXPECT_EQ(bridge.end_code(), 0) << "a closed block pipe ends it";
    }
  }
  EXPECT_EQ(codec_saw(), (std::vector<std::string>{"clear"})) << "the control is cleared once, before any block";
}

TEST_F(DrmBridgePipes, CutsAPathOfNoTerminatorAtItsLastByte) {
  // A path of exactly 1,023 bytes to the codec, then one more byte.
  std::string folder = dir_;
  const std::string file = "/drmcdlib.so";
  while (folder.size() + file.size() < 1023) {
    const size_t room = 1023 - file.size() - folder.size();
    folder += "/" + std::string(std::min<size_t>(room - 1, 200), 'd');
    if (room == 1) folder.back() = 'e';
  }
  ASSERT_EQ(folder.size() + file.size(), 1023u);
  fs::create_directories(folder);
  fs::create_symlink(codec_path(), folder + file);
  Bridge bridge;
  EXPECT_EQ(bridge.load_status(folder + file + "X"), 0);
}

TEST_F(DrmBridgePipes, WithoutAPathItEndsAfterItsWaitWritingNothing) {
  Bridge bridge;
  EXPECT_TRUE(bridge.replies_ended());
  EXPECT_EQ(bridge.end_code(), 0);
}

TEST_F(DrmBridgePipes, PassesOnlyServicesTheLastValidStatusShowed) {
  // Block by block: result, valid, flags of services 1 to 4, frames.
  script(
      "0 1 5 4 0 0 0\n"   // 1: service 1 audio and data, service 2 data
      "0 1 5 4 0 0 0\n"   // 2
      "0 1 5 4 0 0 0\n"   // 3
      "0 1 5 4 0 0 0\n"   // 4
      "-5 1 5 4 0 0 0\n"  // 5: the codec fails
      "0 1 5 4 0 0 0\n");
  const std::string codec = codec_with_companions();
  Bridge bridge;
  ASSERT_EQ(bridge.load_status(codec), 0);
  struct Block {
    uint8_t reset, audio, data;
  };
  const Block blocks[] = {
      {1, 1, 0},  // nothing is known present yet
      {0, 3, 2},  // service 3 has no audio; data service 2 is new
      {0, 1, 2},  // audio 1; data 2 asked again goes unsaid
      {0, 1, 0},  // 0 clears the choice without telling the codec
      {0, 1, 2},  // asked anew, passed anew
      {0, 1, 2},  // after the failure nothing counts as present
      {0, 1, 2},
  };
  for (const Block& b : blocks) {
    const Bridge::Reply reply = bridge.exchange(b.reset, b.audio, b.data);
    EXPECT_EQ(reply.head.Result, &b == &blocks[4] ? -5 : 0);
  }
  // The reset word, once set, stays set.
  EXPECT_EQ(codec_saw(), (std::vector<std::string>{"clear", "1 0 0", "1 0 2", "1 1 0", "1 1 0", "1 1 2", "1 0 0",
                                                   "1 1 2"}));
  bridge.close_blocks();
  EXPECT_EQ(bridge.end_code(), 0);
}

TEST_F(DrmBridgePipes, DataServicesStayUnchosenWithoutTheCompanionPrograms) {
  script("0 1 5 4 0 0 0\n");
  Bridge bridge;
  ASSERT_EQ(bridge.load_status(codec_path()), 0);
  for (int32_t n = 0; n < 3; n++) bridge.exchange(0, 1, 2);
  EXPECT_EQ(codec_saw(), (std::vector<std::string>{"clear", "0 0 0", "0 1 0", "0 1 0"}));
}

TEST_F(DrmBridgePipes, CarriesTheCodecsAudioBehindEachReply) {
  script(
      "0 1 1 0 0 0 960 print\n"  // chatter on standard output first
      "0 1 1 0 0 0 19201\n"      // more than the audio area holds
      "0 1 1 0 0 0 0\n"
      "0 1 1 0 0 0 480\n");
  Bridge bridge;
  ASSERT_EQ(bridge.load_status(codec_path()), 0);
  Bridge::Reply reply = bridge.exchange(1, 1, 0);
  EXPECT_EQ(reply.head.Result, 0);
  EXPECT_EQ(reply.head.Status.Valid, 1);
  ASSERT_EQ(reply.head.AudioFrameCount, 960);
  // The tone's frames whole and in order: left twice right, 440 Hz.
  int32_t crossings = 0;
  for (int32_t f = 0; f < 960; f++) {
    EXPECT_NEAR(reply.audio[2 * f], 2 * reply.audio[2 * f + 1], 1);
    if (f > 0 && (reply.audio[2 * f - 2] < 0) != (reply.audio[2 * f] < 0)) crossings++;
  }
  EXPECT_NEAR(crossings, 2 * 440 * 960 / 48000, 1);
  reply = bridge.exchange(0, 1, 0);
  EXPECT_EQ(reply.head.Result, -1) << "a count beyond the audio area fails the block";
  EXPECT_EQ(reply.head.AudioFrameCount, 0);
  reply = bridge.exchange(0, 1, 0);
  EXPECT_EQ(reply.head.AudioFrameCount, 0);
  reply = bridge.exchange(0, 1, 0);
  EXPECT_EQ(reply.head.AudioFrameCount, 480) << "the pipes stay in step";
  // After the failed block service 1 was not present for one block.
  EXPECT_EQ(codec_saw(), (std::vector<std::string>{"clear", "1 0 0", "1 1 0", "1 0 0", "1 1 0"}));
}

}  // namespace
