// --take and --add: a tagline added to WRENLET.TAG. --take reads the
// call's recent text (history.h), shows the lines that read as taglines
// (taketag.h), newest first, in the picker with its keys, and adds the
// one chosen; --add adds the text given. Whatever can refuse the add is
// checked before the picker opens (tagadd.h), so that a pick is never
// lost; each refusal is one line, the file untouched.
#pragma once

// wrenlet --take: status 0 once added or when nothing was chosen.
[[noreturn]] void take_run();

// wrenlet --add TEXT: the words after --add, joined by blanks.
[[noreturn]] void add_run(int argc, char **argv);
