// A small file replaced as one step, so that a crash, a kill or a full
// disk leaves it whole: the old one or the new one, never a part.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

// Writes the bytes to a new hidden file beside path (".NAME.XXXXXX", in
// the same directory), gives it the mode, flushes it to the disk, renames
// it over path and flushes the directory. 0, or the errno of the step that
// failed; then path is as it was and the new file is gone.
int replace_file(const std::string &path, std::string_view bytes, mode_t mode);

// Removes the new files a replace of path killed in the middle of its write
// left beside it; for a caller that holds the lock no other writer of path
// works without.
void remove_replace_leftovers(const std::string &path);

// Takes the write lock (an open file description lock on the whole file)
// on fd, trying every 10 ms while waited_ms (counted up across calls, so
// that retries share one budget) is below limit_ms, calling between (if
// any) at each step. True, or false with the last errno: EAGAIN, EACCES or
// EINTR when the wait ran out, another when the lock cannot be had.
bool wait_write_lock(int fd, int limit_ms, int &waited_ms, void (*between)());
