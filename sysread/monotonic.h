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
