// Replay of recordings.
#pragma once

#include <string>

void run_raw_replay_thread();

// The alternative parameter file named on the chosen replay-list line;
// empty when none.
extern std::string alt_parfile_name;
