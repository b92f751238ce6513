// clock_gettime, which the C library answers from the vDSO without a system
// call (the process's processor clock, read once at the start, takes one).
#include "monotonic.h"

#include <time.h>

int64_t monotonic_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t deadline_after(int64_t ms) { return monotonic_ns() + ms * 1000000; }

int64_t ms_until(int64_t deadline) {
    int64_t left = deadline - monotonic_ns();
    return left > 0 ? (left + 999999) / 1000000 : 0;
}

static int64_t program_start = 0;

void note_program_start() {
    if (program_start != 0)
        return;
    struct timespec cpu;
    int64_t now = monotonic_ns();
    int64_t spent = clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) == 0
                        ? static_cast<int64_t>(cpu.tv_sec) * 1000000000 + cpu.tv_nsec
                        : 0;
    program_start = now - spent;
}

int64_t program_start_ns() { return program_start; }
