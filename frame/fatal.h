// The fatal-error stop: any thread gives a number to `tmverr`; the kill
// watcher then stops every worker and the main menu ends the run.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> tmverr_code;
extern std::atomic<int32_t> kill_all_flag;

// Records the error and sleeps until the stop of everything has begun; then
// returns 0 and the caller leaves its loops.
int tmverr(int32_t code);
void kill_all();
void run_kill_watcher();

// Start-up's kill watcher (with EVENT_KILL) and the shutdown's wait for it.
// A `tmverr` before EVENT_KILL exists ends the process with the code.
void start_kill_watcher();
void join_kill_watcher();

// What the stop of everything closes before it stops the threads: the
// network sockets. app/ installs it.
extern void (*kill_all_closing)();

// Tests put a recorder here: `tmverr` then calls it and returns at once.
using TmverrHook = void (*)(int32_t code);
extern TmverrHook tmverr_hook;

// How long `kill_all` shows the error before it aborts, in 10 ms steps.
extern int32_t kill_abort_wait_steps;

// The process exit status for an error number: the shell sees 8 bits, and
// an error must never read as success.
int exit_status_of(int32_t code);
