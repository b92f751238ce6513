#include "tagdir.h"

#include <cstdlib>

namespace {
// WRENLET_TAGS when it is set and not empty, else null.
const char *named_dir() {
    const char *dir = std::getenv("WRENLET_TAGS");
    return dir && *dir ? dir : nullptr;
}
}  // namespace

std::string TAGDIR() { return named_dir() ? named_dir() : "."; }

std::string TAGPATH(std::string_view name) {
    const char *dir = named_dir();
    if (!dir || (!name.empty() && name.front() == '/'))
        return std::string(name);
    std::string path = dir;
    if (path.back() != '/')
        path += '/';
    return path.append(name);
}
