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

// The stamp DosStamp gives: a link counts with its target's time, a dangling one with its own.
DosStampValue stampOf(const QString &path, const PathLook &look, int offset)
{
    if (!isPlain(path))
        return DosStamp(path, offset);
    if (!look.exists)
        return 0;
    const struct stat *st = look.followed();
    return PackDosStamp((st ? st : &look.st)->st_mtim.tv_sec, offset);
}

} // namespace

EntryResult CopiedResult(const QString &to)
{
    return {Outcome::Copied, to};
}

EntryResult NotCopiedResult(const QString &from)
{
    return {Outcome::NotCopied, QStringLiteral("Nie skopiowano: ") + from};
}

EntryResult MissingResult(const QString &from)
{
    return {Outcome::MissingSource, QStringLiteral("Brak pliku źródłowego: ") + from};
}

EntryResult OlderResult(const QString &from)
{
    return {Outcome::OlderFile, QStringLiteral("Nie skopiowano - plik starszy!: ") + from};
}

// The rule's answer when the entry is not to be copied at all, from what one look at each
// path saw.
std::optional<EntryResult> AgeRefusal(const QString &from, const PathLook &fromLook,
                                      const QString &to, const PathLook &toLook)
{
    if (!found(from, fromLook))
        return MissingResult(from);
    // A copy named with a wildcard is never made, whatever the pattern would find.
    if (FormOfPath(to) == PathForm::Pattern)
        return NotCopiedResult(from);
    if (found(to, toLook)) {
        // One offset for both, so that a daylight-saving change cannot reorder the two.
        const int offset = CurrentUtcOffset();
        if (stampOf(from, fromLook, offset) < stampOf(to, toLook, offset))
            return OlderResult(from);
    }
    return std::nullopt;
}

// A path that the system cannot name is answered without a look at it, which would fail anyway
// after encoding what may be megabytes of text; before the rules of the whole list, since such
// an entry never makes a copy to share. Its line names no more of it than a panel could show
// (twice as many units as code points shown), not another copy of megabytes.
std::optional<EntryResult> NameRefusal(const QString &from, const QString &to)
{
    constexpr qsizetype Named = 2 * 4096;
    const QString named = from.size() <= Named ? from : from.first(Named);
    if (IsNameTooLong(from))
        return MissingResult(named);
    if (IsNameTooLong(to))
        return NotCopiedResult(named);
    return std::nullopt;
}

// The refusals that the line's text decides, before anything is looked at: a NUL would cut
// the path where the system reads it, a byte no code page defines names no file, and a
// "." or ".." names a folder, or a place outside the container.
std::optional<EntryResult> LineRefusal(const QString &line, const QString &from,
                                       const PathStyle &style)
{
    if (line.contains(QChar(u'\0')))
        return NotCopiedResult(from);
    if (NamesNothing(line))
        return MissingResult(ShownEntry(from));
    if (!StaysInContainer(line, style) || NamesFolderPart(line, style))
        return NotCopiedResult(from);
    return std::nullopt;
}
