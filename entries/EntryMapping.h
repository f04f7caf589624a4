#pragma once

#include <QString>

// How paths are written: the folder separator, the character that divides a path from the
// copy's name in an entry line, and the characters after which a file name starts.
struct PathStyle {
    QChar separator;
    QChar divider;
    QString folderEnds;

    static const PathStyle Windows; // "\" separates, "/" divides, "\" or ":" ends a folder part
    static const PathStyle Posix;   // "/" separates, "\" divides, "/" ends a folder part
    static const PathStyle &Native();
};

// The two paths one entry line stands for.
struct EntryPaths {
    QString source;    // where the listed file lives
    QString container; // where its copy lives in the working folder
};

// True when the line names the copy's own name after the divider.
bool HasContainerName(const QString &line, const PathStyle &style = PathStyle::Native());

// The characters after the first divider, unchanged; empty without a divider.
QString ContainerNamePart(const QString &line, const PathStyle &style = PathStyle::Native());

// With a divider: the characters before it, less trailing characters of code 32 or below.
// Without one: the whole line, unchanged.
QString SourcePathPart(const QString &line, const PathStyle &style = PathStyle::Native());

// The characters after the last folder end; the whole text when there is none.
QString FileNamePart(const QString &path, const PathStyle &style = PathStyle::Native());

// folder + separator + name; the separator is inserted even when folder ends in one.
QString JoinPath(const QString &folder, QStringView name,
                 const PathStyle &style = PathStyle::Native());

// Maps an entry line to its source path and its container path inside workDir.
EntryPaths MapEntry(const QString &line, const QString &workDir,
                    const PathStyle &style = PathStyle::Native());

// True when the copy's name, as the line writes it, stays among the container's own names:
// no part of it is "..", and it is not "." nor ends in one, which would name a folder.
bool StaysInContainer(const QString &line, const PathStyle &style = PathStyle::Native());

// True when the last part of the line's path is "." or "..": a folder, never a file.
bool NamesFolderPart(const QString &line, const PathStyle &style = PathStyle::Native());
