#pragma once

#include "transfer/PathLook.h"

#include <QByteArray>

#include <sys/stat.h>

// Follows a chain of symbolic links at the last component, so that the file a link points
// to is the one replaced and the link itself stays. Leaves the final path in path and its
// lstat in st (exists false when nothing is there yet). False when the chain cannot be
// followed.
// seen, when given, is the path's lstat as the caller has just taken it.
bool FollowTargetLinks(QByteArray &path, struct stat &st, bool &exists,
                       const PathLook *seen = nullptr);
