// The tagline search: a box over the picker asks for a piece of text and
// options, then the store is scanned from tagline 1, stopping at each match
// to send it, go on, or quit.
//
// Matching is a plain substring test on the stored, blank-filled 60-character
// form. Whole words (W) put a blank on each side of the text, so a word at a
// tagline's very start never matches, while one at its end matches through
// the trailing blanks. Without C the case of a to z is ignored.
#include "findtag.h"

#include <string>
#include <string_view>

#include "cp437.h"
#include "crt.h"
#include "scrnstk.h"

namespace {

// The search box: four lines of 59 characters from column 11 of rows 8 to 11.
// Spelt as they look; converted at use, so nothing depends on the order in
// which the program's constants are set up.
// clang-format off
constexpr const char *BOX_LINES[4] = {
    "╒═════════════════════════════════════════════════════════╕",
    "│   Enter string to Search for:                           │",
    "│                                                         │",
    "╘═════════════════════════════════════════════════════════╛",
};
// clang-format on
// Over row 9 at a match; it leaves the box's right border standing.
constexpr const char *MATCH_ASK = "│    {Ret} Send tag, {spc} next, q to quit               ";
// Over row 10 when the scan ran past the last tagline.
constexpr const char *NOT_FOUND = "│           Search String not found                       │";

// Writes a text, given as UTF-8, with a line end from (x, y).
void writeln_at(int x, int y, std::string_view utf8) {
    GOTOXY(x, y);
    WRITE(TOCP437(utf8));
    WRITELN();
}

// Asks what to do with match X; true when the scan goes on past it. Enter
// writes X to CHOICE; Q moves X past the last tagline.
bool ask_match(int16_t &X, int16_t NUMSIGS, int16_t &CHOICE) {
    GOTOXY(11, 9);
    WRITE(TOCP437(MATCH_ASK));
    // Read whole, so that an extended key's scan code is never left behind
    // to act as the picker's next command.
    const int key = READWHOLEKEY();
    const char C = key & KEY_EXT ? 0 : UPCASE(static_cast<char>(key));
    if (C == CODE_ENTER)
        CHOICE = X;
    else if (C == ' ')
        return true;
    else if (C == 'Q')
        X = static_cast<int16_t>(NUMSIGS + 1);
    // Any other key, an extended key too, ends the scan.
    return false;
}

// Scans the store from tagline 1 for SEARCHSTR; true when a match was kept.
bool scan(const SIGARRAY &SIGS, int16_t NUMSIGS, std::string SEARCHSTR, bool CASESIGNF,
          int16_t &CHOICE) {
    bool FOUND = false;
    if (!CASESIGNF)
        SEARCHSTR = upper_cased(SEARCHSTR);
    for (int16_t X = 1; X <= NUMSIGS && !FOUND; ++X) {
        std::string TEMPSTR(SIGS[X].str());
        if (!CASESIGNF)
            TEMPSTR = upper_cased(TEMPSTR);
        // The taglines flash past in the input line while the scan runs,
        // as glyphs: a control byte in one must not move the box.
        GOTOXY(12, 10);
        WRITEGLYPHS(SIGS[X].str().substr(0, 55));
        FOUND = TEMPSTR.find(SEARCHSTR) != std::string::npos;
        if (FOUND && ask_match(X, NUMSIGS, CHOICE))
            FOUND = false;
    }
    return FOUND;
}

}  // namespace

void FINDTAG(SIGARRAY &SIGS, int16_t NUMSIGS, int16_t &NUM) {
    PUSHSCREEN();
    for (int k = 0; k < 4; ++k)
        writeln_at(11, 8 + k, BOX_LINES[k]);
    GOTOXY(12, 10);
    std::string SEARCHSTR = READLN();
    GOTOXY(45, 9);
    if (SEARCHSTR.empty()) {
        POPSCREEN();
        return;
    }
    WRITE("Enter options (W/C)");
    WRITELN();
    GOTOXY(65, 9);
    const std::string OPTIONSTR = READLN();
    const bool WORDSONLY = OPTIONSTR.find_first_of("wW") != std::string::npos;
    const bool CASESIGNF = OPTIONSTR.find_first_of("cC") != std::string::npos;
    if (WORDSONLY)
        SEARCHSTR = " " + SEARCHSTR + " ";  // at most 128: READLN stops at 126
    if (!scan(SIGS, NUMSIGS, SEARCHSTR, CASESIGNF, NUM)) {
        writeln_at(11, 10, NOT_FOUND);
        SOUND(100);
        DELAY(300);
        NOSOUND();
    }
    DELAY(1500);
    POPSCREEN();
}
