// The receive-mode runner.
#pragma once

// Runs one receive mode (main-menu letters A to G) until it ends.
void run_rx_mode();
