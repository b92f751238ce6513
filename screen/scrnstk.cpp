// The screen stack: whole screens saved on the heap, restored last first.
#include "scrnstk.h"

#include <cstring>
#include <new>

#include "crt.h"
#include "halt.h"

SCRN_PTR VIRTUALSCREEN[10] = {};
int16_t SCRN_DEEP = 0;
SCRN_LOC *const PHYSICALSCREEN = VIDEOBUF;

// Start-up: an empty stack.
void VIDSEG() { SCRN_DEEP = 0; }

// Copies the cells and the cursor into a new record on top of the stack.
void PUSHSCREEN() {
    if (SCRN_DEEP > 8)
        STOPWITH(1, "Error in SCREEN.  Calling program allocated too many screens.\r\n");
    SCRN_PTR rec = new (std::nothrow) SCRN_REC;
    if (rec == nullptr)
        RUNERROR(203);
    std::memcpy(rec->POS, PHYSICALSCREEN, sizeof rec->POS);
    rec->CURX = static_cast<int16_t>(WHEREX());
    rec->CURY = static_cast<int16_t>(WHEREY());
    VIRTUALSCREEN[SCRN_DEEP] = rec;
    ++SCRN_DEEP;
}

// Puts the newest record's cells and cursor back and frees it.
void POPSCREEN() {
    if (SCRN_DEEP < 1)
        STOPWITH(1,
                 "Error in SCREEN.  Calling program attempted to deallocate too many screens\r\n");
    --SCRN_DEEP;
    SCRN_PTR rec = VIRTUALSCREEN[SCRN_DEEP];
    VIRTUALSCREEN[SCRN_DEEP] = nullptr;
    std::memcpy(PHYSICALSCREEN, rec->POS, sizeof rec->POS);
    CRT_TOUCH();
    GOTOXY(rec->CURX, rec->CURY);
    delete rec;
}
