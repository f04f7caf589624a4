#pragma once

#include "entries/EntryMapping.h"
#include "transfer/Direction.h"
#include "transfer/Outcome.h"
#include "transfer/PathLook.h"

#include <QString>

#include <optional>

struct EntryResult {
    Outcome outcome = Outcome::Pending;
    QString path; // the to-path of a copy, the from-path otherwise
};

// The result of each outcome, with the path it names.
EntryResult CopiedResult(const QString &to);
EntryResult NotCopiedResult(const QString &from);
EntryResult MissingResult(const QString &from);
EntryResult OlderResult(const QString &from);

// The rules of one entry, in the order a pass applies them, and the copy of one entry at a time
// alike. The line's text decides first which of the two paths may be looked at at all, and
// whether the copy itself is refused. Then the from-path is looked at: nothing there is the
// missing-source line. Then the age rule, with a to-path that may be looked at. Only then does a
// refusal answer, so that it stands for the copy alone and never hides what the checks say.
struct EntryChecks {
    bool lookAtFrom = false;            // whether anything is at the from-path, and its time
    bool lookAtTo = false;              // the to-path, for the age rule
    std::optional<EntryResult> refusal; // the copy is not made, whatever the looks find

    // Refuses the copy; the first reason stays.
    void refuse(const EntryResult &result)
    {
        if (!refusal)
            refusal = result;
    }
};

// What the entry's text alone decides; a from-path that may not be looked at is refused.
EntryChecks TextChecks(const QString &line, const EntryPaths &paths, Direction direction,
                       const PathStyle &style);

// The missing source and then the age rule, from one look at each path; toLook is null when
// the to-path may not be looked at. Nothing when neither keeps the entry from being copied.
std::optional<EntryResult> AgeRefusal(const QString &from, const PathLook &fromLook,
                                      const QString &to, const PathLook *toLook);
