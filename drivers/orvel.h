// The Orvel converter units on the parallel port.
#pragma once

void run_orvel_control_thread();
