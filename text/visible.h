// Outside text (a TERM value, a file name, a device path) as a message
// shows it.
#pragma once
#include <string>
#include <string_view>

// Every control character (C0, DEL, and C1 written in UTF-8) and every byte
// that is no part of a UTF-8 character as \xNN, so that nothing in it can
// act on the terminal; the rest as it stands.
std::string VISIBLE(std::string_view text);
