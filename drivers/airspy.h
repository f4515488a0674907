// The Airspy receiver.
#pragma once

void airspy_input();
