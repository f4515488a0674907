// The SDR-IP network receiver.
#pragma once

void sdrip_input();
