// Process entry point: the words after the program name only go into the
// window title.
#include <string>

#include "app/install.h"
#include "app/startup.h"
#include "frame/fatal.h"

int main(int argc, char** argv) {
  std::string command_line;
  for (int i = 1; i < argc; i++) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  install_program();
  return exit_status_of(WinMain(command_line));
}
