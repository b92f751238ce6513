// The real terminal behind the console, driven through terminfo alone: the
// alternate screen, code page 437 glyphs, PC key codes, and waits that cost
// nothing until a key, a signal or a resize comes.
#pragma once
#include <string>

#include "terminal.h"

// Opens the terminal (standard input and output, or the device alone),
// installs the stop signals and the terminal's own, reads its description
// and takes it: its modes set, the screen taken with the first update.
// term and clock are then the terminal and its clock. False, with the
// reason, when it is no terminal, is smaller than 80x24 or cannot be driven
// (nothing is then taken).
bool tty_start(const char *device, std::string &why, Terminal *&term, Clock *&clock);
