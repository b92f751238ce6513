// One tagline added to WRENLET.TAG, in the form the loader reads the file
// in (tagedit.h; WRENLET_CHARSET's charset where it forces one),
// for --take and --add. Everything that can refuse the add is checked
// before the user is asked for anything (check_add), and again under the
// lock when it is written (commit_add), so that two instances adding at
// once both land. Refused: a tagline the file holds already (as stored),
// a file of 99 lines, a file or directory this user cannot write. The file
// is replaced as one step (replace.h): a crash or a full disk never loses
// a tagline it held.
//
// Statuses of a refusal: the error stop's number of the system's error
// (5 access denied, 2 no such directory, 100 any other), 1 for a repeat or
// a full file.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

#include "tagedit.h"

// Where the add goes and what was found there.
struct TagAdd {
    std::string path;   // the file written (a symbolic link followed)
    std::string shown;  // "WRENLET.TAG in /home/me/tags", for messages
    bool exists = false;
    std::string bytes;  // its content when last read
    TagFormat format;   // the loader's reading of those bytes
    int lines = 0;      // its lines as the loader counts them (99 for more)
};

// Finds the tag file (WRENLET.TAG as the loader finds it) and checks that
// it takes one more tagline: a regular file, or none yet in a directory
// that takes a new one; this user may read and write it and its directory;
// fewer than 99 lines. True; else false with the status and the one line
// that says why (no line end).
bool check_add(TagAdd &add, int &status, std::string &why);

// Whether the file holds the tagline (UTF-8) as stored.
bool already_held(const TagAdd &add, std::string_view utf8);

// The tagline (UTF-8) as the file will hold it.
std::string as_added(const TagAdd &add, std::string_view utf8);

// Adds the tagline (UTF-8): the file locked against another instance's add
// (an open file description lock, waited for at most LOCK_MS), read and
// checked again, then replaced. True with the file's new count in
// add.lines; else false with the status and why, the file as it was.
bool commit_add(TagAdd &add, std::string_view utf8, int &status, std::string &why);

// How long an add waits for another's lock on the tag file.
constexpr int LOCK_MS = 5000;
