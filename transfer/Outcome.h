#pragma once

#include <QtGlobal>

// What a pass did with one entry. One byte: a panel keeps one for each of up to a million lines.
enum class Outcome : quint8 {
    MissingSource, // nothing exists at the from-path
    OlderFile,     // the to-file exists and is newer than the from-file
    Copied,
    NotCopied, // the copy itself failed
    Pending,   // no result yet: the entry's work is to come or under way
};
