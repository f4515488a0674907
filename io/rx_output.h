// The RX output threads and ring.
#pragma once

void run_rxda_thread();
void run_rxdb_thread();
