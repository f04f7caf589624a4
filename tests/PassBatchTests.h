#pragma once

// What the tests of a whole batch share: trees with a listed place "dane" and a container
// "zapas", and passes over them.

#include "BatchResults.h"
#include "TestFiles.h"
#include "entries/EntryList.h"
#include "fakes/SavingAnew.h"
#include "transfer/FileOperations.h"
#include "transfer/FolderProbe.h"
#include "transfer/PassBatch.h"

#include <QTemporaryDir>

#include <memory>
#include <utility>

// The list's path; the trees hold no list unless a test lays one.
inline QString listOf(const QString &root)
{
    return root + QStringLiteral("/zapas/Brovena.ini");
}

inline QString withRoot(QString line, const QString &root)
{
    return line.replace(QStringLiteral("{root}"), root);
}

// operations: the calls its copies make.
inline QList<EntryResult>
runPass(Direction direction, const QString &root, const QStringList &lines,
        std::shared_ptr<const FileOperations> operations = FileOperations::System())
{
    PassBatch batch(direction, root + QStringLiteral("/zapas"), listOf(root), PathStyle::Native(),
                    std::move(operations));
    for (const QString &line : lines)
        batch.add(withRoot(line, root));
    return TakeResults(batch);
}

// The folders (relative to the tree) that a pass's probe finds folding case, as exFAT or a
// folder with chattr +F would; every other folder keeps case apart.
inline FolderProbe::Learn foldingIn(const QString &root, const QStringList &folders)
{
    QStringList real;
    for (const QString &folder : folders)
        real << QFileInfo(root + u'/' + folder).canonicalFilePath();
    return [real](const QByteArray &folder, bool, const QByteArray &) {
        return FolderTraits{real.contains(QFile::decodeName(folder)), true};
    };
}

// {root} is the tree, {nul} a NUL, {x81} what the list makes of the byte 0x81, which
// Windows-1250 leaves undefined, {zazolc} "zażółć" as that code page writes it.
inline QString lineOf(QString line, const QString &root)
{
    return withRoot(line, root)
        .replace(QStringLiteral("{nul}"), QChar(u'\0'))
        .replace(QStringLiteral("{x81}"), ParseEntryList(QByteArray("\x81")).constFirst())
        .replace(QStringLiteral("{zazolc}"),
                 ParseEntryList(QByteArray("za\xBF\xF3\xB3\xE6")).constFirst());
}

inline QList<EntryResult>
runFoldingPass(Direction direction, const QString &root, const QStringList &lines,
               const QStringList &folding,
               std::shared_ptr<const FileOperations> operations = FileOperations::System())
{
    PassBatch batch(direction, root + QStringLiteral("/zapas"), listOf(root), PathStyle::Native(),
                    std::move(operations));
    batch.setFolderProbe(foldingIn(root, folding));
    for (const QString &line : lines)
        batch.add(lineOf(line, root));
    return TakeResults(batch);
}

// The age for lay of a file last written at utcSeconds.
inline QString at(qint64 utcSeconds)
{
    return QString::number(BaseTime.toSecsSinceEpoch() - utcSeconds);
}

// Runs the pass twice over a fresh tree: the results, the files named in contents, and
// everything else left exactly as it was, and the second pass judges alike.
// savedAnew: a file, relative to the tree, that is saved anew while it is copied.
inline void checkPass(Direction direction, const QStringList &files, const QStringList &lines,
                      const QStringList &folding, const QStringList &results,
                      const QStringList &contents, const QString &savedAnew = QString())
{
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const QString &item : files)
        lay(root, withRoot(item, root));
    const std::shared_ptr<const FileOperations> operations =
        savedAnew.isEmpty() ? FileOperations::System()
                            : std::make_shared<SavingAnew>(root + u'/' + savedAnew);
    const auto before = snapshot(root);
    QCOMPARE(resultTexts(runFoldingPass(direction, root, lines, folding, operations), root)
                 .replaceInStrings(QChar(u'\0'), QStringLiteral("{nul}")),
             results);
    compareContents(root, contents);
    auto after = snapshot(root);
    auto unchanged = before;
    for (const QString &changed : contents) {
        after.remove(u'/' + changed.section(u'=', 0, 0));
        unchanged.remove(u'/' + changed.section(u'=', 0, 0));
    }
    QCOMPARE(after, unchanged);
    QCOMPARE(hiddenFiles(root), QStringList());

    const auto first = snapshot(root);
    QCOMPARE(resultTexts(runFoldingPass(direction, root, lines, folding, operations), root)
                 .replaceInStrings(QChar(u'\0'), QStringLiteral("{nul}")),
             results);
    QCOMPARE(snapshot(root), first);
}
