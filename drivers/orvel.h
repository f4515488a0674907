// The Orvel converter units on the parallel port.
#pragma once

void run_orvel_control_thread();
// The parallel-port test screen (main-menu key Z).
void test_parport();
