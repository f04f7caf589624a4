#pragma once

#include "entries/EntryMapping.h"
#include "transfer/PathLook.h"

#include <QString>

#include <optional>

// What a pass did with one entry.
enum class Outcome {
    MissingSource, // nothing exists at the from-path
    OlderFile,     // the to-file exists and is newer than the from-file
    Copied,
    NotCopied, // the copy itself failed
};

struct EntryResult {
    Outcome outcome;
    QString text; // the result line, without its number
};

// The result lines of each outcome.
EntryResult CopiedResult(const QString &to);
EntryResult NotCopiedResult(const QString &from);
EntryResult MissingResult(const QString &from);
EntryResult OlderResult(const QString &from);

// The rules of one entry that need no other entry, in the order a pass applies them; each
// gives the entry's result when it is not to be copied, nothing when it may be.
// A from- or to-path too long for the system to name.
std::optional<EntryResult> NameRefusal(const QString &from, const QString &to);
// What the list line's text alone refuses.
std::optional<EntryResult> LineRefusal(const QString &line, const QString &from,
                                       const PathStyle &style);
// The age rule and the missing source, from one look at each path.
std::optional<EntryResult> AgeRefusal(const QString &from, const PathLook &fromLook,
                                      const QString &to, const PathLook &toLook);
