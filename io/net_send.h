// Sending the data streams.
#pragma once

void run_net_send_thread();
