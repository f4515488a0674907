// Spur tracking and removal.
#pragma once

// Cancels every spur of the table in the transform at `spur_newest`.
void remove_spurs();
