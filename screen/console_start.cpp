// The console joined to the real terminal.
#include "console_start.h"

#include <string>

#include "crt.h"
#include "halt.h"
#include "tty_caps.h"
#include "tty_terminal.h"

void CRT_START(const char *device, bool on_alternate) {
    keep_callers_alternate_screen(on_alternate);
    std::string why;
    Terminal *term = nullptr;
    Clock *clock = nullptr;
    // On failure the program ends here, before CRT_INIT.
    if (!tty_start(device, why, term, clock))
        STOPWITH(1, "wrenlet: " + why + "\n");
    // Key reads and DELAY need this first: it hands them the terminal and clock.
    CRT_INIT(term, clock);
}
