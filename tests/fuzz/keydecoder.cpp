// Fuzz target: the key decoder alone, on terminal bytes that come in reads
// with pauses between them, long enough for a lone Esc to settle, for a
// sequence to stall and for its rest to come late.
//
// The input is a list of reads: a byte for the pause before it (0 to 127
// ms, or 128 + n for n tenths of a second, up to 12.7 s), a byte for its
// length, then that many bytes. Checked throughout:
// - every event is a code page 437 code or an extended key's scan code;
// - after a read, what waits settles at some later time, and within the
//   stall bound (no byte is held longer, a stalled sequence's tail across
//   bursts included), or nothing waits;
// - a read fed a byte at a time gives the same events as fed whole: no
//   sequence, and no rest of a stalled one, depends on how a read splits;
// - every Ctrl-C decoded is counted (no read overflows the queue);
// - at the end, settled the stall bound ahead, nothing waits any more.
//
// libFuzzer options: -max_len=4096
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzzkeys.h"
#include "keydecode.h"

namespace {

// The pause a byte gives, in milliseconds.
int64_t pause_of(uint8_t b) { return b < 128 ? b : static_cast<int64_t>(b - 128) * 100; }

// Takes every event, checking each.
void take(KeyDecoder &d, std::vector<int> &events) {
    int k;
    while (d.next(k)) {
        FUZZ_CHECK((k >= 0 && k <= 0xFF) || (k & ~0xFF) == KEY_EXT);
        events.push_back(k);
    }
    FUZZ_CHECK(d.ctrl_cs_decoded() == std::count(events.begin(), events.end(), CODE_CTRLC));
}

// The events of the reads, each fed whole or a byte at a time.
std::vector<int> decode(const uint8_t *data, size_t size, bool bytewise) {
    KeyDecoder d;
    std::vector<int> events;
    int64_t now = 0;
    size_t i = 0;
    while (i + 2 <= size) {
        now += pause_of(data[i]);
        size_t n = data[i + 1];
        i += 2;
        if (n > size - i)
            n = size - i;
        std::string_view bytes(reinterpret_cast<const char *>(data + i), n);
        i += n;
        d.expire(now);  // as a wait that ends at the read does
        if (bytewise) {
            for (size_t k = 0; k < bytes.size(); ++k)
                d.feed(bytes.substr(k, 1), now);
        } else {
            d.feed(bytes, now);
        }
        FUZZ_CHECK(d.deadline() == -1 ||
                   (d.deadline() > now && d.deadline() <= now + SEQ_STALL_MS));
        take(d, events);
    }
    d.expire(now + SEQ_STALL_MS);
    take(d, events);
    FUZZ_CHECK(d.deadline() == -1);
    return events;
}

}  // namespace

// One input: reads and their pauses.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FUZZ_CHECK(decode(data, size, false) == decode(data, size, true));
    return 0;
}
