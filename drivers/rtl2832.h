// RTL2832 dongles.
#pragma once

void rtl2832_input();
void run_rtl2832_async_thread();
