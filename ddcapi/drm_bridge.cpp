// A channel's DRM bridge: the bridge program written from the library's
// own image into the user's private temporary folder, started per channel
// with a socket pair on each standard stream, and the block exchange with
// it. The codec is only checked here, never loaded: its constructors would
// run in the caller, which the separate process exists to prevent.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "ddcapi/ddc2_channel.h"
#include "ddcapi/demodulator.h"
#include "ddcapi/library.h"
#include "platform/sync.h"

namespace {

const char* const drm_lock_name = "__PLXDSP_VT84RXAPI_DRM_LOCK__";
const char* const codec_file = "drmcdlib.so";
const char* const codec_key = "Software\\Solvanta\\Quillet\\Path";
constexpr int load_answer_ms = 5000;
// A reply later than this means a hung codec: the bridge is ended.
constexpr int reply_ms = 2000;

DWORD error_of_errno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EPIPE:
    case ECONNRESET: return ERROR_BROKEN_PIPE;
    default: return ERROR_ACCESS_DENIED;
  }
}

// A value of the key=value file that stands for the registry.
std::string registry_value(const std::string& key) {
  const char* file = getenv("TAMREL_REGISTRY");
  std::ifstream in(file && *file ? file : "/etc/tamrel/registry");
  std::string line;
  while (std::getline(in, line))
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
      return line.substr(key.size() + 1);
  return {};
}

// 0 when the file is a shared library of this machine's kind.
DWORD check_codec(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? DWORD{ERROR_MOD_NOT_FOUND} : error_of_errno(errno);
  unsigned char head[20] = {};
  const bool whole = read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head);
  close(fd);
  const bool shared_object = whole && memcmp(head, "\x7f" "ELF", 4) == 0 && head[4] == 2 /* 64-bit */ &&
                             head[5] == 1 /* little-endian */ && head[16] == 3 /* ET_DYN */ &&
                             head[18] == 62 /* x86-64 */;
  return shared_object ? DWORD{0} : DWORD{ERROR_BAD_EXE_FORMAT};
}

// The codec's path for the bridge: the registry's folder when it names one,
// else the bare name for the bridge's own search.
DWORD find_codec(DrmPathMessage& message) {
  std::string path = registry_value(codec_key);
  if (!path.empty()) {
    if (path.back() != '/') path += '/';
    path += codec_file;
    if (DWORD error = check_codec(path)) return error;
  } else {
    path = codec_file;
  }
  if (path.size() >= sizeof message.Path) return ERROR_MOD_NOT_FOUND;
  memset(message.Path, 0, sizeof message.Path);
  memcpy(message.Path, path.c_str(), path.size());
  return 0;
}

// A folder only this user can enter: made when missing; refused when it is
// another user's or open to others, since the program in it runs as found.
DWORD private_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return error_of_errno(errno);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return error_of_errno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0777) != 0700) return ERROR_ACCESS_DENIED;
  return 0;
}

DWORD make_folder(DrmBridge& b) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  std::string base;
  if (runtime && *runtime) {
    base = runtime;
  } else {
    std::error_code ignored;
    base = (std::filesystem::temp_directory_path(ignored) / std::to_string(geteuid())).string();
  }
  if (DWORD error = private_folder(base)) return error;
  b.Folder = base + "/VT84RXAPI/";
  b.Program = b.Folder + "VT84RXDRM";
  return private_folder(b.Folder);
}

