// The console's start-up on the real terminal: where the console and the
// terminal backend are joined, so that neither includes the other.
#pragma once

// Starts the console on the real terminal: standard input and output, or,
// with a device (such as "/dev/tty"), that device alone, opened for reading
// and writing (not as a controlling terminal): keys are read and the screen
// drawn there, its size and modes are the ones taken and given back, stops
// and the crash restore act on it, and standard input and output are left
// alone (standard error still carries the messages). The terminal must be
// one of at least 80x24 (80x24 shows the screen's rows 2 to 25) that can
// place its cursor, else the program ends through the stop path with one
// line on standard error and status 1. Installs the stop signals
// (Ctrl-Break, the fatal and the crash ones) and those of the terminal
// (resize, stop, continue) and sets the terminal's modes; the caller's
// cursor is saved and the alternate screen entered with the first update,
// unless the caller says its terminal is on the alternate screen already
// (on_alternate): then the program draws over that screen and leaves it as
// it found it, on the alternate screen, cleared, the cursor back.
void CRT_START(const char *device = nullptr, bool on_alternate = false);
