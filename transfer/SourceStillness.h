#pragma once

#include <sys/stat.h>

// True when a source looked at now is being cut short: smaller than when it was opened, with
// the times it had then. The kernel shortens the file first and sets its times only once the
// blocks are freed, which for a large file takes a good part of a second; meanwhile the file
// looks empty and still.
bool BeingCut(const struct stat &now, const struct stat &opened);

// Leaves a source that has just changed alone until it has been still for a moment, so that
// a program saving it (cut to nothing, then written anew) has finished before the next
// attempt; but not for more than a second.
void WaitForStillness(int fd, const struct stat &opened);
