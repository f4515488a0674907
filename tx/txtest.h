// The TX test analysis thread.
#pragma once

void run_txtest_thread();
