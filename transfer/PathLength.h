#pragma once

#include <QString>

// True when the system cannot name path: its bytes, with the closing NUL, do not fit in
// PATH_MAX, or one of its parts is longer than NAME_MAX. Any look at it would fail with
// ENAMETOOLONG, so it can be answered without one. A last part holding "*" or "?" is a
// pattern matched against the folder's names, so then only the folder must be nameable.
bool IsNameTooLong(const QString &path);
