// Fuzz target: the tag file loader on arbitrary bytes, written to a file of
// its own for each input.
//
// After every load the store must hold what a plain reading of the format
// gives: the bytes before the first Ctrl-Z, cut into lines at CR (an LF right
// after a CR belongs to that line end), or at LF when the first 99 lines so
// cut hold no CR, the last line counted even without its end, at most 99
// lines, each slot the line's first 60 bytes filled with blanks to 60, every
// slot after the count empty. The bytes are read as code page 437
// (WRENLET_CHARSET), each one a character. The store lives on the heap
// at its exact size, so a write past slot 99 is caught at once.
//
// libFuzzer options: -max_len=16384
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzkeys.h"
#include "tagstore.h"
#include "testfiles.h"

namespace {

std::string tagfile;  // the file each input is written to

// Removes the file and its directory at the end of the run.
void remove_dir() {
    unlink(tagfile.c_str());
    rmdir(tagfile.substr(0, tagfile.rfind('/')).c_str());
}

// A directory of the target's own, made once, in memory where the system
// has a memory file system (a file is written for every input).
void makefile() {
    char shm[] = "/dev/shm/wrenlet-fuzz-XXXXXX";
    char tmp[] = "/tmp/wrenlet-fuzz-XXXXXX";
    const char *dir = mkdtemp(shm);
    if (dir == nullptr)
        dir = mkdtemp(tmp);
    FUZZ_CHECK(dir != nullptr);
    tagfile = std::string(dir) + "/FUZZ.TAG";
    atexit(remove_dir);
}

// Makes the input the tag file's whole content.
void write_file(const uint8_t *data, size_t size) {
    int fd = open(tagfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FUZZ_CHECK(fd >= 0);
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        FUZZ_CHECK(n > 0);
        data += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

// The lines the format gives, at most 99: cut at LF, or at CR when one
// shows among them.
std::vector<std::string> reflines(const uint8_t *data, size_t size, bool by_lf = true) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;  // a line has begun and not ended
    for (size_t i = 0; i < size && data[i] != 26 && lines.size() < MAXSIGS; ++i) {
        if (by_lf && data[i] == 13)
            return reflines(data, size, false);
        if (by_lf && data[i] == 10) {
            lines.push_back(line);
            line.clear();
            open = false;
        } else if (data[i] == 13) {
            lines.push_back(line);
            line.clear();
            open = false;
            if (i + 1 < size && data[i + 1] == 10)
                ++i;
        } else {
            line += static_cast<char>(data[i]);
            open = true;
        }
    }
    if (open && lines.size() < MAXSIGS)
        lines.push_back(line);
    return lines;
}

}  // namespace

// One input: the tag file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (tagfile.empty()) {
        makefile();
        static ScopedEnv charset("WRENLET_CHARSET", "cp437");  // for the whole run
    }
    write_file(data, size);

    auto *sigs = new SIGARRAY;
    for (int k = 1; k <= MAXSIGS; ++k) {  // leftovers every slot must lose
        sigs->SLOT[k - 1].LEN = 7;
        std::memset(sigs->SLOT[k - 1].TEXT, '#', SIGLEN);
    }
    int16_t n = -1;
    LOADSIGS(*sigs, n, tagfile);

    std::vector<std::string> lines = reflines(data, size);
    FUZZ_CHECK(n == static_cast<int16_t>(lines.size()));
    for (int k = 1; k <= MAXSIGS; ++k) {
        const SIGNATURE &s = (*sigs)[k];
        if (k <= n) {
            FUZZ_CHECK(s.LEN == SIGLEN);
            FUZZ_CHECK(s.str() == stored(lines[k - 1]));
        } else {
            FUZZ_CHECK(s.LEN == 0);
        }
    }
    delete sigs;
    return 0;
}
