#include "numberword.h"

// A hex digit's value, or -1 for any other character.
static int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A negative number is the two's complement of its magnitude; the decimal
// bound is tested before the sum can pass 32 bits.
bool NUMBERWORD(std::string_view w, int32_t &value) {
    size_t i = 0;
    bool negative = false;
    if (i < w.size() && (w[i] == '+' || w[i] == '-'))
        negative = w[i++] == '-';
    bool hex = i < w.size() && w[i] == '$';
    if (hex)
        ++i;
    if (i >= w.size())
        return false;
    uint64_t v = 0;
    for (size_t digits = 0; i < w.size(); ++i, ++digits) {
        int d = hex ? hex_value(w[i]) : (w[i] >= '0' && w[i] <= '9' ? w[i] - '0' : -1);
        if (d < 0 || (hex && digits >= 8))
            return false;
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        if (!hex && v > 2147483647u)
            return false;
    }
    uint32_t bits = static_cast<uint32_t>(v);
    value = static_cast<int32_t>(negative ? 0u - bits : bits);
    return true;
}
