// Puts the program together: fills the tables and hooks through which the
// services of frame/ reach the subsystems (the thread bodies, the device
// closes of a stop, thread Sys's commands, the windows' mouse and help
// routines, the closing of the stop of everything, the screen dump's test
// for a running mode, the newcomer's reset of other parts' settings). main
// calls it before WinMain, and every test program and benchmark before its
// own main, so that they run the program as it is put together.
#pragma once

void install_program();
