// What the program reads of the accounts: the names of user and group ids
// from /etc/passwd and /etc/group, and this process's own groups. The
// serial unit names them in its hint for a device it may not open.
#pragma once
#include <sys/types.h>

#include <string>

// The name of a user or group id from /etc/passwd or /etc/group (both give
// the id as the third field; the fourth of a group lists its members, kept
// between commas); false when the file has none. Read directly, so that the
// static build needs no name service.
bool id_name(const char *file, unsigned id, std::string &name, std::string *members = nullptr);

// Whether this process has a group among its own.
bool in_group(gid_t gid);
