// The command line: its words, their numbers, and the serial port they name.
//
// The arguments count as one line, joined by blanks. A word is a run of
// characters above 32; a missing word is empty. A word's number is an
// optional sign, then decimal digits (magnitude at most 2147483647) or "$"
// and one to eight hex digits, and must be the whole word; anything else is
// 0, silently.
#pragma once
#include <cstdint>
#include <string_view>

// The highest rate BAUD keeps: a PC serial port's divisor 1.
constexpr uint32_t MAXBAUD = 115200;

// Keeps the arguments after the program's name for CMDWORD.
void SETCMDLINE(int argc, char **argv);

// The n-th word (from 1) of the command line; empty when there is none.
std::string_view CMDWORD(int n);

// A word's number, or 0 when it is none.
int32_t WORDVALUE(std::string_view word);

// BAUD from the first word, limited to 0..115200 (the serial unit's range:
// above it is 115200, below 0 is 0); PORT from the second, its low 8 bits.
void READPARAMS(uint8_t &PORT, uint32_t &BAUD);

// Reads BAUD and PORT from the command line, opens and checks the port with
// 200-byte queues (a port that cannot be used is left closed with its
// reason kept, for the run to report) and notes BAUD, 8 data bits, no
// parity, 1 stop bit for the send; the line itself is not touched.
void OPENCOMPORT(uint8_t &PORT, uint32_t &BAUD);
