#pragma once

#include "entries/EntryMapping.h"
#include "transfer/Direction.h"
#include "transfer/EntryRules.h"

class FileCopier;

// Copies one entry in the given direction when the rules of one entry allow it, and tells how
// it went: the pass's rule, one entry and one copy at a time, which a whole pass must agree
// with wherever no other entry is involved.
EntryResult TransferEntry(const QString &line, const QString &workDir, Direction direction,
                          FileCopier &copier, const PathStyle &style = PathStyle::Native());
