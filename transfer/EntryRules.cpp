#include "transfer/EntryRules.h"

#include "entries/EntryList.h"
#include "transfer/FileProbes.h"
#include "transfer/PathForm.h"
#include "transfer/PathLength.h"

namespace
{

// True when FileFound decides by an lstat of the path as written.
bool isPlain(const QString &path)
{
    return FormOfPath(path) == PathForm::Name && !path.contains(QChar(u'\0'));
}

bool found(const QString &path, const PathLook &look)
{
    return isPlain(path) ? look.exists : FileFound(path);
}

// The time the age rule compares: a link counts with its target's time, a dangling one with its
// own.
std::optional<std::int64_t> timeOf(const QString &path, const PathLook &look)
{
    if (!isPlain(path))
        return LastWriteTime(path);
    if (!look.exists)
        return std::nullopt;
    const struct stat *st = look.followed();
    return (st ? st : &look.st)->st_mtim.tv_sec;
}

} // namespace

EntryResult CopiedResult(const QString &to)
{
    return {Outcome::Copied, to};
}

EntryResult NotCopiedResult(const QString &from)
{
    return {Outcome::NotCopied, from};
}

EntryResult MissingResult(const QString &from)
{
    return {Outcome::MissingSource, from};
}

EntryResult OlderResult(const QString &from)
{
    return {Outcome::OlderFile, from};
}

std::optional<EntryResult> AgeRefusal(const QString &from, const PathLook &fromLook,
                                      const QString &to, const PathLook *toLook)
{
    if (!found(from, fromLook))
        return MissingResult(from);
    if (toLook && found(to, *toLook)) {
        const std::optional<std::int64_t> fromTime = timeOf(from, fromLook);
        const std::optional<std::int64_t> toTime = timeOf(to, *toLook);
        // Gone by now, the from-file counts as older than anything.
        if (toTime && (!fromTime || !IsTimeNotOlder(*fromTime, *toTime, CurrentUtcOffset())))
            return OlderResult(from);
    }
    return std::nullopt;
}

// A path that the system cannot name is answered without a look at it, which would fail anyway
// after encoding what may be megabytes of text: a from-path so is missing, a to-path so takes no
// copy. Its line names no more of it than a panel could show (twice as many units as code points
// shown), not another copy of megabytes. A NUL would cut the path where the system reads it, so
// that another file would be looked at; a byte no code page defines names no file; a copy name
// with a ".." part may lead anywhere, and a "." or ".." as the copy's name or the listed path's
// last part names a folder, whose time the age rule would compare.
EntryChecks TextChecks(const QString &line, const EntryPaths &paths, Direction direction,
                       const PathStyle &style)
{
    const bool toContainer = direction == Direction::ToContainer;
    const QString &from = toContainer ? paths.source : paths.container;
    const QString &to = toContainer ? paths.container : paths.source;
    constexpr qsizetype Named = 2 * 4096;
    const QString named = from.size() <= Named ? from : from.first(Named);
    constexpr QChar Nul(u'\0');
    const bool copyStays = StaysInContainer(line, style);

    EntryChecks checks;
    if (IsNameTooLong(from)) {
        checks.refusal = MissingResult(named);
        return checks;
    }
    if (from.contains(Nul) || (!toContainer && !copyStays)) {
        checks.refusal = NotCopiedResult(from);
        return checks;
    }
    if (NamesNothing(from)) {
        checks.refusal = MissingResult(ShownEntry(from));
        return checks;
    }
    checks.lookAtFrom = true;
    const bool folder = NamesFolderPart(line, style);
    checks.lookAtTo = !IsNameTooLong(to) && !to.contains(Nul) && !NamesNothing(to) &&
                      (!toContainer || copyStays) && !folder;
    if (IsNameTooLong(to))
        checks.refuse(NotCopiedResult(named));
    // A copy named with a wildcard is never made, whatever the pattern would find.
    if (line.contains(Nul) || NamesNothing(to) || !copyStays || folder ||
        FormOfPath(to) == PathForm::Pattern)
        checks.refuse(NotCopiedResult(from));
    return checks;
}
