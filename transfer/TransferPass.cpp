#include "transfer/TransferPass.h"

#include "transfer/FileCopy.h"
#include "transfer/FileProbes.h"

QString PassHeading(Direction direction)
{
    return direction == Direction::ToContainer ? QStringLiteral("Pliki skopiowane do kontenera:")
                                               : QStringLiteral("Pliki odtworzone z kontenera:");
}

QString SynchronisationHeading()
{
    return QStringLiteral("Pliki zsynchronizowane z kontenerem:");
}

EntryResult TransferEntry(const QString &line, const QString &workDir, Direction direction,
                          FileCopier &copier, const PathStyle &style)
{
    const EntryPaths paths = MapEntry(line, workDir, style);
    const bool toContainer = direction == Direction::ToContainer;
    const QString &from = toContainer ? paths.source : paths.container;
    const QString &to = toContainer ? paths.container : paths.source;

    if (!FileFound(from))
        return {Outcome::MissingSource, QStringLiteral("Brak pliku źródłowego: ") + from};
    if (FileFound(to) && !IsNotOlder(from, to))
        return {Outcome::OlderFile, QStringLiteral("Nie skopiowano - plik starszy!: ") + from};
    if (copier.copy(from, to))
        return {Outcome::Copied, to};
    return {Outcome::NotCopied, QStringLiteral("Nie skopiowano: ") + from};
}
