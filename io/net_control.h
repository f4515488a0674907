// The network control channel.
#pragma once

void run_net_server_thread();
