// The one clock of the program's waits: the monotonic clock, which no change
// of the time of day moves. Deadlines are its nanoseconds.
#pragma once
#include <cstdint>

// Nanoseconds on the monotonic clock (CLOCK_MONOTONIC).
int64_t monotonic_ns();

// The deadline ms milliseconds from now.
int64_t deadline_after(int64_t ms);

// Milliseconds left until a deadline, rounded up; 0 once it has passed.
int64_t ms_until(int64_t deadline);

// Notes the program's start, at main: the time now less the processor time
// the process has spent so far (the exec, the dynamic loader and the
// constructors before main, all of it computing), as closely as Linux tells
// when the process began. Only the first call counts.
void note_program_start();

// The program's start on the monotonic clock as noted; 0 when it never was.
int64_t program_start_ns();
