// The TX output thread and CW keying.
#pragma once

void run_txda_thread();
