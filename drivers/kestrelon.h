// The Kestrelon receiver through the VT84RX API library.
#pragma once

void kestrelon_input();