bool write_whole(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The program's file, written unless a running bridge holds it (ETXTBSY:
// it exists and is used as it is).
DWORD write_program(const DrmBridge& b) {
  Resource image;
  if (!find_resource("PLXDRM", image)) return ERROR_RESOURCE_NAME_NOT_FOUND;
  const int fd = open(b.Program.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return errno == ETXTBSY ? 0 : error_of_errno(errno);
  const bool written = write_whole(fd, image.data, image.size) && fchmod(fd, 0700) == 0;
  const int error = errno;
  // No writer may stay open: an exec of the file would fail.
  close(fd);
  if (!written) {
    unlink(b.Program.c_str());
    return error_of_errno(error);
  }
  return 0;
}

void remove_program(const DrmBridge& b) {
  unlink(b.Program.c_str());
  rmdir(b.Folder.c_str());
}

void close_pipes(DrmBridge& b) {
  if (b.BlockPipe >= 0) close(b.BlockPipe);
  if (b.ReplyPipe >= 0) close(b.ReplyPipe);
  b.BlockPipe = b.ReplyPipe = -1;
}

void end_process(DrmBridge& b) {
  if (b.Process > 0) {
    kill(b.Process, SIGKILL);
    while (waitpid(b.Process, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  b.Process = 0;
  close_pipes(b);
}

// The bridge's standard streams and the program to run.
struct Launch {
  const char* program;
  int input, output, nowhere;
  pid_t pid = -1;
  int error = 0;
};

void launch(Launch& l) {
  const pid_t parent = getpid();
  l.pid = fork();
  if (l.pid == 0) {
    // The bridge dies with the forking thread, which lives as long as the
    // library; one whose parent is already gone stops here.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // The child ends of the pairs become its standard streams; everything
    // else of the library closes at the exec.
    if (dup2(l.input, STDIN_FILENO) < 0 || dup2(l.output, STDOUT_FILENO) < 0 || dup2(l.nowhere, STDERR_FILENO) < 0)
      _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Another thread's child may still hold a writer of the file until its
    // own exec.
    for (int tries = 0; tries < 100; ++tries) {
      execl(l.program, "VT84RXDRM", static_cast<char*>(nullptr));
      if (errno != ETXTBSY) break;
      const timespec pause{0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
    _exit(127);
  }
  l.error = errno;
}

// The thread that forks every bridge: a child's death signal follows the
// thread that forked it, and the callers' threads may end at any time.
class BridgeLauncher {
 public:
  BridgeLauncher() : thread_([this] { serve(); }) {}
  ~BridgeLauncher() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void run(Launch& l) {
    std::lock_guard call(call_mutex_);
    std::unique_lock lock(mutex_);
    request_ = &l;
    wake_.notify_all();
    wake_.wait(lock, [this] { return request_ == nullptr; });
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return ending_ || request_; });
      if (ending_) return;
      launch(*request_);
      request_ = nullptr;
      wake_.notify_all();
    }
  }
  std::mutex call_mutex_, mutex_;
  std::condition_variable wake_;
  Launch* request_ = nullptr;
  bool ending_ = false;
  std::thread thread_;
};

// Socket pairs, so that a write to a dead bridge fails without a SIGPIPE.
DWORD start_process(DrmBridge& b) {
  int blocks[2], replies[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, blocks) != 0) return error_of_errno(errno);
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, replies) != 0) {
    const int error = errno;
    close(blocks[0]);
    close(blocks[1]);
    return error_of_errno(error);
  }
  Launch l{b.Program.c_str(), blocks[1], replies[1], open("/dev/null", O_WRONLY | O_CLOEXEC)};
  if (l.nowhere < 0) {
    l.error = errno;
  } else {
    static BridgeLauncher launcher;
    launcher.run(l);
    close(l.nowhere);
  }
  close(blocks[1]);
  close(replies[1]);
  if (l.pid < 0) {
    close(blocks[0]);
    close(replies[0]);
    return error_of_errno(l.error);
  }
  b.Process = l.pid;
  b.BlockPipe = blocks[0];
  b.ReplyPipe = replies[0];
  return 0;
}

bool send_whole(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads size bytes by the deadline: 0, WAIT_TIMEOUT, or the failure.
DWORD receive_whole(int fd, void* data, size_t size, std::chrono::steady_clock::time_point deadline) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    const int r = poll(&ready, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return WAIT_TIMEOUT;
    if (r < 0) return error_of_errno(errno);
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return ERROR_BROKEN_PIPE;
    if (n < 0) return error_of_errno(errno);
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

DWORD receive_within(int fd, void* data, size_t size, int ms) {
  return receive_whole(fd, data, size, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

// The bridge's answer to the codec's path.
DWORD load_codec(DrmBridge& b, const DrmPathMessage& message) {
  if (!send_whole(b.BlockPipe, &message, sizeof message)) return error_of_errno(errno);
  DrmLoadStatus status;
  if (DWORD error = receive_within(b.ReplyPipe, &status, sizeof status, load_answer_ms)) return error;
  return static_cast<DWORD>(status.Status);
}

DWORD start_locked(DrmBridge& b, const DrmPathMessage& message) {
  if (DWORD error = private_folder(b.Folder)) return error;
  if (DWORD error = write_program(b)) {
    rmdir(b.Folder.c_str());
    return error;
  }
  if (DWORD error = start_process(b)) {
    remove_program(b);
    return error;
  }
  if (DWORD error = load_codec(b, message)) {
    end_process(b);
    remove_program(b);
    return error;
  }
  return 0;
}

}  // namespace

DWORD StartDrmBridge(TDemodulator& d) {
  DrmBridge& b = d.Bridge;
  DrmPathMessage message;
  if (DWORD error = find_codec(message)) return error;
  if (DWORD error = make_folder(b)) return error;
  if (!platform::named_mutex_lock(drm_lock_name)) return error_of_errno(errno);
  const DWORD error = start_locked(b, message);
  platform::named_mutex_unlock(drm_lock_name);
  return error;
}

void StopDrmBridge(TDemodulator& d) {
  DrmBridge& b = d.Bridge;
  if (b.Stopped) return;
  end_process(b);
  // Another bridge may still run from the file: failures are ignored.
  const bool locked = platform::named_mutex_lock(drm_lock_name);
  remove_program(b);
  if (locked) platform::named_mutex_unlock(drm_lock_name);
  b.Stopped = true;
}

bool ExchangeDrmBlock(TDemodulator& d) {
  DrmBridge& b = d.Bridge;
  static thread_local DrmBlockReply reply;
  DWORD error = send_whole(b.BlockPipe, &b.Block, sizeof b.Block) ? DWORD{0} : DWORD{ERROR_BROKEN_PIPE};
  if (!error) error = receive_within(b.ReplyPipe, &reply, sizeof reply, reply_ms);
  const int frames = reply.AudioFrameCount;
  if (!error && reply.Result == 0 && (frames < 0 || frames > drm_max_frames)) error = ERROR_INVALID_DATA;
  if (!error && reply.Result == 0 && frames > 0)
    error = receive_within(b.ReplyPipe, b.Frames.Pairs, size_t{4} * static_cast<size_t>(frames), reply_ms);
  if (error) {
    // Out of step with the bridge: it cannot be spoken to again.
    if ((error == WAIT_TIMEOUT || error == ERROR_INVALID_DATA) && b.Process > 0) kill(b.Process, SIGKILL);
    b.KeptStatus.Valid = 0;
    return false;
  }
  if (reply.Result != 0) return true;
  if (reply.Status.Valid == 1) b.KeptStatus = reply.Status;
  for (int i = 0; i < frames; ++i)
    b.Frames.Values[i] = static_cast<float>(b.Frames.Pairs[2 * i] + b.Frames.Pairs[2 * i + 1]) * 0x1p-16f;
  if (frames > 0) ReleaseAudioStream(*d.Channel, b.Frames.Values, static_cast<DWORD>(frames));
  return true;
}

namespace {

// The codec's ANSI texts are Windows-1252; 0x80 to 0x9F differ from Latin-1.
const uint16_t cp1252_high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Up to `units` characters or the NUL, whichever comes first; the rest of
// the field stays zero.
void put_text(uint8_t* out, const char* text, size_t units) {
  for (size_t i = 0; i < units && text[i]; ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    const uint16_t u = c >= 0x80 && c < 0xA0 ? cp1252_high[c - 0x80] : c;
    memcpy(out + 2 * i, &u, 2);
  }
}

template <class T>
void put(uint8_t* record, size_t at, T value) {
  memcpy(record + at, &value, sizeof value);
}

template <class T>
T status_value(const DrmStatus& s, size_t at) {
  T value;
  memcpy(&value, reinterpret_cast<const uint8_t*>(&s) + at, sizeof value);
  return value;
}

}  // namespace

void ConvertDrmStatus(const DrmStatus& s, uint8_t* record) {
  memset(record, 0, drm_state_record_size);
  if (s.Valid != 1) return;
  put<uint32_t>(record, 0, 1);
  for (size_t at : {4, 8, 12, 16, 24}) put(record, at, status_value<uint32_t>(s, at));
  put(record, 20, status_value<uint16_t>(s, 20));
  put(record, 22, status_value<uint16_t>(s, 22));
  put(record, 28, status_value<double>(s, 32));
  put(record, 36, status_value<uint8_t>(s, 40));
  put(record, 37, status_value<uint16_t>(s, 44));
  put(record, 39, status_value<uint16_t>(s, 46));
  put(record, 41, status_value<uint8_t>(s, 48));
  for (int i = 0; i < 4; ++i) put(record, 42 + 8 * i, status_value<double>(s, 56 + 8 * i));
  char text[145];
  memcpy(text, reinterpret_cast<const uint8_t*>(&s) + 88, sizeof text);
  put_text(record + 74, text, sizeof text);
  for (int i = 0; i < DRM_SERVICES; ++i) {
    const DrmServiceRecord& service = s.Services[i];
    uint8_t* out = record + 364 + 2081 * i;
    out[0] = static_cast<uint8_t>(service.Flags);
    for (int t = 0; t < 4; ++t) put_text(out + 1 + 512 * t, service.Texts[t], 256);
    for (int v = 0; v < 4; ++v) put(out, 2049 + 8 * v, service.Values[v]);
  }
  for (int i = 0; i < 4; ++i) {
    const DrmStatusEntry& entry = s.Entries[i];
    if (entry.Present == 0) continue;
    uint8_t* out = record + 8688 + 13 * i;
    put<uint32_t>(out, 0, 1);
    out[4] = entry.Kind;
    put<uint32_t>(out, 5, entry.Flag != 0);
    put<uint32_t>(out, 9, entry.Kind <= 2 ? entry.Value : 0);
  }
}
