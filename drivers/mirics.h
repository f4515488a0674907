// The Mirics receiver.
#pragma once

void mirics_input();
void run_mirics_async_thread();
