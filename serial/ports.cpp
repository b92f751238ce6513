// The port table: what each port is open on is chosen once, at the open,
// and every later call goes to it through PortLink.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "async.h"
#include "halt.h"
#include "line.h"
#include "port.h"
#include "target_port.h"
#include "targets.h"

namespace {

PortRecord PORTS[NUM_PORTS];
SerialLine LINES[NUM_PORTS];
TargetPort TARGETS[NUM_PORTS];

const char *const PORT_VARS[NUM_PORTS] = {"WRENLET_COM1", "WRENLET_COM2", "WRENLET_COM3",
                                          "WRENLET_COM4"};
const char *const PORT_DEVICES[NUM_PORTS] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                                             "/dev/ttyS3"};

}  // namespace

void fail(PortFailure &f, int err, const char *words) {
    f.error = err;
    std::snprintf(f.reason, sizeof f.reason, "%s", words ? words : "");
}

std::string reason_of(const PortFailure &f) {
    if (f.error == 0)
        return "";
    return f.reason[0] ? f.reason : std::strerror(f.error);
}

const char *named_device(uint8_t n) {
    const char *named = std::getenv(PORT_VARS[n - 1]);
    return named && *named ? named : nullptr;
}

const char *device_path(uint8_t n) {
    const char *named = named_device(n);
    return named ? named : PORT_DEVICES[n - 1];
}

// The record of port n, or null for a number outside 1 to 4.
static PortRecord *port_rec(uint8_t n) { return is_port(n) ? &PORTS[n - 1] : nullptr; }

// The record of port n when it is open, else null.
static PortRecord *open_rec(uint8_t n) {
    PortRecord *p = port_rec(n);
    return p && p->link ? p : nullptr;
}

// A port afresh: no failure, no settings noted, nothing written.
static void reset(PortRecord &p) {
    fail(p, 0);
    p.send = SendSettings{};
    p.written = p.queued = 0;
    p.hung_up = false;
}

// ---------------------------------------------------------------- stop path

// Every port closed, taken lines given back first.
static void close_all() {
    for (uint8_t n = 1; n <= NUM_PORTS; ++n)
        CLOSECOM(n);
}

// Only the taken lines given back and closed: on the stop path this runs
// ahead of the terminal's restore, which can block on a terminal that does
// not read.
static void give_back_taken() {
    for (uint8_t n = 1; n <= NUM_PORTS; ++n)
        if (PORTS[n - 1].link && PORTS[n - 1].link->holds_line())
            CLOSECOM(n);
}

// The crash restore, async-signal-safe: every line that holds the send's
// settings given back.
static void restore_taken() {
    for (const PortRecord &p : PORTS)
        if (p.link)
            p.link->restore_at_crash();
}

// ---------------------------------------------------------------- the calls

void ASYNC_INIT() {
    for (uint8_t n = 1; n <= NUM_PORTS; ++n) {
        CLOSECOM(n);
        reset(PORTS[n - 1]);
    }
    ADDEXITPROC(close_all);
}

// The kernel's queues stand for the sizes asked.
bool OPENCOM(uint8_t COMPORT, uint16_t, uint16_t) {
    PortRecord *p = port_rec(COMPORT);
    if (!p || p->link)
        return false;
    reset(*p);
    const char *path = device_path(COMPORT);
    if (is_target(path)) {
        TargetPort &t = TARGETS[COMPORT - 1];
        if (t.find(*p, path))
            p->link = &t;
    } else {
        SerialLine &l = LINES[COMPORT - 1];
        if (l.open_line(*p, path)) {
            p->link = &l;
            ADDEXITPROC(close_all);
        }
    }
    return p->link != nullptr;
}

uint16_t COMDIVISOR(int32_t BAUD) {
    int64_t rate = BAUD < 50 ? 50 : BAUD > int32_t(BASE_RATE) ? BASE_RATE : BAUD;
    return uint16_t((2 * BASE_RATE + rate) / (2 * rate));
}

// Only noted: the line is set at the take.
void COMPARAMS(uint8_t COMPORT, int32_t BAUD, uint8_t WORDSIZE, char PARITY, uint8_t STOPBITS) {
    PortRecord *p = open_rec(COMPORT);
    if (!p)
        return;
    uint16_t divisor = COMDIVISOR(BAUD);
    p->send.rate = (BASE_RATE + divisor / 2) / divisor;  // the divisor's rate, to the baud
    p->send.wordsize = WORDSIZE;
    p->send.parity = PARITY;
    p->send.stopbits = STOPBITS;
    p->send.given = true;
}

// From the first send on, whatever ends the program gives a taken line back
// first, ahead of the terminal's restore, and a crash restores its settings.
void COMWRITELN(uint8_t COMPORT, std::string_view ST) {
    PortRecord *p = open_rec(COMPORT);
    if (!p)
        return;
    ADDEXITPROC(give_back_taken);
    ADDCRASHPROC(restore_taken);
    std::string line(ST);
    line += "\r\n";
    p->link->write_line(*p, line);
}

void COMGIVEBACK(uint8_t COMPORT) {
    if (PortRecord *p = open_rec(COMPORT))
        p->link->give_back(*p);
}

void CLOSECOM(uint8_t COMPORT) {
    PortRecord *p = open_rec(COMPORT);
    if (!p)
        return;
    p->link->close(*p);
    p->link = nullptr;
}

// ---------------------------------------------------------------- queries

int COMERROR(uint8_t COMPORT) {
    PortRecord *p = port_rec(COMPORT);
    return p ? p->error : 0;
}

std::string COMREASON(uint8_t COMPORT) {
    PortRecord *p = port_rec(COMPORT);
    return p ? reason_of(*p) : "";
}

// The line's tail is the program's: what is left queued is its own.
size_t COMSENT(uint8_t COMPORT) {
    PortRecord *p = port_rec(COMPORT);
    return p ? p->written - p->queued : 0;
}

size_t COMQUEUED(uint8_t COMPORT) {
    PortRecord *p = port_rec(COMPORT);
    return p ? p->queued : 0;
}

bool COMHUNGUP(uint8_t COMPORT) {
    PortRecord *p = port_rec(COMPORT);
    return p && p->hung_up;
}

std::string COMDEVICE(uint8_t COMPORT) { return port_rec(COMPORT) ? device_path(COMPORT) : ""; }
