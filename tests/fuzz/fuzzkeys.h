// Key events from fuzz bytes, for the targets that drive the scripted
// console: 0xE0 and the byte after it are an extended key with that scan
// code (the PC keyboard's own prefix for its grey keys); every other byte is
// the plain key of that code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "scripted.h"

constexpr uint8_t EXTPREFIX = 0xE0;

// Queues the bytes as key events on the scripted terminal.
inline void QUEUEKEYS(ScriptTerm &term, const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == EXTPREFIX && i + 1 < size)
            term.keys.push_back(KEY_EXT | data[++i]);
        else
            term.keys.push_back(data[i]);
    }
}

// Stops the run on a broken promise, so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
