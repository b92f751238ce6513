// /etc/passwd and /etc/group read line by line, and the process's groups.
#include "accounts.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Finds an id by scanning a colon-separated account file for the first line whose third field
// matches, and checks membership against the kernel's group list for the process.
bool id_name(const char *file, unsigned id, std::string &name, std::string *members) {
    FILE *f = std::fopen(file, "re");
    if (!f)
        return false;
    char line[1024];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
        char *fields[4] = {line, nullptr, nullptr, nullptr};
        for (int k = 1; k < 4 && fields[k - 1]; ++k) {
            char *colon = std::strchr(fields[k - 1], ':');
            fields[k] = colon ? colon + 1 : nullptr;
            if (colon)
                *colon = '\0';
        }
        // An empty id field is skipped because strtoul would read it as 0, root's id.
        if (!fields[3] || fields[2][0] == '\0' || std::strtoul(fields[2], nullptr, 10) != id)
            continue;
        found = true;
        name = fields[0];
        if (members) {
            // The outer commas turn "bob,amy" into ",bob,amy,", so a search for ",bob," matches
            // whole names only.
            members->assign(1, ',');
            members->append(fields[3], std::strcspn(fields[3], ":\n"));
            members->push_back(',');
        }
    }
    std::fclose(f);
    return found;
}

bool in_group(gid_t gid) {
    // getgroups may leave out the effective group, so that is compared first.
    if (getegid() == gid)
        return true;
    gid_t groups[256];
    int n = getgroups(256, groups);
    for (int k = 0; k < n; ++k)
        if (groups[k] == gid)
            return true;
    return false;
}
