// Where the tag files are: the directory WRENLET_TAGS names, else the
// current one. WRENLET.TAG is looked up there and the chooser lists the
// *.TAG files there; the value is taken whole, as a path (it may hold
// blanks), and a relative one counts from the current directory.
#pragma once
#include <string>
#include <string_view>

// The tag files' directory: WRENLET_TAGS when it is set and not empty, else
// ".".
std::string TAGDIR();

// A tag file's name in that directory: the name itself when it is absolute
// or WRENLET_TAGS is not set, else the directory, "/" and the name.
std::string TAGPATH(std::string_view name);
