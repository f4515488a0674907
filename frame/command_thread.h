// The keyboard command thread of a running mode.
#pragma once

void run_command_thread();
