/* The time floor of the terminal bench: all that Wrenlet's first frame
 * cannot go without. Started as Wrenlet is, it reads the frame's bytes (a
 * file the bench captured from Wrenlet's own run) and writes at once those
 * Wrenlet wrote before its last update (the banner's roll: AHEAD bytes);
 * it waits the banner's roll (16 x 40 ms) as Wrenlet's pauses wait it
 * (counted from the process's start, the time at main less the processor
 * time spent until then; timer slack of 1 ns, a sleep to 0.3 ms before the
 * end and the clock watched for the rest), writes the rest in one write,
 * and waits to be ended. Output processing is off, as Wrenlet has it, so
 * that the bytes arrive as they are. Linked statically and not as a PIE,
 * the quickest start a program has.
 *
 * Usage: timefloor FILE [AHEAD] */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define BEAT_NS (16 * 40 * 1000000LL)
#define SPIN_NS 300000LL

static char frame[1 << 16];

/* Nanoseconds on the monotonic clock. */
static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* Nanoseconds of processor time the process has spent. */
static int64_t spent_ns(void) {
    struct timespec t;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0)
        return 0;
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int main(int argc, char **argv) {
    int64_t end = now_ns() - spent_ns() + BEAT_NS;
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    int fd = argc > 1 ? open(argv[1], O_RDONLY | O_CLOEXEC) : -1;
    ssize_t n = fd >= 0 ? read(fd, frame, sizeof frame) : -1;
    if (n <= 0) {
        fprintf(stderr, "timefloor: cannot read the frame's bytes\n");
        return 2;
    }
    close(fd);
    struct termios t;
    if (tcgetattr(1, &t) == 0) {
        t.c_oflag &= ~(tcflag_t)OPOST;
        tcsetattr(1, TCSANOW, &t);
    }
    ssize_t ahead = argc > 2 ? (ssize_t)strtol(argv[2], NULL, 10) : 0;
    if (ahead < 0 || ahead > n)
        ahead = 0;
    if (ahead > 0 && write(1, frame, (size_t)ahead) != ahead)
        return 1;
    struct timespec until = {(time_t)((end - SPIN_NS) / 1000000000),
                             (long)((end - SPIN_NS) % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) != 0) {}
    while (now_ns() < end) {}
    if (write(1, frame + ahead, (size_t)(n - ahead)) != n - ahead)
        return 1;
    for (;;)
        pause();
}
