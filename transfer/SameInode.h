#pragma once

#include <sys/stat.h>

// One file, whatever names lead to it.
inline bool SameInode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
