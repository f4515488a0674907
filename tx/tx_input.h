// The TX input thread and speech processor.
#pragma once

void run_txad_thread();
