// Pulse generator adjustment.
#pragma once

void run_pulse_adjust_thread();
