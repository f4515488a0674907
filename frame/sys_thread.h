// Thread Sys: device operations that must not run on the caller's thread,
// handed over one at a time through its command and status words.
#pragma once

#include <cstdint>

enum SysCommand : int32_t {
  SYSCMD_INIT_PORTAUDIO = 100,
  SYSCMD_OPEN_RXAD = 101,
  SYSCMD_CLOSE_RXAD = 102,
  SYSCMD_OPEN_RXDA = 103,
  SYSCMD_CLOSE_RXDA = 104,
  SYSCMD_OPEN_TXAD = 105,
  SYSCMD_CLOSE_TXAD = 106,
  SYSCMD_OPEN_TXDA = 107,
  SYSCMD_CLOSE_TXDA = 108,
  SYSCMD_SETUP_RX_IO = 109,
  SYSCMD_SETUP_TX = 110,
  SYSCMD_TERMINATE_PORTAUDIO = 111,
  SYSCMD_SDRIP_GAIN = 112,
  SYSCMD_SDRIP_FREQ = 113,
  SYSCMD_BLADERF_DC_CAL = 114,
  SYSCMD_NETAFEDRI_GAIN = 115,
  SYSCMD_NETAFEDRI_FREQ = 116,
  SYSCMD_CLOUDIQ_GAIN = 117,
  SYSCMD_CLOUDIQ_FREQ = 118,
};
constexpr int32_t SYSCMD_FIRST = SYSCMD_INIT_PORTAUDIO;
constexpr int32_t SYSCMD_COUNT = SYSCMD_CLOUDIQ_FREQ - SYSCMD_FIRST + 1;

// The channel's states in the status word of slot Sys (12 when it returned).
constexpr int32_t SYS_IDLE = 7;
constexpr int32_t SYS_TAKEN = 8;
constexpr int32_t SYS_DONE = 11;
constexpr int32_t SYS_ACKNOWLEDGED = 14;
// The command word after an acknowledgement through `check_sys_command`.
constexpr int32_t SYS_NO_COMMAND = 2;

// What Sys runs for each command, indexed by code - SYSCMD_FIRST. app/
// fills the table at start-up; tests put routines of their own here.
using SysRoutine = void (*)();
extern SysRoutine sys_routines[SYSCMD_COUNT];

// How long the closing commands and a thread's end wait for Sys, seconds.
extern double sys_closing_wait;
extern double sys_settle_wait;

void run_sys_thread();
// Runs the command on Sys and waits for it; gives up when the stop of
// everything begins.
void sys_command(int32_t code);
// 1 when Sys took the command, 0 when it is busy (nothing posted).
int post_sys_command(int32_t code);
// 1 when that command is done (and now acknowledged), else 0.
int check_sys_command(int32_t code);
// The closing of the run: like sys_command, but it still runs after the stop
// of everything began, and waits at most `sys_closing_wait`.
void sys_closing_command(int32_t code);
// At the end of a thread that posted `code` and has not had it acknowledged:
// waits (at most `sys_settle_wait`) for Sys to finish it and acknowledges
// it, so that the channel is free for the next caller.
void settle_sys_command(int32_t code);
