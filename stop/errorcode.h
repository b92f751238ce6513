// The error stop's numbering for system errors.
#pragma once

// The error stop's number for a system error: 2 no such file, 3 path not
// found, 4 too many open files, 5 access denied, 100 anything else.
int ERRORCODE(int err);
