/*
 * Maps a line to its two paths, applies the text rules and the age rule, and copies only when
 * neither refuses.
 */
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

    const EntryChecks checks = TextChecks(line, paths, direction, style);
    // When lookAtFrom is false, refusal must hold a value, as it is dereferenced unchecked.
    if (!checks.lookAtFrom)
        return *checks.refusal;
    const PathLook toLook = checks.lookAtTo ? LookAt(to) : PathLook();
    if (std::optional<EntryResult> refused =
            AgeRefusal(from, LookAt(from), to, checks.lookAtTo ? &toLook : nullptr))
        return *refused;
    // A text refusal that still let the paths be looked at gives way to an age refusal.
    if (checks.refusal)
        return *checks.refusal;
    return copier.copy(from, to, direction) ? CopiedResult(to) : NotCopiedResult(from);
}
