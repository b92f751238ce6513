// The taglines sent lately from each tag file, remembered between runs for
// the random pick (window.h). Kept in $XDG_STATE_HOME/wrenlet/ (when that
// is an absolute path), else ~/.local/state/wrenlet/: one small file a tag
// file, "sent-" and 16 hex digits of a hash of the tag file's real path,
// holding that path and the last MAX_REMEMBERED taglines sent, newest
// first. Removing the file (or the directory) forgets them.
//
// Written as one step (replace.h), under an open file description lock on
// "sent-....lock" beside it, so that two instances ending at once both
// land. A file missing, unreadable, damaged or of another tag file reads
// as no sends; one that cannot be written is left as it is: neither is
// ever an error.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "tagstore.h"

// Sends remembered a tag file: the longest window there can be.
constexpr int MAX_REMEMBERED = MAXSIGS / 2;

// A tagline as remembered and compared with the tag file's: its trailing
// blanks dropped.
std::string_view sent_text(std::string_view tagline);

// The taglines sent from the tag file, newest first (as sent: trailing
// blanks dropped); none when the state cannot be read.
std::vector<std::string> recent_sends(const std::string &tagfile);

// Remembers a tagline sent from the tag file (its trailing blanks
// dropped); quietly nothing when the state cannot be written.
void note_send(const std::string &tagfile, std::string_view tagline);

// The state file's text for a tag file's real path and its sends.
std::string sends_text(const std::string &realpath, const std::vector<std::string> &sends);

// The sends a state file's text holds for the real path; false (and none)
// for a text that is damaged or another tag file's.
bool read_sends_text(std::string_view text, const std::string &realpath,
                     std::vector<std::string> &sends);
