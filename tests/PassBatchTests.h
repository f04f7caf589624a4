#pragma once

// What the tests of a whole batch share: trees with a listed place "dane" and a container
// "zapas", passes over them, and the changes a test makes to the calls they make.

#include "BatchResults.h"
#include "TestFiles.h"
#include "entries/EntryList.h"
#include "transfer/FileOperations.h"
#include "transfer/FolderProbe.h"
#include "transfer/PassBatch.h"

#include <QTemporaryDir>

// The list's path; the trees hold no list unless a test lays one.
inline QString listOf(const QString &root)
{
    return root + QStringLiteral("/zapas/Brovena.ini");
}

inline QString withRoot(QString line, const QString &root)
{
    return line.replace(QStringLiteral("{root}"), root);
}

// The calls that this test's passes and copiers make: the system's own, unless a test
// changes some for its own scope.
inline FileOperations &operations()
{
    static FileOperations current = FileOperations::System();
    return current;
}

inline QList<EntryResult> runPass(Direction direction, const QString &root,
                                  const QStringList &lines)
{
    PassBatch batch(direction, root + QStringLiteral("/zapas"), listOf(root), PathStyle::Native(),
                    operations());
    for (const QString &line : lines)
        batch.add(withRoot(line, root));
    return TakeResults(batch);
}

// Staged copies under hidden names for as long as the object lives.
class HiddenNames
{
public:
    explicit HiddenNames(bool on) : m_saved(operations().openAnonymous)
    {
        if (on)
            operations().openAnonymous = refuseAnonymous;
    }
    ~HiddenNames() { operations().openAnonymous = m_saved; }
    HiddenNames(const HiddenNames &) = delete;
    HiddenNames &operator=(const HiddenNames &) = delete;

private:
    decltype(FileOperations::openAnonymous) m_saved;
};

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

inline QList<EntryResult> runFoldingPass(Direction direction, const QString &root,
                                         const QStringList &lines, const QStringList &folding)
{
    PassBatch batch(direction, root + QStringLiteral("/zapas"), listOf(root), PathStyle::Native(),
                    operations());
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

// A source saved anew the way a plain editor saves it, while it is copied: cut to nothing
// before the first reading, then written before the second, which, as the save's write
// landing just after it read the empty file, finds nothing more to read.
inline QByteArray savedAnewPath;
inline int savedAnewReadings = 0;
const QByteArray SavedAnew("nowa tresc\n");
inline void saveAnew(int fd)
{
    struct stat read, saved;
    if (::fstat(fd, &read) != 0 || ::stat(savedAnewPath.constData(), &saved) != 0 ||
        read.st_ino != saved.st_ino || read.st_dev != saved.st_dev)
        return;
    ++savedAnewReadings;
    if (savedAnewReadings > 2)
        return;
    const int save = ::open(savedAnewPath.constData(),
                            O_WRONLY | O_CLOEXEC | (savedAnewReadings == 1 ? O_TRUNC : 0));
    QVERIFY(save >= 0);
    if (savedAnewReadings == 2) {
        QCOMPARE(::write(save, SavedAnew.constData(), size_t(SavedAnew.size())),
                 ssize_t(SavedAnew.size()));
        QCOMPARE(::lseek(fd, 0, SEEK_END), off_t(SavedAnew.size()));
    }
    ::close(save);
}

// The seam saves the file at path (relative to the tree) anew for as long as it lives.
class SavingAnew
{
public:
    SavingAnew(const QString &root, const QString &path) : m_saved(operations().sourceOpened)
    {
        if (path.isEmpty())
            return;
        savedAnewPath = QFile::encodeName(root + u'/' + path);
        savedAnewReadings = 0;
        operations().sourceOpened = saveAnew;
    }
    ~SavingAnew() { operations().sourceOpened = m_saved; }
    SavingAnew(const SavingAnew &) = delete;
    SavingAnew &operator=(const SavingAnew &) = delete;

private:
    decltype(FileOperations::sourceOpened) m_saved;
};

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
    const SavingAnew saving(root, savedAnew);
    const auto before = snapshot(root);
    QCOMPARE(resultTexts(runFoldingPass(direction, root, lines, folding), root)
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
    QCOMPARE(resultTexts(runFoldingPass(direction, root, lines, folding), root)
                 .replaceInStrings(QChar(u'\0'), QStringLiteral("{nul}")),
             results);
    QCOMPARE(snapshot(root), first);
}
