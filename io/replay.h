// Replay of recordings.
#pragma once

void run_raw_replay_thread();
