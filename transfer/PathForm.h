#pragma once

#include <QByteArrayView>
#include <QStringView>

// What a path of the list stands for, as the last part decides: "*" or "?" there make it a
// search of its folder (only the last part is a pattern; the folders before it are taken as
// written), and an empty path or one ending in the separator names no file at all.
enum class PathForm {
    Name,    // one file, as written
    Pattern, // the first entry of its folder that the last part matches
    Nothing, // no file can have this name
};

PathForm FormOfPath(QStringView path);
// The same for a path already encoded for the system.
PathForm FormOfPath(QByteArrayView path);
