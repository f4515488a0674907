// The sound-card RX input thread.
#pragma once

void run_rxad_thread();
