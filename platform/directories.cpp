/*
 * Each folder is worked out afresh on every call: a non-empty environment variable wins, otherwise
 * the path is built from the home or program folder. Callers can append a file name directly, and
 * no folder is created here.
 */
#include "platform/directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

static std::string with_slash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

static bool is_directory(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static std::string home_directory() {
  const char* home = getenv("HOME");
  return with_slash(home && *home ? home : "/tmp");
}

std::string program_directory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  // readlink writes no terminating zero, so the length must come from its return value.
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

std::string dll_directory() {
  if (const char* dir = getenv("TAMREL_DLL_DIR"); dir && *dir) return with_slash(dir);
  std::string beside = program_directory() + "lib/";
  if (is_directory(beside)) return beside;
  // Returned without checking that it exists: a program in /usr/bin/ gives
  // /usr/bin/../lib/tamrel/.
  return program_directory() + "../lib/tamrel/";
}

std::string data_directory() {
  if (const char* dir = getenv("TAMREL_DATA_DIR"); dir && *dir) return with_slash(dir);
  return home_directory() + "tamrel_data/";
}

std::string eme_directory() {
  if (const char* dir = getenv("TAMREL_EME_DIR"); dir && *dir) return with_slash(dir);
  return home_directory() + "emedir/";
}

}  // namespace platform
