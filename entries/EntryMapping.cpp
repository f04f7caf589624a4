#include "entries/EntryMapping.h"

#include <QStringList>

const PathStyle PathStyle::Windows{u'\\', u'/', QStringLiteral("\\:")};
const PathStyle PathStyle::Posix{u'/', u'\\', QStringLiteral("/")};

const PathStyle &PathStyle::Native()
{
#ifdef Q_OS_WIN
    return Windows;
#else
    return Posix;
#endif
}

namespace
{

// Where the characters after the last folder end start; 0 when there is none.
qsizetype fileNameStart(const QString &path, const PathStyle &style)
{
    qsizetype start = 0;
    for (const QChar end : style.folderEnds)
        start = qMax(start, path.lastIndexOf(end) + 1);
    return start;
}

} // namespace

bool HasContainerName(const QString &line, const PathStyle &style)
{
    return line.contains(style.divider);
}

QString ContainerNamePart(const QString &line, const PathStyle &style)
{
    const qsizetype at = line.indexOf(style.divider);
    return at < 0 ? QString() : line.mid(at + 1);
}

QString SourcePathPart(const QString &line, const PathStyle &style)
{
    qsizetype end = line.indexOf(style.divider);
    if (end < 0)
        return line; // a path alone is passed on as written, trailing blanks included
    while (end > 0 && line.at(end - 1).unicode() <= 32)
        --end;
    return line.left(end);
}

QString FileNamePart(const QString &path, const PathStyle &style)
{
    return path.mid(fileNameStart(path, style));
}

QString JoinPath(const QString &folder, QStringView name, const PathStyle &style)
{
    // In place: a name can be megabytes long.
    QString path;
    path.reserve(folder.size() + 1 + name.size());
    return path.append(folder).append(style.separator).append(name);
}

EntryPaths MapEntry(const QString &line, const QString &workDir, const PathStyle &style)
{
    EntryPaths paths;
    // The copy's name comes from the line as written, before the path part is trimmed.
    const qsizetype divider = line.indexOf(style.divider);
    paths.container = JoinPath(
        workDir, QStringView(line).mid(divider >= 0 ? divider + 1 : fileNameStart(line, style)),
        style);
    paths.source = SourcePathPart(line, style);
    return paths;
}

bool StaysInContainer(const QString &line, const PathStyle &style)
{
    const QString name =
        HasContainerName(line, style) ? ContainerNamePart(line, style) : FileNamePart(line, style);
    const QStringList parts = name.split(style.separator);
    return !parts.contains(QStringLiteral("..")) && parts.constLast() != u".";
}

bool NamesFolderPart(const QString &line, const PathStyle &style)
{
    const QString name = FileNamePart(SourcePathPart(line, style), style);
    return name == u"." || name == u"..";
}
