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
    for (qsizetype i = path.size(); i > 0; --i) {
        if (style.folderEnds.contains(path.at(i - 1)))
            return path.mid(i);
    }
    return path;
}

QString JoinPath(const QString &folder, const QString &name, const PathStyle &style)
{
    return folder + style.separator + name;
}

EntryPaths MapEntry(const QString &line, const QString &workDir, const PathStyle &style)
{
    EntryPaths paths;
    // The copy's name comes from the line as written, before the path part is trimmed.
    paths.container = JoinPath(workDir,
                               HasContainerName(line, style) ? ContainerNamePart(line, style)
                                                             : FileNamePart(line, style),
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
