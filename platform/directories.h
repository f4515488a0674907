// Where the program finds its libraries and puts its data. Each ends in '/'.
#pragma once

#include <string>

namespace platform {

// TAMREL_DLL_DIR, else lib/ beside the program (the build tree), else the
// installed <prefix>/lib/tamrel/.
std::string dll_directory();
// TAMREL_DATA_DIR, else $HOME/tamrel_data/: recordings and screen dumps.
std::string data_directory();
// TAMREL_EME_DIR, else $HOME/emedir/: the EME station files.
std::string eme_directory();
// The folder of the running program.
std::string program_directory();

}  // namespace platform
