// The command line: its words, their numbers, and the serial port they name.
//
// The arguments count as one line, joined by blanks. A word is a run of
// characters above 32; a missing word is empty. A word's number is an
// optional sign, then decimal digits (magnitude at most 2147483647) or "$"
// and one to eight hex digits, and must be the whole word; anything else is
// 0, silently.
//
// Defaults: WRENLET_BAUD and WRENLET_PORT stand in for a BAUD or PORT word
// the command line leaves out; the first word of the variable's value is
// taken, as the command line's would be. The command line wins.
#pragma once
#include <cstdint>
#include <string_view>

#include "async.h"

// The highest rate BAUD keeps: a PC serial port's divisor 1.
constexpr uint32_t MAX_BAUD = BASE_RATE;

// Keeps the arguments after the program's name for CMDWORD, less the first
// skipped words (a mode's, as --print), so that BAUD and PORT follow them.
void SETCMDLINE(int argc, char **argv, int skipped = 0);

// The n-th word (from 1) of the command line past the skipped ones; empty
// when there is none.
std::string_view CMDWORD(int n);

// The word BAUD (n = 1) or PORT (n = 2) is read from: the command line's,
// else the first word of WRENLET_BAUD or WRENLET_PORT; empty when neither
// has one. For other n, CMDWORD(n).
std::string_view PARAMWORD(int n);

// The variable PARAMWORD(n) came from, or null when it came from the
// command line or there is none.
const char *PARAMVAR(int n);

// Whether a word is a number word, well formed or not: a sign, then a digit
// or "$" ("-5", "-$1F", "-2147483648", "-5x"); such a word is never an
// option, and one that is no number counts as 0.
bool NUMBERSHAPED(std::string_view word);

// The first of the two words BAUD and PORT are read from that begins with
// "-" and is no number word, or empty: an option this program does not
// know. Words after the second are ignored, never judged. The known options
// are answered before this is asked, or, as --print, skipped.
std::string_view UNKNOWNOPTION();

// What PORT's word (or WRENLET_PORT's) gives that must be refused before
// the picker opens, as a pick there could go nowhere: NONE for a port 1 to
// 4, or 0 (given, or no word at all: send nothing); OUT_OF_RANGE for a
// number outside 1 to 4 as given, before the 8-bit cut; NO_NUMBER for a
// word that is no number ("COM1", "/dev/ttyUSB0", "1x", or one past the
// conversion's range).
enum class PortRefusal { NONE, OUT_OF_RANGE, NO_NUMBER };
PortRefusal PORTREFUSAL();

// A word's number, or 0 when it is none.
int32_t WORDVALUE(std::string_view word);

// BAUD from the first word (PARAMWORD), limited to 0..115200 (the serial
// unit's range: above it is 115200, below 0 is 0); PORT from the second,
// its low 8 bits.
void READPARAMS(uint8_t &PORT, uint32_t &BAUD);

// BAUD and PORT as WRENLET_BAUD and WRENLET_PORT alone give them (0 for an
// unset one), as READPARAMS would take them.
void DEFAULTPARAMS(uint8_t &PORT, uint32_t &BAUD);

// Reads BAUD and PORT from the command line, opens and checks the port with
// 200-byte queues (a port that cannot be used is left closed with its
// reason kept, for the run to report) and notes BAUD, 8 data bits, no
// parity, 1 stop bit for the send; the line itself is not touched.
void OPENCOMPORT(uint8_t &PORT, uint32_t &BAUD);
