/*
 * Completes file names typed by the user and reports a file that could not be created.
 */
#include "frame/file_names.h"

#include <cstring>

#include "frame/fonts.h"
#include "frame/keyboard.h"

std::string complete_file_name(const std::string& name, const char* extension,
                               const std::string& default_directory) {
  std::string path = name;
  size_t n = strlen(extension);
  // Names of up to four characters get the extension in any case: with ".par", "a.par" stays as it
  // is but ".par" becomes ".par.par".
  if (path.size() <= 4 || path.compare(path.size() - n, n, extension) != 0) path += extension;
  // A path of its own starts at the root.
  if (path.empty() || path[0] != '/') path = default_directory + path;
  return path;
}

void show_create_file_error(const std::string& path, int32_t line) {
  write_text(0, line, "Could not create file!!");
  write_text(0, line + 1, path.c_str());
  write_text(0, line + 2, "Make sure directory exists and that the filename is not");
  write_text(0, line + 3, "a diredctory name.");
  write_text(0, line + 4, "Press any key");
  drain_wait_key();
}
