// Line speeds in baud through Linux's termios2 interface, for the rates that
// are no standard termios speed. Kept apart because its kernel header clashes
// with <termios.h>; only termios2.cpp includes it.
//
// Both functions take a terminal device's descriptor and fail with errno set
// (ENOTTY for a descriptor that is no terminal device).
#pragma once
#include <cstdint>

// Sets the input and output speed to any rate in baud (BOTHER), at once.
// Returns 0, or -1 with errno.
int SETLINESPEED(int fd, uint32_t ispeed, uint32_t ospeed);

// Reads back the input and output speed in effect. Returns false with errno
// when the settings cannot be read.
bool READLINESPEED(int fd, uint32_t &ispeed, uint32_t &ospeed);
