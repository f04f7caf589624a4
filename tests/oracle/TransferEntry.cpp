#include "oracle/TransferEntry.h"

#include "oracle/FileCopier.h"
#include "transfer/PathLook.h"

EntryResult TransferEntry(const QString &line, const QString &workDir, Direction direction,
                          FileCopier &copier, const PathStyle &style)
{
    const EntryPaths paths = MapEntry(line, workDir, style);
    const bool toContainer = direction == Direction::ToContainer;
    const QString &from = toContainer ? paths.source : paths.container;
    const QString &to = toContainer ? paths.container : paths.source;

    if (std::optional<EntryResult> refused = NameRefusal(from, to))
        return *refused;
    if (std::optional<EntryResult> refused = LineRefusal(line, from, style))
        return *refused;
    if (std::optional<EntryResult> refused = AgeRefusal(from, LookAt(from), to, LookAt(to)))
        return *refused;
    return copier.copy(from, to, direction) ? CopiedResult(to) : NotCopiedResult(from);
}
