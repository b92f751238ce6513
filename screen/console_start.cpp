// The console joined to the real terminal.
#include "console_start.h"

#include <string>

#include "crt.h"
#include "halt.h"
#include "tty_terminal.h"

void CRT_START(const char *device) {
    std::string why;
    Terminal *term = nullptr;
    Clock *clock = nullptr;
    if (!tty_start(device, why, term, clock))
        STOPWITH(1, "wrenlet: " + why + "\n");
    CRT_INIT(term, clock);
}
