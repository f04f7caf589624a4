#pragma once

#include <sys/stat.h>

// Two times to the nanosecond.
inline bool SameTime(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Size, modification and change time: what shows that a file was written to between two
// looks at it.
inline bool SameLook(const struct stat &a, const struct stat &b)
{
    return a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
           SameTime(a.st_ctim, b.st_ctim);
}
