// Thread Sys: device operations that must not run on the caller's thread.
#pragma once

void run_sys_thread();
