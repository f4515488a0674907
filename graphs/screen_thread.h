// The screen thread.
#pragma once

void run_screen_thread();
// The status line is redrawn at once and then every 0.25 s.
void reset_status_line_timer();
