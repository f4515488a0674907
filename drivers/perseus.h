// The Perseus receiver.
#pragma once

void perseus_input();
// Closes the device and marks no SDR device open; a stop uses it to release
// a read blocked in the device library.
void close_perseus();
