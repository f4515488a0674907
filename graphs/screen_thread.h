// The screen thread.
#pragma once

void run_screen_thread();
