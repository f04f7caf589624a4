#pragma once

#include "transfer/EntryRules.h"

#include <QString>

// An entry of a pass as the pass hands it out: its number in the list, counted from 1, its
// line as shown, and its result (empty while its work has only begun).
struct PassEntry {
    qint32 lineNo = 0;
    QString line;
    EntryResult result;
};
