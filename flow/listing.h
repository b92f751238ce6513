// --list: what a run would use, touching nothing: each port's device (or
// send target) and whether a send could use it, the machine's serial
// devices, the defaults the environment gives, and the tag file a run would
// load with its format.
#pragma once
#include <string>
#include <string_view>

// Prints the whole report on standard output.
void list_everything();

// A word of the user's as a message shows it: visible, cut at 40 characters.
std::string shown_word(std::string_view word);
