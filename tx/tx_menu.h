// The TX menu and its processor files.
#pragma once

int setup_tx_mode();
