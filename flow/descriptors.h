// The standard descriptors at start: a program started with 0, 1 or 2
// closed (`wrenlet --print >&-`, `wrenlet 2400 1 2>&-`) would otherwise get
// its terminal or its line as that descriptor at their open, and write the
// tagline or a message where they never belong.
#pragma once

// Fills each of descriptors 0 to 2 that is closed, before anything else is
// opened: standard input with /dev/null to read, standard output and error
// with /dev/null opened for reading only, so that every write there fails
// (and is said where it can be) instead of landing on whatever is opened
// next. Returns the filled ones as bits (1 << fd). Ends the program, status
// 1, when /dev/null cannot be opened.
unsigned fill_standard_descriptors();
