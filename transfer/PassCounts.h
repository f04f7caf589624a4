#pragma once

#include "transfer/EntryRules.h"

#include <QMetaType>
#include <QtGlobal>

// How many result lines of each kind a pass handed out.
struct PassCounts {
    qint64 copied = 0;
    qint64 notCopied = 0;
    qint64 missing = 0;
    qint64 older = 0;

    void add(Outcome outcome)
    {
        switch (outcome) {
        case Outcome::Copied:
            ++copied;
            break;
        case Outcome::NotCopied:
            ++notCopied;
            break;
        case Outcome::MissingSource:
            ++missing;
            break;
        case Outcome::OlderFile:
            ++older;
            break;
        case Outcome::Pending:
            break;
        }
    }

    // A file that was there to be copied did not get where it was to go: its copy failed,
    // or a newer file stood in its way. A missing source had nothing to copy.
    bool anyFailed() const { return notCopied > 0 || older > 0; }
};

Q_DECLARE_METATYPE(PassCounts)
