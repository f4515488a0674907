// Replay of recordings.
#pragma once

#include <cstdint>
#include <string>

void run_raw_replay_thread();

// 0 live input, 2 a recording is open, 4 its end was reached and the chain
// runs out, 8 the replay is over.
extern int32_t replay_state;
// Blocks read since the start of the file or of the start position.
extern double replay_blocks_read;
// Start time of the recording, seconds since 1970.
extern double replay_start_time;
// The alternative parameter file named on the chosen replay-list line;
// empty when none.
extern std::string alt_parfile_name;
