#include "BatchResults.h"
#include "ExfatDisk.h"

#include "entries/EntryList.h"
#include "oracle/FileCopier.h"
#include "oracle/TransferEntry.h"
#include "transfer/FolderProbe.h"
#include "transfer/HiddenNames.h"
#include "transfer/PassBatch.h"
#include "transfer/PathLength.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// A whole pass through PassBatch, against the same entries run one at a time through
// TransferEntry: the batch must give the same results and leave the same files, however the
// entries depend on each other. Every tree has a listed place "dane" and a container "zapas".
class TestPassBatch : public QObject
{
    Q_OBJECT

private slots:
    void sameAsOneAtATime_data();
    void sameAsOneAtATime();
    void nothingChangesUntilResultsAreTaken_data();
    void nothingChangesUntilResultsAreTaken();
    void droppedBatchLeavesTargets();
    void resultsShareTheirListLines_data();
    void resultsShareTheirListLines();
    void finishedResultsComeInOrder();
    void failedCopiesKeepOldCopies();
    void fullDiskFreedByEarlierCopies();
    void descriptorsForManyFolders();
    void sameCopyNameTwice_data();
    void sameCopyNameTwice();
    void entryOntoTheList_data();
    void entryOntoTheList();
    void theListMayBeBackedUp();
    void copiesStayInTheContainer_data();
    void copiesStayInTheContainer();
    void oneFileOneCopy_data();
    void oneFileOneCopy();
    void linesRefusedByTheirText_data();
    void linesRefusedByTheirText();
    void everyCheckSpeaksBeforeARefusal_data();
    void everyCheckSpeaksBeforeARefusal();
    void exfatContainer();
    void exfatBatchOneSync_data();
    void exfatBatchOneSync();
    void nothingOutsideIsOpened_data();
    void nothingOutsideIsOpened();
    void targetChangedBeforeCommit_data();
    void targetChangedBeforeCommit();
    void stagedCopiesGoInBeforeALargeFile();
    void longCopyToldBeforeItBegins_data();
    void longCopyToldBeforeItBegins();
    void failedFolderFlush();
    void failedFileSystemSync_data();
    void failedFileSystemSync();
    void directionReachesCopies_data();
    void directionReachesCopies();
    void pathsTheSystemCannotName_data();
    void pathsTheSystemCannotName();
    void secondSynchronisationChangesNothing_data();
    void secondSynchronisationChangesNothing();
    void leftoversOfEveryTargetGo_data();
    void leftoversOfEveryTargetGo();
    void restoreFromFolderKeepingNoModes_data();
    void restoreFromFolderKeepingNoModes();
    void stickAsDesktopsMountIt();
};

namespace
{

const QDateTime BaseTime = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0), Qt::UTC);

// Sets the times of what is at path (a link itself, not what it leads to). Both of them: the
// exFAT FUSE driver ignores a modification time that comes without the access time.
void stamp(const QString &path, const QDateTime &time)
{
    const timespec times[2] = {{time.toSecsSinceEpoch(), 0}, {time.toSecsSinceEpoch(), 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW),
             0);
}

// A file "path=content@age" (age in seconds before the base time), a folder "path/", a
// link "path->target" or a second name of a file, "path=>target" (the target relative to the
// folder, as for a link), all relative to the tree. A link bears the base time, so that one
// leading nowhere counts with that time, not with the moment it was laid.
void lay(const QString &root, const QString &item)
{
    if (item.contains(QStringLiteral("->"))) {
        const QString path = root + u'/' + item.section(QStringLiteral("->"), 0, 0);
        const QString target = item.section(QStringLiteral("->"), 1);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QCOMPARE(
            ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
            0);
        stamp(path, BaseTime);
        return;
    }
    if (item.contains(QStringLiteral("=>"))) {
        const QString path = root + u'/' + item.section(QStringLiteral("=>"), 0, 0);
        const QString target =
            QFileInfo(path).path() + u'/' + item.section(QStringLiteral("=>"), 1);
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
                 0);
        return;
    }
    if (item.endsWith(u'/')) {
        QVERIFY(QDir().mkpath(root + u'/' + item));
        return;
    }
    const QString path = root + u'/' + item.section(u'=', 0, 0);
    const QString rest = item.section(u'=', 1);
    const qint64 age = rest.section(u'@', 1).toLongLong();
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(rest.section(u'@', 0, 0).toUtf8());
    file.close();
    // Once closed, so that nothing written later stamps it with the current time.
    stamp(path, BaseTime.addSecs(-age));
}

// Everything in the tree, hidden files included, as text that shows any difference.
QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString what;
        if (info.isSymLink()) {
            what = QStringLiteral("link to ") + info.symLinkTarget().remove(root);
        } else if (info.isDir()) {
            what = QStringLiteral("folder");
        } else {
            QFile file(path);
            const QByteArray content =
                file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
            what = QStringLiteral("%1 at %2, mode %3")
                       .arg(QString::fromUtf8(content))
                       .arg(info.lastModified().toSecsSinceEpoch())
                       .arg(int(info.permissions()));
        }
        entries.insert(path.mid(root.size()), what);
    }
    return entries;
}

QStringList resultTexts(const QList<EntryResult> &results, const QString &root)
{
    QStringList texts;
    for (const EntryResult &result : results)
        texts << OutcomeName(result.outcome) + u' ' + QString(result.path).remove(root);
    return texts;
}

// The list's path; the trees hold no list unless a test lays one.
QString listOf(const QString &root)
{
    return root + QStringLiteral("/zapas/Brovena.ini");
}

QString withRoot(QString line, const QString &root)
{
    return line.replace(QStringLiteral("{root}"), root);
}

// Files named "path=content" must hold that content; "path=<none>" must not exist.
void compareContents(const QString &root, const QStringList &contents)
{
    for (const QString &expected : contents) {
        const QString path = root + u'/' + expected.section(u'=', 0, 0);
        const QString content = expected.section(u'=', 1);
        QFile file(path);
        if (content == QStringLiteral("<none>")) {
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
            continue;
        }
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        QCOMPARE(QString::fromUtf8(file.readAll()), content);
    }
}

QStringList hiddenFiles(const QString &root)
{
    QStringList hidden;
    for (const QString &path : snapshot(root).keys()) {
        if (path.section(u'/', -1).startsWith(u'.'))
            hidden << path;
    }
    return hidden;
}

// The calls that this test's passes and copiers make: the system's own, unless a test
// changes some for its own scope.
FileOperations &operations()
{
    static FileOperations current = FileOperations::System();
    return current;
}

QList<EntryResult> runPass(Direction direction, const QString &root, const QStringList &lines)
{
    PassBatch batch(direction, root + QStringLiteral("/zapas"), listOf(root), PathStyle::Native(),
                    operations());
    for (const QString &line : lines)
        batch.add(withRoot(line, root));
    return TakeResults(batch);
}

// A file system without anonymous files (FAT, older kernels): staged copies wait under
// hidden names that probes can see.
int refuseAnonymous(int, mode_t)
{
    errno = EOPNOTSUPP;
    return -1;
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
FolderProbe::Learn foldingIn(const QString &root, const QStringList &folders)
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
QString lineOf(QString line, const QString &root)
{
    return withRoot(line, root)
        .replace(QStringLiteral("{nul}"), QChar(u'\0'))
        .replace(QStringLiteral("{x81}"), ParseEntryList(QByteArray("\x81")).constFirst())
        .replace(QStringLiteral("{zazolc}"),
                 ParseEntryList(QByteArray("za\xBF\xF3\xB3\xE6")).constFirst());
}

QList<EntryResult> runFoldingPass(Direction direction, const QString &root,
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
QString at(qint64 utcSeconds)
{
    return QString::number(BaseTime.toSecsSinceEpoch() - utcSeconds);
}

// A source saved anew the way a plain editor saves it, while it is copied: cut to nothing
// before the first reading, then written before the second, which, as the save's write
// landing just after it read the empty file, finds nothing more to read.
QByteArray savedAnewPath;
int savedAnewReadings = 0;
const QByteArray SavedAnew("nowa tresc\n");
void saveAnew(int fd)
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
void checkPass(Direction direction, const QStringList &files, const QStringList &lines,
               const QStringList &folding, const QStringList &results, const QStringList &contents,
               const QString &savedAnew = QString())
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

} // namespace

void TestPassBatch::sameAsOneAtATime_data()
{
    QTest::addColumn<bool>("hiddenNames");
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("takeAfter"); // results are also taken after this many entries

    const auto to = Direction::ToContainer;
    const auto back = Direction::FromContainer;
    for (const bool hidden : {false, true}) {
        const char *form = hidden ? ", hidden names" : "";
        const auto row = [&](const char *tag) -> QTestData & {
            return QTest::addRow("%s%s", tag, form) << hidden;
        };
        // The second entry copies the copy that the first has just made.
        row("copy of a new copy") << to << QStringList{"dane/a.txt=a@0", "zapas/"}
                                  << QStringList{"{root}/dane/a.txt", "{root}/zapas/a.txt\\b.txt"}
                                  << 0;
        row("wildcard finds a new copy")
            << to << QStringList{"dane/a.txt=a@0", "zapas/"}
            << QStringList{"{root}/dane/a.txt", "{root}/zapas/a*\\c.txt"} << 0;
        row("link to a new copy") << to
                                  << QStringList{"dane/a.txt=a@0", "zapas/",
                                                 "dane/link->../zapas/a.txt"}
                                  << QStringList{"{root}/dane/a.txt", "{root}/dane/link\\b.txt"}
                                  << 0;
        row("restore twice into one place, newer second")
            << back << QStringList{"zapas/a.txt=a@20", "zapas/b.txt=b@10", "dane/"}
            << QStringList{"{root}/dane/x.txt\\a.txt", "{root}/dane/x.txt\\b.txt"} << 0;
        row("restore twice into one place, older second")
            << back << QStringList{"zapas/a.txt=a@10", "zapas/b.txt=b@20", "dane/"}
            << QStringList{"{root}/dane/x.txt\\a.txt", "{root}/dane/x.txt\\b.txt"} << 0;
        row("dependent entries across a take")
            << to << QStringList{"dane/a.txt=a@0", "zapas/"}
            << QStringList{"{root}/dane/a.txt", "{root}/zapas/a.txt\\b.txt",
                           "{root}/zapas/b.txt\\c.txt"}
            << 1;
        row("every outcome") << to
                             << QStringList{"dane/nowy.txt=new@0", "dane/stary.txt=old@100",
                                            "zapas/stary.txt=newer copy@0", "dane/sub/",
                                            "dane/pusty.txt=@0"}
                             << QStringList{"{root}/dane/nowy.txt",
                                            "{root}/dane/brak.txt",
                                            "{root}/dane/stary.txt",
                                            "{root}/dane/sub",
                                            "",
                                            "{root}/dane/pusty.txt",
                                            "{root}/dane/nowy.txt\\nowy-2.txt"}
                             << 3;

        // More entries than are ever staged at once, half of them over older copies.
        QStringList files{"zapas/"}, lines;
        for (int i = 0; i < 300; ++i) {
            const QString name = QStringLiteral("p%1.txt").arg(i);
            files << QStringLiteral("dane/%1=content %2@%3").arg(name).arg(i).arg(i % 7);
            if (i % 2)
                files << QStringLiteral("zapas/%1=old %2@%3").arg(name).arg(i).arg(i % 5);
            lines << QStringLiteral("{root}/dane/") + name;
            if (i % 50 == 0)
                lines << QStringLiteral("{root}/dane/brak-%1.txt").arg(i);
        }
        row("many entries") << to << files << lines << 100;
    }
}

void TestPassBatch::sameAsOneAtATime()
{
    QFETCH(bool, hiddenNames);
    QFETCH(Direction, direction);
    QFETCH(QStringList, files);
    QFETCH(QStringList, lines);
    QFETCH(int, takeAfter);

    QTemporaryDir oneDir, batchDir;
    const QString one = oneDir.path(), batched = batchDir.path();
    for (const QString &item : files) {
        lay(one, item);
        lay(batched, item);
    }
    QCOMPARE(snapshot(batched), snapshot(one));

    const HiddenNames form(hiddenNames);
    QList<EntryResult> expected;
    {
        FileCopier copier(operations());
        for (const QString &line : std::as_const(lines))
            expected << TransferEntry(withRoot(line, one), one + QStringLiteral("/zapas"),
                                      direction, copier);
        copier.flushFolders();
    }

    QList<EntryResult> results;
    {
        QStringList batchLines;
        for (const QString &line : std::as_const(lines))
            batchLines << withRoot(line, batched);
        PassBatch batch(direction, batched + QStringLiteral("/zapas"), listOf(batched),
                        PathStyle::Native(), operations());
        batch.readAhead(batchLines);
        for (qsizetype i = 0; i < batchLines.size(); ++i) {
            if (i == takeAfter)
                results << TakeResults(batch);
            batch.add(batchLines[i]);
        }
        results << TakeResults(batch);
    }

    QCOMPARE(resultTexts(results, batched), resultTexts(expected, one));
    QCOMPARE(snapshot(batched), snapshot(one));
}

void TestPassBatch::nothingChangesUntilResultsAreTaken_data()
{
    QTest::addColumn<bool>("hiddenNames");

    QTest::newRow("anonymous files") << false;
    QTest::newRow("hidden names") << true;
}

void TestPassBatch::nothingChangesUntilResultsAreTaken()
{
    QFETCH(bool, hiddenNames);
    const HiddenNames form(hiddenNames);
    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("dane/a.txt=new@0"));
    lay(root, QStringLiteral("zapas/a.txt=old@100"));
    lay(root, QStringLiteral("dane/b.txt=b@0"));
    const auto before = snapshot(root + QStringLiteral("/zapas"));

    PassBatch batch(Direction::ToContainer, root + QStringLiteral("/zapas"), listOf(root),
                    PathStyle::Native(), operations());
    batch.add(root + QStringLiteral("/dane/a.txt"));
    batch.add(root + QStringLiteral("/dane/b.txt"));
    // Staged beside their targets, without names yet or under hidden ones.
    auto staged = snapshot(root + QStringLiteral("/zapas"));
    QCOMPARE(staged.value(QStringLiteral("/a.txt")), before.value(QStringLiteral("/a.txt")));
    QVERIFY(!staged.contains(QStringLiteral("/b.txt")));
    QCOMPARE(staged.size(), hiddenNames ? 3 : 1);

    const QList<EntryResult> results = TakeResults(batch);
    QCOMPARE(results.size(), 2);
    QCOMPARE(results[0].outcome, Outcome::Copied);
    QCOMPARE(results[1].outcome, Outcome::Copied);
    const auto after = snapshot(root + QStringLiteral("/zapas"));
    QCOMPARE(after.keys(), (QStringList{"/a.txt", "/b.txt"}));
    QVERIFY(after.value(QStringLiteral("/a.txt")).startsWith(QStringLiteral("new at ")));
    QCOMPARE(TakeResults(batch).size(), 0);
}

void TestPassBatch::resultsShareTheirListLines_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QString>("line");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("path"); // "{line}": the list line itself
    const Direction to = Direction::ToContainer, back = Direction::FromContainer;
    const QString itself = QStringLiteral("{line}");
    QTest::newRow("missing source")
        << to << QStringLiteral("{root}/dane/brak.txt") << Outcome::MissingSource << itself;
    QTest::newRow("restored") << back << QStringLiteral("{root}/dane/c.txt") << Outcome::Copied
                              << itself;
    QTest::newRow("backed up: the copy's path")
        << to << QStringLiteral("{root}/dane/a.txt") << Outcome::Copied
        << QStringLiteral("{root}/zapas/a.txt");
    QTest::newRow("older copy: its from-path")
        << back << QStringLiteral("{root}/dane/b.txt") << Outcome::OlderFile
        << QStringLiteral("{root}/zapas/b.txt");
    QTest::newRow("refused, with a copy name: its from-path")
        << to << QStringLiteral("{root}/dane/a.txt\\../a.txt") << Outcome::NotCopied
        << QStringLiteral("{root}/dane/a.txt");
}

void TestPassBatch::resultsShareTheirListLines()
{
    QFETCH(Direction, direction);
    QFETCH(QString, line);
    QFETCH(Outcome, outcome);
    QFETCH(QString, path);
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char *item : {"dane/a.txt=a@0", "zapas/a.txt=copy@10", "dane/b.txt=b@0",
                             "zapas/b.txt=copy@10", "dane/c.txt=c@10", "zapas/c.txt=copy@0"})
        lay(root, QString::fromUtf8(item));

    // The panels keep the path a result names: the list's own text when it is the list line,
    // so that a million results hold no second copy of the list.
    const QString listed = withRoot(line, root);
    PassBatch batch(direction, root + QStringLiteral("/zapas"), listOf(root));
    batch.add(listed);
    const QList<PassEntry> started = batch.takeStarted();
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0].number, 1);
    QCOMPARE(started[0].outcome, Outcome::Pending);
    QCOMPARE(started[0].path, listed);
    QVERIFY(started[0].path.isSharedWith(listed));
    const QList<PassEntry> settled = batch.takeSettled(PassBatch::Wait::ForDisk);
    QCOMPARE(settled.size(), 1);
    QCOMPARE(settled[0].number, 1);
    QCOMPARE(settled[0].outcome, outcome);
    if (path == u"{line}") {
        QCOMPARE(settled[0].path, listed);
        QVERIFY(settled[0].path.isSharedWith(listed));
    } else {
        QCOMPARE(settled[0].path, withRoot(path, root));
    }
}

void TestPassBatch::droppedBatchLeavesTargets()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("dane/a.txt=new@0"));
    lay(root, QStringLiteral("zapas/a.txt=old@100"));
    lay(root, QStringLiteral("dane/b.txt=b@0"));
    const auto before = snapshot(root + QStringLiteral("/zapas"));
    {
        PassBatch batch(Direction::ToContainer, root + QStringLiteral("/zapas"), listOf(root),
                        PathStyle::Native(), operations());
        batch.add(root + QStringLiteral("/dane/a.txt"));
        batch.add(root + QStringLiteral("/dane/b.txt"));
    }
    QCOMPARE(snapshot(root + QStringLiteral("/zapas")), before);
}

void TestPassBatch::finishedResultsComeInOrder()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char *item : {"dane/a.txt=new a@0", "zapas/a.txt=old a@100", "dane/c.txt=c@0",
                             "dane/d.txt=d@0", "zapas/d.txt=newer d@-100"})
        lay(root, QString::fromUtf8(item));

    PassBatch batch(Direction::ToContainer, root + QStringLiteral("/zapas"), listOf(root),
                    PathStyle::Native(), operations());
    batch.add(root + QStringLiteral("/dane/a.txt"));
    batch.add(root + QStringLiteral("/dane/b.txt"));
    // a is still on its way to the disk, so nothing is final yet.
    QCOMPARE(resultTexts(TakeFinished(batch), root), QStringList());
    batch.add(root + QStringLiteral("/dane/c.txt"));
    batch.add(root + QStringLiteral("/dane/d.txt"));
    // a's commit is not waited for: its results come with the first hand-out after it, and
    // c's copy goes to the disk on the next one.
    QStringList finished;
    QDeadlineTimer deadline(10000);
    while (finished.isEmpty() && !deadline.hasExpired()) {
        finished = resultTexts(TakeFinished(batch), root);
        if (finished.isEmpty())
            QThread::msleep(1);
    }
    QCOMPARE(finished, (QStringList{"Copied /zapas/a.txt", "MissingSource /dane/b.txt"}));
    compareContents(root, {"zapas/a.txt=new a"});
    QCOMPARE(resultTexts(TakeResults(batch), root),
             (QStringList{"Copied /zapas/c.txt", "OlderFile /dane/d.txt"}));
    compareContents(root, {"zapas/c.txt=c", "zapas/d.txt=newer d"});
    QCOMPARE(resultTexts(TakeFinished(batch), root), QStringList());
    QCOMPARE(hiddenFiles(root), QStringList());
}

void TestPassBatch::failedCopiesKeepOldCopies()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("dane/a.txt=new a@0"));
    lay(root, QStringLiteral("dane/b.txt=new b@0"));
    lay(root, QStringLiteral("zapas/b.txt=locked@100"));
    lay(root, QStringLiteral("dane/c.txt=new c@0"));
    lay(root, QStringLiteral("zapas/old.txt=old@100"));
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/zapas/b.txt"),
                                  QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const auto lockedBefore = snapshot(root + QStringLiteral("/zapas")).value("/b.txt");

    PassBatch batch(Direction::FromContainer, root + QStringLiteral("/zapas"), listOf(root),
                    PathStyle::Native(), operations());
    // Restoring a.txt into a folder that is gone, then a.txt from an older copy.
    batch.add(root + QStringLiteral("/gone/a.txt\\b.txt"));
    batch.add(root + QStringLiteral("/dane/a.txt\\old.txt"));
    const QList<EntryResult> back = TakeResults(batch);
    QCOMPARE(back.size(), 2);
    QCOMPARE(back[0].outcome, Outcome::NotCopied);
    QCOMPARE(back[0].path, root + QStringLiteral("/zapas/b.txt"));
    QCOMPARE(back[1].outcome, Outcome::OlderFile);

    PassBatch there(Direction::ToContainer, root + QStringLiteral("/zapas"), listOf(root),
                    PathStyle::Native(), operations());
    there.add(root + QStringLiteral("/dane/a.txt"));
    there.add(root + QStringLiteral("/dane/b.txt"));
    there.add(root + QStringLiteral("/dane/c.txt"));
    const QList<EntryResult> results = TakeResults(there);
    QCOMPARE(results.size(), 3);
    QCOMPARE(results[0].outcome, Outcome::Copied);
    QCOMPARE(results[1].outcome, Outcome::NotCopied);
    QCOMPARE(results[1].path, root + QStringLiteral("/dane/b.txt"));
    QCOMPARE(results[2].outcome, Outcome::Copied);
    const auto after = snapshot(root + QStringLiteral("/zapas"));
    QCOMPARE(after.keys(), (QStringList{"/a.txt", "/b.txt", "/c.txt", "/old.txt"}));
    QCOMPARE(after.value("/b.txt"), lockedBefore);
}

void TestPassBatch::fullDiskFreedByEarlierCopies()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small disk needs root");
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString disk = root + QStringLiteral("/zapas");
    QVERIFY(QDir().mkpath(disk));
    const QByteArray diskName = QFile::encodeName(disk);
    if (::mount("tmpfs", diskName.constData(), "tmpfs", 0, "size=256k") != 0)
        QSKIP("cannot mount a small disk here");
    const auto unmount = qScopeGuard([&] { ::umount2(diskName.constData(), MNT_DETACH); });

    // Two old copies fill most of the disk; each new one only fits once the old one it
    // replaces is gone, which one at a time is always so.
    const QString old(80 * 1024, u'o');
    const QString fresh(80 * 1024, u'n');
    for (const char *name : {"a.bin", "b.bin"}) {
        lay(root, QStringLiteral("zapas/%1=%2@100").arg(QString::fromLatin1(name), old));
        lay(root, QStringLiteral("dane/%1=%2@0").arg(QString::fromLatin1(name), fresh));
    }

    PassBatch batch(Direction::ToContainer, disk, listOf(root), PathStyle::Native(), operations());
    batch.add(root + QStringLiteral("/dane/a.bin"));
    batch.add(root + QStringLiteral("/dane/b.bin"));
    const QList<EntryResult> results = TakeResults(batch);
    QCOMPARE(resultTexts(results, root),
             (QStringList{"Copied /zapas/a.bin", "Copied /zapas/b.bin"}));
    const auto after = snapshot(disk);
    QCOMPARE(after.keys(), (QStringList{"/a.bin", "/b.bin"}));
    for (const QString &what : after)
        QVERIFY(what.startsWith(fresh + QStringLiteral(" at ")));
}

void TestPassBatch::descriptorsForManyFolders()
{
    // Every staged copy holds its new file and, with the copies staged beside it, its folder:
    // restored into as many folders as files, they outgrow the usual limit of 1024
    // descriptors before the batch is full, and every copy is still made.
    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit usual = saved;
    usual.rlim_cur = qMin<rlim_t>(saved.rlim_max, 1024);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &usual), 0);
    const auto restoreLimit = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });

    QTemporaryDir dir;
    const QString root = dir.path();
    constexpr int Count = 700;
    QStringList lines, expected;
    for (int i = 0; i < Count; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        lay(root, QStringLiteral("zapas/%1=%2@0").arg(name).arg(i));
        lay(root, QStringLiteral("dane/d%1/").arg(i, 3, 10, QLatin1Char('0')));
        lines << QStringLiteral("{root}/dane/d%1/%2\\%2").arg(i, 3, 10, QLatin1Char('0')).arg(name);
        expected << QStringLiteral("Copied /dane/d%1/%2").arg(i, 3, 10, QLatin1Char('0')).arg(name);
    }
    QCOMPARE(resultTexts(runPass(Direction::FromContainer, root, lines), root), expected);
    compareContents(root, {"dane/d000/f000.txt=0", "dane/d699/f699.txt=699"});
}

void TestPassBatch::sameCopyNameTwice_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("contents");

    const auto to = Direction::ToContainer;
    const auto back = Direction::FromContainer;
    // Either would leave one copy for two files, and a restore would hand it to both.
    QTest::newRow("two places, one name")
        << to << QStringList{"dane/a/settings.ini=A@10", "dane/b/settings.ini=B@0", "zapas/"}
        << QStringList{"{root}/dane/a/settings.ini", "{root}/dane/b/settings.ini"}
        << QStringList{"Copied /zapas/settings.ini", "NotCopied /dane/b/settings.ini"}
        << QStringList{"zapas/settings.ini=A"};
    QTest::newRow("two places, one name, restoring")
        << back
        << QStringList{"dane/a/settings.ini=A@10", "dane/b/settings.ini=B@10",
                       "zapas/settings.ini=copy@0"}
        << QStringList{"{root}/dane/a/settings.ini", "{root}/dane/b/settings.ini"}
        << QStringList{"Copied /dane/a/settings.ini", "NotCopied /zapas/settings.ini"}
        << QStringList{"dane/a/settings.ini=copy", "dane/b/settings.ini=B"};
    QTest::newRow("same entry twice") << to << QStringList{"dane/a.txt=a@0", "zapas/a.txt=old@30"}
                                      << QStringList{"{root}/dane/a.txt", "{root}/dane/a.txt"}
                                      << QStringList{"Copied /zapas/a.txt", "NotCopied /dane/a.txt"}
                                      << QStringList{"zapas/a.txt=a"};
    QTest::newRow("one name, written two ways")
        << to << QStringList{"dane/a.txt=a@0", "dane/b.txt=b@0", "zapas/sub/"}
        << QStringList{"{root}/dane/a.txt\\sub//x.txt", "{root}/dane/b.txt\\sub/./x.txt"}
        << QStringList{"Copied /zapas/sub//x.txt", "NotCopied /dane/b.txt"}
        << QStringList{"zapas/sub/x.txt=a"};
    // The name stays the first entry's even without its file: a restore would otherwise give
    // the second one's copy to the first place.
    QTest::newRow("earlier entry without its file")
        << to << QStringList{"dane/b/x.txt=b@0", "zapas/"}
        << QStringList{"{root}/dane/a/x.txt", "{root}/dane/b/x.txt"}
        << QStringList{"MissingSource /dane/a/x.txt", "NotCopied /dane/b/x.txt"}
        << QStringList{"zapas/x.txt=<none>"};
    QTest::newRow("blank lines name no copy")
        << to << QStringList{"zapas/"} << QStringList{"", "", "\\"}
        << QStringList{"MissingSource ", "MissingSource ", "MissingSource "} << QStringList{};
    QTest::newRow("names that differ stay apart")
        << to << QStringList{"dane/a/x.txt=a@0", "dane/b/x.txt=b@0", "zapas/sub/"}
        << QStringList{"{root}/dane/a/x.txt", "{root}/dane/b/x.txt\\sub/x.txt"}
        << QStringList{"Copied /zapas/x.txt", "Copied /zapas/sub/x.txt"}
        << QStringList{"zapas/x.txt=a", "zapas/sub/x.txt=b"};
}

void TestPassBatch::sameCopyNameTwice()
{
    QFETCH(Direction, direction);
    QFETCH(QStringList, files);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, results);
    QFETCH(QStringList, contents);

    QTemporaryDir dir;
    const QString root = dir.path();
    for (const QString &item : files)
        lay(root, item);
    QCOMPARE(resultTexts(runPass(direction, root, lines), root), results);
    compareContents(root, contents);
    // The next pass judges the list alike.
    const auto after = snapshot(root);
    QCOMPARE(resultTexts(runPass(direction, root, lines), root).mid(1), results.mid(1));
    QCOMPARE(snapshot(root), after);
}

void TestPassBatch::entryOntoTheList_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QStringList>("folding");

    const auto to = Direction::ToContainer;
    const auto back = Direction::FromContainer;
    const QStringList folds{"zapas"};
    // The list as an entry's listed path: backing it up is fine, restoring over it is not,
    // whatever the spelling.
    QTest::newRow("restoring onto the list") << back << "{root}/zapas/Brovena.ini\\kopia.ini"
                                             << "/zapas/kopia.ini" << QStringList();
    QTest::newRow("restoring onto the list, relative") << back << "Brovena.ini\\kopia.ini"
                                                       << "/zapas/kopia.ini" << QStringList();
    QTest::newRow("restoring onto the list, written with a dot")
        << back << "{root}/zapas/./Brovena.ini\\kopia.ini"
        << "/zapas/kopia.ini" << QStringList();
    QTest::newRow("restoring onto a link to the list") << back << "{root}/dane/lista.ini\\kopia.ini"
                                                       << "/zapas/kopia.ini" << QStringList();
    QTest::newRow("restoring onto the list in another case, folding")
        << back << "{root}/zapas/BROVENA.INI\\kopia.ini"
        << "/zapas/kopia.ini" << folds;
    QTest::newRow("copy named like the list in another case, folding")
        << to << "{root}/dane/y.txt\\BROVENA.INI"
        << "/dane/y.txt" << folds;
    QTest::newRow("restoring a copy named like the list in another case, folding")
        << back << "{root}/dane/nowe.txt\\BROVENA.INI"
        << "/zapas/BROVENA.INI" << folds;
    QTest::newRow("file named like the list") << to << "{root}/dane/Brovena.ini"
                                              << "/dane/Brovena.ini" << QStringList();
    QTest::newRow("copy named like the list") << to << "{root}/dane/y.txt\\Brovena.ini"
                                              << "/dane/y.txt" << QStringList();
    QTest::newRow("copy named like the list, written otherwise")
        << to << "{root}/dane/y.txt\\.//Brovena.ini"
        << "/dane/y.txt" << QStringList();
    QTest::newRow("link to the list") << to << "{root}/dane/y.txt\\dowiazanie.ini"
                                      << "/dane/y.txt" << QStringList();
    QTest::newRow("second name of the list") << to << "{root}/dane/y.txt\\twardy.ini"
                                             << "/dane/y.txt" << QStringList();
    QTest::newRow("restoring the list") << back << "{root}/dane/nowe.txt\\Brovena.ini"
                                        << "/zapas/Brovena.ini" << QStringList();
    QTest::newRow("restoring through a link") << back << "{root}/dane/nowe.txt\\dowiazanie.ini"
                                              << "/zapas/dowiazanie.ini" << QStringList();
    QTest::newRow("restoring a second name") << back << "{root}/dane/nowe.txt\\twardy.ini"
                                             << "/zapas/twardy.ini" << QStringList();
}

void TestPassBatch::entryOntoTheList()
{
    QFETCH(Direction, direction);
    QFETCH(QString, line);
    QFETCH(QString, from);
    QFETCH(QStringList, folding);

    QTemporaryDir dir;
    const QString root = dir.path();
    // Every entry would be copied but for the list: the list is older than the files.
    lay(root, QStringLiteral("zapas/Brovena.ini=lista@50"));
    lay(root, QStringLiteral("zapas/kopia.ini=kopia@0"));
    lay(root, QStringLiteral("dane/Brovena.ini=nowy@0"));
    lay(root, QStringLiteral("dane/y.txt=nowy@0"));
    lay(root, QStringLiteral("zapas/dowiazanie.ini->Brovena.ini"));
    lay(root, QStringLiteral("dane/lista.ini->../zapas/Brovena.ini"));
    QCOMPARE(::link(QFile::encodeName(listOf(root)).constData(),
                    QFile::encodeName(root + QStringLiteral("/zapas/twardy.ini")).constData()),
             0);
    // A folding folder finds the list under any case of its name, as a second name would.
    if (!folding.isEmpty())
        lay(root, QStringLiteral("zapas/BROVENA.INI=>Brovena.ini"));
    const auto before = snapshot(root);
    // The program runs in its container, where a relative path starts.
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root + QStringLiteral("/zapas")));
    const auto back = qScopeGuard([&] { QDir::setCurrent(saved); });

    const QStringList lines{line, QStringLiteral("{root}/dane/y.txt\\inny.txt")};
    QStringList expected{QStringLiteral("NotCopied ") + from};
    if (direction == Direction::ToContainer)
        expected << QStringLiteral("Copied /zapas/inny.txt"); // the rest of the list goes on
    QCOMPARE(
        resultTexts(runFoldingPass(direction, root, lines, folding), root).first(expected.size()),
        expected);
    auto after = snapshot(root);
    after.remove(QStringLiteral("/zapas/inny.txt"));
    QCOMPARE(after, before);
}

void TestPassBatch::theListMayBeBackedUp()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("zapas/Brovena.ini=lista@0"));
    lay(root, QStringLiteral("zapas/kopia.ini=stara kopia@100"));
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root + QStringLiteral("/zapas")));
    const auto back = qScopeGuard([&] { QDir::setCurrent(saved); });

    const QStringList lines{"{root}/zapas/Brovena.ini\\kopia.ini", "Brovena.ini\\kopia-2.ini"};
    QCOMPARE(resultTexts(runPass(Direction::ToContainer, root, lines), root),
             (QStringList{"Copied /zapas/kopia.ini", "Copied /zapas/kopia-2.ini"}));
    compareContents(root, {"zapas/kopia.ini=lista", "zapas/kopia-2.ini=lista"});
    // The way back would replace the list.
    lay(root, QStringLiteral("zapas/kopia.ini=nowsza kopia@-100"));
    QCOMPARE(resultTexts(runPass(Direction::FromContainer, root, lines), root),
             (QStringList{"NotCopied /zapas/kopia.ini", "NotCopied /zapas/kopia-2.ini"}));
    compareContents(root, {"zapas/Brovena.ini=lista"});
}

void TestPassBatch::copiesStayInTheContainer_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("contents");

    const auto to = Direction::ToContainer;
    const auto back = Direction::FromContainer;
    QTest::newRow("'..' backing up")
        << to << QStringList{"dane/a.txt=nowy@0", "ofiara.txt=ofiara@100", "zapas/"}
        << QStringList{"{root}/dane/a.txt\\../ofiara.txt"} << QStringList{"NotCopied /dane/a.txt"}
        << QStringList{};
    QTest::newRow("'..' restoring")
        << back
        << QStringList{"zapas/", "dane/publiczny.txt=publiczny@100", "prywatne/klucz=klucz@0"}
        << QStringList{"{root}/dane/publiczny.txt\\../prywatne/klucz"}
        << QStringList{"NotCopied /zapas/../prywatne/klucz"} << QStringList{};
    QTest::newRow("'..' that comes back in")
        << to << QStringList{"dane/a.txt=a@0", "zapas/sub/"}
        << QStringList{"{root}/dane/a.txt\\sub/../a.txt"} << QStringList{"NotCopied /dane/a.txt"}
        << QStringList{"zapas/a.txt=<none>"};
    // The age rule would look at the folder and call the file older.
    QTest::newRow("copy named '.'")
        << to << QStringList{"dane/a.txt=a@100", "zapas/"} << QStringList{"{root}/dane/a.txt\\."}
        << QStringList{"NotCopied /dane/a.txt"} << QStringList{};
    QTest::newRow("copy named '..', restoring")
        << back << QStringList{"dane/", "zapas/"} << QStringList{"{root}/dane/x.txt\\.."}
        << QStringList{"NotCopied /zapas/.."} << QStringList{};
    QTest::newRow("copy named '..' after its path")
        << to << QStringList{"dane/sub/", "zapas/"} << QStringList{"{root}/dane/sub/.."}
        << QStringList{"NotCopied /dane/sub/.."} << QStringList{};
    QTest::newRow("copy named '.' in a subfolder")
        << to << QStringList{"dane/a.txt=a@100", "zapas/sub/"}
        << QStringList{"{root}/dane/a.txt\\sub/."} << QStringList{"NotCopied /dane/a.txt"}
        << QStringList{};
    QTest::newRow("listed path '.', restoring")
        << back << QStringList{"dane/", "zapas/x.txt=x@0"} << QStringList{"{root}/dane/.\\x.txt"}
        << QStringList{"NotCopied /zapas/x.txt"} << QStringList{};
    QTest::newRow("copy in a subfolder")
        << to << QStringList{"dane/c.txt=c@0", "zapas/sub/"}
        << QStringList{"{root}/dane/c.txt\\sub/c.txt"} << QStringList{"Copied /zapas/sub/c.txt"}
        << QStringList{"zapas/sub/c.txt=c"};
    QTest::newRow("copy in a subfolder, restoring")
        << back << QStringList{"dane/", "zapas/sub/c.txt=c@0"}
        << QStringList{"{root}/dane/c.txt\\sub/c.txt"} << QStringList{"Copied /dane/c.txt"}
        << QStringList{"dane/c.txt=c"};
    QTest::newRow("folder link leading out")
        << to << QStringList{"dane/a.txt=nowy@0", "etc/passwd=root@100", "zapas/out->../etc"}
        << QStringList{"{root}/dane/a.txt\\out/passwd"} << QStringList{"NotCopied /dane/a.txt"}
        << QStringList{};
    QTest::newRow("folder link leading out, absolute, restoring")
        << back << QStringList{"dane/", "etc/passwd=root@0", "zapas/out->{root}/etc"}
        << QStringList{"{root}/dane/passwd\\out/passwd"}
        << QStringList{"NotCopied /zapas/out/passwd"} << QStringList{"dane/passwd=<none>"};
    // Nothing is there to read, but the copy would lie outside all the same.
    QTest::newRow("folder link leading out to a missing folder, restoring")
        << back << QStringList{"dane/", "etc/", "zapas/out->../etc"}
        << QStringList{"{root}/dane/x.txt\\out/nowy/x.txt"}
        << QStringList{"NotCopied /zapas/out/nowy/x.txt"} << QStringList{};
    QTest::newRow("folder link leading out to a missing folder")
        << to << QStringList{"dane/x.txt=x@0", "etc/", "zapas/out->../etc"}
        << QStringList{"{root}/dane/x.txt\\out/nowy/x.txt"} << QStringList{"NotCopied /dane/x.txt"}
        << QStringList{};
    QTest::newRow("missing folder inside, restoring")
        << back << QStringList{"dane/", "zapas/sub/"}
        << QStringList{"{root}/dane/x.txt\\sub/nowy/x.txt"}
        << QStringList{"MissingSource /zapas/sub/nowy/x.txt"} << QStringList{};
    QTest::newRow("copy that is a link out, restoring")
        << back << QStringList{"dane/", "prywatne/klucz=klucz@0", "zapas/klucz->../prywatne/klucz"}
        << QStringList{"{root}/dane/klucz"} << QStringList{"NotCopied /zapas/klucz"}
        << QStringList{"dane/klucz=<none>"};
    QTest::newRow("copy that is a link out")
        << to
        << QStringList{"dane/klucz=nowy@0", "prywatne/klucz=klucz@100",
                       "zapas/klucz->../prywatne/klucz"}
        << QStringList{"{root}/dane/klucz"} << QStringList{"NotCopied /dane/klucz"}
        << QStringList{};
    QTest::newRow("dangling link out")
        << to << QStringList{"dane/a.txt=a@0", "zapas/a.txt->../nowy.txt"}
        << QStringList{"{root}/dane/a.txt"} << QStringList{"NotCopied /dane/a.txt"}
        << QStringList{"nowy.txt=<none>"};
    QTest::newRow("chain of links out")
        << to
        << QStringList{"dane/a.txt=a@0", "ofiara.txt=ofiara@100", "zapas/a.txt->b.txt",
                       "zapas/b.txt->../ofiara.txt"}
        << QStringList{"{root}/dane/a.txt"} << QStringList{"NotCopied /dane/a.txt"}
        << QStringList{};
    // Links that stay inside work as before: the file a link points to is replaced.
    QTest::newRow("link as the last part, inside")
        << to << QStringList{"dane/a.txt=nowy@0", "zapas/a.txt=stary@100", "zapas/lnk->a.txt"}
        << QStringList{"{root}/dane/a.txt\\lnk"} << QStringList{"Copied /zapas/lnk"}
        << QStringList{"zapas/a.txt=nowy"};
    QTest::newRow("folder link inside")
        << to << QStringList{"dane/a.txt=a@0", "zapas/sub/", "zapas/tam->sub"}
        << QStringList{"{root}/dane/a.txt\\tam/a.txt"} << QStringList{"Copied /zapas/tam/a.txt"}
        << QStringList{"zapas/sub/a.txt=a"};
    // An absolute link stays inside through the container's own path.
    QTest::newRow("absolute link as the last part, inside")
        << to
        << QStringList{"dane/a.txt=nowy@0", "zapas/a.txt=stary@100",
                       "zapas/lnk->{root}/zapas/a.txt"}
        << QStringList{"{root}/dane/a.txt\\lnk"} << QStringList{"Copied /zapas/lnk"}
        << QStringList{"zapas/a.txt=nowy"};
    QTest::newRow("absolute folder link inside")
        << to << QStringList{"dane/a.txt=a@0", "zapas/sub/", "zapas/tam->{root}/zapas/sub"}
        << QStringList{"{root}/dane/a.txt\\tam/a.txt"} << QStringList{"Copied /zapas/tam/a.txt"}
        << QStringList{"zapas/sub/a.txt=a"};
    QTest::newRow("link to the container itself")
        << to << QStringList{"dane/a.txt=a@100", "zapas/tu->."}
        << QStringList{"{root}/dane/a.txt\\tu"} << QStringList{"NotCopied /dane/a.txt"}
        << QStringList{};
}

void TestPassBatch::copiesStayInTheContainer()
{
    QFETCH(Direction, direction);
    QFETCH(QStringList, files);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, results);
    QFETCH(QStringList, contents);
    checkPass(direction, files, lines, {}, results, contents);
}

void TestPassBatch::oneFileOneCopy_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("folding");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("contents");

    const auto to = Direction::ToContainer;
    const auto back = Direction::FromContainer;
    const QStringList folds{"zapas"};
    QTest::newRow("one name in two cases, folding")
        << to << QStringList{"p1/Notatki.txt=p1@0", "p2/notatki.txt=p2@0", "zapas/"}
        << QStringList{"{root}/p1/Notatki.txt", "{root}/p2/notatki.txt"} << folds
        << QStringList{"Copied /zapas/Notatki.txt", "NotCopied /p2/notatki.txt"}
        << QStringList{"zapas/Notatki.txt=p1", "zapas/notatki.txt=<none>"};
    // A folding folder finds the copy under either spelling; here a second name stands for it.
    QTest::newRow("one name in two cases, folding, restoring")
        << back
        << QStringList{"p1/Notatki.txt=p1@10", "p2/notatki.txt=p2@10", "zapas/Notatki.txt=kopia@0",
                       "zapas/notatki.txt=>Notatki.txt"}
        << QStringList{"{root}/p1/Notatki.txt", "{root}/p2/notatki.txt"} << folds
        << QStringList{"Copied /p1/Notatki.txt", "NotCopied /zapas/notatki.txt"}
        << QStringList{"p1/Notatki.txt=kopia", "p2/notatki.txt=p2"};
    QTest::newRow("one name in two cases, keeping case apart")
        << to << QStringList{"p1/Notatki.txt=p1@0", "p2/notatki.txt=p2@0", "zapas/"}
        << QStringList{"{root}/p1/Notatki.txt", "{root}/p2/notatki.txt"} << QStringList{}
        << QStringList{"Copied /zapas/Notatki.txt", "Copied /zapas/notatki.txt"}
        << QStringList{"zapas/Notatki.txt=p1", "zapas/notatki.txt=p2"};
    // A subfolder may be another disk.
    QTest::newRow("only a subfolder folds")
        << to
        << QStringList{"p1/A.txt=1@0", "p2/a.txt=2@0", "p3/B.txt=3@0", "p4/b.txt=4@0", "zapas/sub/"}
        << QStringList{"{root}/p1/A.txt\\sub/A.txt", "{root}/p2/a.txt\\sub/a.txt",
                       "{root}/p3/B.txt", "{root}/p4/b.txt"}
        << QStringList{"zapas/sub"}
        << QStringList{"Copied /zapas/sub/A.txt", "NotCopied /p2/a.txt", "Copied /zapas/B.txt",
                       "Copied /zapas/b.txt"}
        << QStringList{"zapas/sub/A.txt=1", "zapas/B.txt=3", "zapas/b.txt=4"};
    QTest::newRow("sharp s and ss, folding")
        << to << QStringList{"p1/Straße.txt=p1@0", "p2/STRASSE.TXT=p2@0", "zapas/"}
        << QStringList{"{root}/p1/Straße.txt", "{root}/p2/STRASSE.TXT"} << folds
        << QStringList{"Copied /zapas/Straße.txt", "NotCopied /p2/STRASSE.TXT"}
        << QStringList{"zapas/Straße.txt=p1"};
    QTest::newRow("composed and decomposed, folding")
        << to << QStringList{"p1/\u00e9.txt=p1@0", "p2/e\u0301.txt=p2@0", "zapas/"}
        << QStringList{"{root}/p1/\u00e9.txt", "{root}/p2/e\u0301.txt"} << folds
        << QStringList{"Copied /zapas/\u00e9.txt", "NotCopied /p2/e\u0301.txt"}
        << QStringList{"zapas/\u00e9.txt=p1"};
    QTest::newRow("link to '.', restoring")
        << back
        << QStringList{"p1/a.txt=p1@10", "p2/a.txt=p2@10", "zapas/a.txt=kopia@0", "zapas/tu->."}
        << QStringList{"{root}/p1/a.txt", "{root}/p2/a.txt\\tu/a.txt"} << QStringList{}
        << QStringList{"Copied /p1/a.txt", "NotCopied /zapas/tu/a.txt"}
        << QStringList{"p1/a.txt=kopia", "p2/a.txt=p2"};
    QTest::newRow("link to '.'") << to
                                 << QStringList{"p1/a.txt=p1@0", "p2/a.txt=p2@0", "zapas/tu->."}
                                 << QStringList{"{root}/p1/a.txt", "{root}/p2/a.txt\\tu/a.txt"}
                                 << QStringList{}
                                 << QStringList{"Copied /zapas/a.txt", "NotCopied /p2/a.txt"}
                                 << QStringList{"zapas/a.txt=p1"};
    QTest::newRow("link as the last part counts as its target")
        << to << QStringList{"p1/a.txt=p1@0", "p2/b.txt=p2@0", "zapas/b.txt->a.txt"}
        << QStringList{"{root}/p1/a.txt", "{root}/p2/b.txt"} << QStringList{}
        << QStringList{"Copied /zapas/a.txt", "NotCopied /p2/b.txt"}
        << QStringList{"zapas/a.txt=p1"};
    QTest::newRow("link to another case, folding")
        << to << QStringList{"p1/a.txt=p1@0", "p2/b.txt=p2@0", "zapas/b.txt->A.TXT"}
        << QStringList{"{root}/p1/a.txt", "{root}/p2/b.txt"} << folds
        << QStringList{"Copied /zapas/a.txt", "NotCopied /p2/b.txt"}
        << QStringList{"zapas/a.txt=p1"};
}

void TestPassBatch::oneFileOneCopy()
{
    QFETCH(Direction, direction);
    QFETCH(QStringList, files);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, folding);
    QFETCH(QStringList, results);
    QFETCH(QStringList, contents);
    checkPass(direction, files, lines, folding, results, contents);
}

void TestPassBatch::linesRefusedByTheirText_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("contents");

    const auto to = Direction::ToContainer;
    const auto back = Direction::FromContainer;
    // The age rule would miss the cut path and put an older copy over it.
    QTest::newRow("NUL in the path, restoring")
        << back << QStringList{"dane/raport.txt=nowy@0", "zapas/c.txt=stary@100"}
        << QStringList{"{root}/dane/raport.txt{nul}x\\c.txt"}
        << QStringList{"NotCopied /zapas/c.txt"} << QStringList{"dane/raport.txt=nowy"};
    QTest::newRow("NUL in the path")
        << to << QStringList{"dane/raport.txt=nowy@0", "zapas/"}
        << QStringList{"{root}/dane/raport.txt{nul}x\\c.txt"}
        << QStringList{"NotCopied /dane/raport.txt{nul}x"} << QStringList{"zapas/c.txt=<none>"};
    QTest::newRow("NUL in the copy's names")
        << to << QStringList{"dane/b.txt=b@0", "dane/c.txt=c@0", "zapas/"}
        << QStringList{"{root}/dane/b.txt\\b.txt{nul}zzz", "{root}/dane/c.txt\\b.txt{nul}yyy"}
        << QStringList{"NotCopied /dane/b.txt", "NotCopied /dane/c.txt"}
        << QStringList{"zapas/b.txt=<none>"};
    QTest::newRow("NUL in a path alone")
        << to << QStringList{"dane/a.txt=a@0", "zapas/"} << QStringList{"{root}/dane/a.txt{nul}"}
        << QStringList{"NotCopied /dane/a.txt{nul}"} << QStringList{"zapas/a.txt=<none>"};
    QTest::newRow("NUL among the blanks before the divider")
        << to << QStringList{"dane/a.txt=a@0", "zapas/"}
        << QStringList{"{root}/dane/a.txt {nul}\\c.txt"} << QStringList{"NotCopied /dane/a.txt"}
        << QStringList{"zapas/c.txt=<none>"};
    // A file whose name holds U+FFFD is another file.
    QTest::newRow("undefined Windows-1250 byte")
        << to << QStringList{"dane/a\uFFFD.txt=zastepczy@0", "zapas/"}
        << QStringList{"{root}/dane/a{x81}.txt"} << QStringList{"MissingSource /dane/a\uFFFD.txt"}
        << QStringList{"zapas/a\uFFFD.txt=<none>"};
    QTest::newRow("undefined Windows-1250 byte, restoring")
        << back << QStringList{"dane/", "zapas/a\uFFFD.txt=kopia@0"}
        << QStringList{"{root}/dane/a{x81}.txt"} << QStringList{"MissingSource /zapas/a\uFFFD.txt"}
        << QStringList{"dane/a\uFFFD.txt=<none>"};
    QTest::newRow("Windows-1250 line")
        << to << QStringList{"dane/zażółć.txt=tekst@0", "zapas/"}
        << QStringList{"{root}/dane/{zazolc}.txt"} << QStringList{"Copied /zapas/zażółć.txt"}
        << QStringList{"zapas/zażółć.txt=tekst"};
}

void TestPassBatch::linesRefusedByTheirText()
{
    QFETCH(Direction, direction);
    QFETCH(QStringList, files);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, results);
    QFETCH(QStringList, contents);
    checkPass(direction, files, lines, {}, results, contents);
}

void TestPassBatch::everyCheckSpeaksBeforeARefusal_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("savedAnew"); // a source the seam saves anew while it is copied
    QTest::addColumn<bool>("alone");        // the one-at-a-time copy gives the same
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("contents");

    const auto to = Direction::ToContainer;
    const auto back = Direction::FromContainer;
    const QString older = QStringLiteral("OlderFile ");
    const QString missing = QStringLiteral("MissingSource ");
    const QString refused = QStringLiteral("NotCopied ");
    const QStringList twoPlaces{"{root}/p1/a.txt", "{root}/p2/a.txt"};

    // Two entries sharing one copy: the second is still checked as any entry is.
    QTest::newRow("shared copy, second source missing")
        << to << QStringList{"p1/a.txt=p1@50", "zapas/"} << twoPlaces << QString() << false
        << QStringList{"Copied /zapas/a.txt", missing + "/p2/a.txt"}
        << QStringList{"zapas/a.txt=p1"};
    QTest::newRow("shared copy, second source older than the first one's copy")
        << to << QStringList{"p1/a.txt=p1@50", "p2/a.txt=p2@100", "zapas/"} << twoPlaces
        << QString() << false << QStringList{"Copied /zapas/a.txt", older + "/p2/a.txt"}
        << QStringList{"zapas/a.txt=p1"};
    QTest::newRow("shared copy, second source newer")
        << to << QStringList{"p1/a.txt=p1@50", "p2/a.txt=p2@0", "zapas/"} << twoPlaces << QString()
        << false << QStringList{"Copied /zapas/a.txt", refused + "/p2/a.txt"}
        << QStringList{"zapas/a.txt=p1"};
    QTest::newRow("shared copy, restoring over a newer second place")
        << back << QStringList{"p1/a.txt=p1@100", "p2/a.txt=p2@0", "zapas/a.txt=kopia@50"}
        << twoPlaces << QString() << false
        << QStringList{"Copied /p1/a.txt", older + "/zapas/a.txt"}
        << QStringList{"p1/a.txt=kopia", "p2/a.txt=p2"};
    QTest::newRow("shared copy, restoring into a missing second place")
        << back << QStringList{"p1/a.txt=p1@100", "p2/", "zapas/a.txt=kopia@50"} << twoPlaces
        << QString() << false << QStringList{"Copied /p1/a.txt", refused + "/zapas/a.txt"}
        << QStringList{"p1/a.txt=kopia", "p2/a.txt=<none>"};
    QTest::newRow("shared copy missing, restoring")
        << back << QStringList{"p1/a.txt=p1@100", "p2/a.txt=p2@0", "zapas/"} << twoPlaces
        << QString() << false << QStringList{missing + "/zapas/a.txt", missing + "/zapas/a.txt"}
        << QStringList{};

    // A copy that would be the list.
    const QString list = QStringLiteral("zapas/Brovena.ini=lista@50");
    QTest::newRow("copy named the list, source missing")
        << to << QStringList{list, "dane/x/"} << QStringList{"{root}/dane/x/Brovena.ini"}
        << QString() << false << QStringList{missing + "/dane/x/Brovena.ini"} << QStringList{};
    QTest::newRow("copy named the list, source older than the list")
        << to << QStringList{list, "dane/x/Brovena.ini=x@100"}
        << QStringList{"{root}/dane/x/Brovena.ini"} << QString() << false
        << QStringList{older + "/dane/x/Brovena.ini"} << QStringList{"zapas/Brovena.ini=lista"};
    QTest::newRow("copy named the list, source newer")
        << to << QStringList{list, "dane/x/Brovena.ini=x@0"}
        << QStringList{"{root}/dane/x/Brovena.ini"} << QString() << false
        << QStringList{refused + "/dane/x/Brovena.ini"} << QStringList{"zapas/Brovena.ini=lista"};
    QTest::newRow("restoring the list over a newer file")
        << back << QStringList{list, "dane/nowe.txt=nowe@0"}
        << QStringList{"{root}/dane/nowe.txt\\Brovena.ini"} << QString() << false
        << QStringList{older + "/zapas/Brovena.ini"} << QStringList{"dane/nowe.txt=nowe"};
    QTest::newRow("restoring over the list, copy missing")
        << back << QStringList{list} << QStringList{"{root}/zapas/Brovena.ini\\kopia.ini"}
        << QString() << false << QStringList{missing + "/zapas/kopia.ini"}
        << QStringList{"zapas/Brovena.ini=lista"};
    QTest::newRow("restoring over the list, copy older")
        << back << QStringList{list, "zapas/kopia.ini=kopia@100"}
        << QStringList{"{root}/zapas/Brovena.ini\\kopia.ini"} << QString() << false
        << QStringList{older + "/zapas/kopia.ini"} << QStringList{"zapas/Brovena.ini=lista"};

    // A copy name leading out of the container: what lies outside is never looked at, so a
    // newer file there makes no older-file line, and restoring tells nothing of it.
    const QString out = QStringLiteral("{root}/dane/a.txt\\../z.txt");
    QTest::newRow("'..' backing up, source missing")
        << to << QStringList{"dane/", "z.txt=z@0", "zapas/"} << QStringList{out} << QString()
        << true << QStringList{missing + "/dane/a.txt"} << QStringList{"z.txt=z"};
    QTest::newRow("'..' backing up, newer file outside")
        << to << QStringList{"dane/a.txt=a@100", "z.txt=z@0", "zapas/"} << QStringList{out}
        << QString() << true << QStringList{refused + "/dane/a.txt"} << QStringList{"z.txt=z"};
    QTest::newRow("'..' restoring, nothing outside")
        << back << QStringList{"dane/a.txt=a@0", "zapas/"} << QStringList{out} << QString() << true
        << QStringList{refused + "/zapas/../z.txt"} << QStringList{"dane/a.txt=a"};
    QTest::newRow("'..' restoring, older file outside")
        << back << QStringList{"dane/a.txt=a@0", "z.txt=z@100", "zapas/"} << QStringList{out}
        << QString() << true << QStringList{refused + "/zapas/../z.txt"}
        << QStringList{"dane/a.txt=a"};
    const QString throughLink = QStringLiteral("{root}/dane/a.txt\\out/z.txt");
    QTest::newRow("link out, source missing")
        << to << QStringList{"dane/", "z.txt=z@0", "zapas/out->.."} << QStringList{throughLink}
        << QString() << false << QStringList{missing + "/dane/a.txt"} << QStringList{"z.txt=z"};
    QTest::newRow("link out, newer file outside")
        << to << QStringList{"dane/a.txt=a@100", "z.txt=z@0", "zapas/out->.."}
        << QStringList{throughLink} << QString() << false << QStringList{refused + "/dane/a.txt"}
        << QStringList{"z.txt=z"};
    QTest::newRow("link out, restoring, nothing outside")
        << back << QStringList{"dane/a.txt=a@0", "zapas/out->.."} << QStringList{throughLink}
        << QString() << false << QStringList{refused + "/zapas/out/z.txt"}
        << QStringList{"dane/a.txt=a"};

    // A copy named with a wildcard: the pattern is looked at in the container, as any copy.
    const QString pattern = QStringLiteral("{root}/dane/a.txt\\*.txt");
    QTest::newRow("wildcard copy name, newer match")
        << to << QStringList{"dane/a.txt=a@100", "zapas/b.txt=b@0"} << QStringList{pattern}
        << QString() << true << QStringList{older + "/dane/a.txt"} << QStringList{"zapas/b.txt=b"};
    QTest::newRow("wildcard copy name, older match")
        << to << QStringList{"dane/a.txt=a@0", "zapas/b.txt=b@100"} << QStringList{pattern}
        << QString() << true << QStringList{refused + "/dane/a.txt"}
        << QStringList{"zapas/b.txt=b"};
    QTest::newRow("wildcard copy name, source missing")
        << to << QStringList{"dane/", "zapas/b.txt=b@100"} << QStringList{pattern} << QString()
        << true << QStringList{missing + "/dane/a.txt"} << QStringList{};
    QTest::newRow("wildcard copy name, restoring an older match")
        << back << QStringList{"dane/a.txt=a@0", "zapas/b.txt=b@100"} << QStringList{pattern}
        << QString() << true << QStringList{older + "/zapas/*.txt"} << QStringList{"dane/a.txt=a"};
    QTest::newRow("wildcard copy name, restoring a newer match")
        << back << QStringList{"dane/a.txt=a@100", "zapas/b.txt=b@0"} << QStringList{pattern}
        << QString() << true << QStringList{refused + "/zapas/*.txt"}
        << QStringList{"dane/a.txt=a"};
    QTest::newRow("wildcard copy name, restoring without a match")
        << back << QStringList{"dane/a.txt=a@100", "zapas/"} << QStringList{pattern} << QString()
        << true << QStringList{missing + "/zapas/*.txt"} << QStringList{"dane/a.txt=a"};

    // What the text alone refuses still lets the path that may be looked at speak.
    QTest::newRow("NUL in the copy's name, source missing")
        << to << QStringList{"dane/", "zapas/b.txt=b@0"}
        << QStringList{"{root}/dane/a.txt\\b.txt{nul}x"} << QString() << true
        << QStringList{missing + "/dane/a.txt"} << QStringList{"zapas/b.txt=b"};
    // The system would read the listed path only up to the NUL: dane/a.txt, another file.
    QTest::newRow("NUL in the listed path, restoring")
        << back << QStringList{"dane/a.txt=a@0", "zapas/b.txt=b@100"}
        << QStringList{"{root}/dane/a.txt{nul}x\\b.txt"} << QString() << true
        << QStringList{refused + "/zapas/b.txt"} << QStringList{"dane/a.txt=a"};
    QTest::newRow("NUL in the listed path, restoring a missing copy")
        << back << QStringList{"dane/a.txt=a@0", "zapas/"}
        << QStringList{"{root}/dane/a.txt{nul}x\\b.txt"} << QString() << true
        << QStringList{missing + "/zapas/b.txt"} << QStringList{"dane/a.txt=a"};
    QTest::newRow("NUL in the listed path")
        << to << QStringList{"dane/a.txt=a@0", "zapas/"}
        << QStringList{"{root}/dane/a.txt{nul}x\\b.txt"} << QString() << true
        << QStringList{refused + "/dane/a.txt{nul}x"} << QStringList{"zapas/b.txt=<none>"};
    QTest::newRow("undefined byte in the copy's name")
        << to << QStringList{"dane/a.txt=a@0", "zapas/"}
        << QStringList{"{root}/dane/a.txt\\b{x81}.txt"} << QString() << true
        << QStringList{refused + "/dane/a.txt"} << QStringList{};
    QTest::newRow("undefined byte in the copy's name, source missing")
        << to << QStringList{"dane/", "zapas/"} << QStringList{"{root}/dane/a.txt\\b{x81}.txt"}
        << QString() << true << QStringList{missing + "/dane/a.txt"} << QStringList{};
    QTest::newRow("undefined byte in the listed folder, restoring")
        << back << QStringList{"dane/", "zapas/"} << QStringList{"{root}/dane{x81}/a.txt"}
        << QString() << true << QStringList{missing + "/zapas/a.txt"} << QStringList{};
    const QString longName = QString(256, u'n');
    QTest::newRow("copy's name too long, source missing")
        << to << QStringList{"dane/", "zapas/"} << QStringList{"{root}/dane/a.txt\\" + longName}
        << QString() << true << QStringList{missing + "/dane/a.txt"} << QStringList{};
    QTest::newRow("listed name too long, restoring a missing copy")
        << back << QStringList{"dane/", "zapas/"}
        << QStringList{"{root}/dane/" + longName + "\\a.txt"} << QString() << true
        << QStringList{missing + "/zapas/a.txt"} << QStringList{};
    QTest::newRow("listed path ending in '..', missing")
        << to << QStringList{"zapas/x.txt=x@0"} << QStringList{"{root}/dane/sub/..\\x.txt"}
        << QString() << true << QStringList{missing + "/dane/sub/.."} << QStringList{};
    // A folder's time is never compared: a newer copy makes no older-file line.
    QTest::newRow("listed path ending in '..'")
        << to << QStringList{"dane/sub/", "zapas/x.txt=x@0"}
        << QStringList{"{root}/dane/sub/..\\x.txt"} << QString() << true
        << QStringList{refused + "/dane/sub/.."} << QStringList{"zapas/x.txt=x"};
    QTest::newRow("line naming nothing")
        << to << QStringList{"zapas/"} << QStringList{""} << QString() << true
        << QStringList{missing} << QStringList{};
    QTest::newRow("line naming nothing, restoring")
        << back << QStringList{"zapas/"} << QStringList{""} << QString() << true
        << QStringList{missing + "/zapas/"} << QStringList{};

    // Times the stamps cannot hold compare by the real times, in two-second slots. listed: how
    // the listed file's slot compares with the copy's.
    enum class Slot { Earlier, Same, Later };
    const auto ages = [&](const char *tag, qint64 listed, qint64 copy, Slot slot) {
        const QStringList files{"dane/a.txt=LISTED@" + at(listed), "zapas/a.txt=COPY@" + at(copy)};
        const QStringList line{"{root}/dane/a.txt"};
        QTest::addRow("%s", tag) << to << files << line << QString() << true
                                 << QStringList{slot == Slot::Earlier ? older + "/dane/a.txt"
                                                                      : "Copied /zapas/a.txt"}
                                 << QStringList{slot == Slot::Earlier ? "zapas/a.txt=COPY"
                                                                      : "zapas/a.txt=LISTED"};
        QTest::addRow("%s, restoring", tag)
            << back << files << line << QString() << true
            << QStringList{slot == Slot::Later ? older + "/zapas/a.txt" : "Copied /dane/a.txt"}
            << QStringList{slot == Slot::Later ? "dane/a.txt=LISTED" : "dane/a.txt=COPY"};
    };
    const qint64 in1960 = -315619200, in1975 = 157766400;
    const qint64 in2200 = 7258118400, in2300 = 10413792000;
    const qint64 inside = BaseTime.toSecsSinceEpoch();
    ages("1960 against 1975", in1960, in1975, Slot::Earlier);
    ages("1975 against 1960", in1975, in1960, Slot::Later);
    ages("2300 against 2200", in2300, in2200, Slot::Later);
    ages("2200 against 2300", in2200, in2300, Slot::Earlier);
    ages("1975 against 1985", in1975, 504921600, Slot::Earlier);
    ages("2200 against 2100", in2200, 4102444800, Slot::Later);
    ages("mtime 0 against the range", 0, inside, Slot::Earlier);
    ages("mtime 1 against the range", 1, inside, Slot::Earlier);
    ages("the range against mtime 0", inside, 0, Slot::Later);
    ages("mtime 1 against 0", 1, 0, Slot::Same);
    ages("mtime 2 against 1", 2, 1, Slot::Later);
    ages("1960, within one slot", in1960 + 1, in1960, Slot::Same);
    ages("1960, the next slot", in1960 + 2, in1960 + 1, Slot::Later);
    ages("2300, within one slot", in2300 + 1, in2300, Slot::Same);
    // Inside the range, as before: the stamps' two-second slots.
    ages("2024, within one slot", inside + 1, inside, Slot::Same);
    ages("2024, the next slot", inside + 2, inside + 1, Slot::Later);

    // A source saved anew while it is copied is copied again, as it then stands.
    QTest::newRow("source saved anew while copied")
        << to << QStringList{"dane/notatki.txt=stara tresc, dluzsza niz nowa@100", "zapas/"}
        << QStringList{"{root}/dane/notatki.txt"} << QString("dane/notatki.txt") << true
        << QStringList{"Copied /zapas/notatki.txt"}
        << QStringList{"zapas/notatki.txt=nowa tresc\n", "dane/notatki.txt=nowa tresc\n"};
    QTest::newRow("copy saved anew while restored")
        << back << QStringList{"zapas/notatki.txt=stara tresc@0", "dane/"}
        << QStringList{"{root}/dane/notatki.txt"} << QString("zapas/notatki.txt") << true
        << QStringList{"Copied /dane/notatki.txt"}
        << QStringList{"dane/notatki.txt=nowa tresc\n", "zapas/notatki.txt=nowa tresc\n"};
}

void TestPassBatch::everyCheckSpeaksBeforeARefusal()
{
    QFETCH(Direction, direction);
    QFETCH(QStringList, files);
    QFETCH(QStringList, lines);
    QFETCH(QString, savedAnew);
    QFETCH(bool, alone);
    QFETCH(QStringList, results);
    QFETCH(QStringList, contents);

    if (alone) {
        QTemporaryDir dir;
        const QString one = dir.path();
        for (const QString &item : files)
            lay(one, withRoot(item, one));
        const SavingAnew saving(one, savedAnew);
        QList<EntryResult> expected;
        FileCopier copier(operations());
        for (const QString &line : std::as_const(lines))
            expected << TransferEntry(lineOf(line, one), one + QStringLiteral("/zapas"), direction,
                                      copier);
        copier.flushFolders();
        QCOMPARE(resultTexts(expected, one).replaceInStrings(QChar(u'\0'), QStringLiteral("{nul}")),
                 results);
        compareContents(one, contents);
    }
    checkPass(direction, files, lines, {}, results, contents, savedAnew);
}

// A container on an exFAT stick, through the FUSE driver: every spelling of a name is one
// file, and each spelling has its own inode, so only the folder's own probe can tell.
void TestPassBatch::exfatContainer()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    const ExfatDisk stick(root + QStringLiteral("/exfat.img"), root + QStringLiteral("/zapas"));
    if (!stick.skipReason().isEmpty())
        QSKIP(qPrintable(stick.skipReason()));

    for (const char *item :
         {"zapas/Brovena.ini=lista@50", "zapas/sub/", "p1/Notatki.txt=p1@0", "p2/notatki.txt=p2@0",
          "dane/y.txt=y@0", "dane/s.txt=s@0", "dane/t.txt=t@0"})
        lay(root, QString::fromUtf8(item));
    const QStringList lines{
        "{root}/p1/Notatki.txt",          "{root}/p2/notatki.txt",
        "{root}/dane/y.txt\\BROVENA.INI", "{root}/dane/s.txt\\sub/s.txt",
        "{root}/dane/t.txt\\SUB/s.txt",   "{root}/zapas/BROVENA.INI\\kopia.ini"};
    QCOMPARE(resultTexts(runPass(Direction::ToContainer, root, lines), root),
             (QStringList{"Copied /zapas/Notatki.txt", "NotCopied /p2/notatki.txt",
                          "NotCopied /dane/y.txt", "Copied /zapas/sub/s.txt",
                          "NotCopied /dane/t.txt", "Copied /zapas/kopia.ini"}));
    compareContents(root, {"zapas/Brovena.ini=lista", "zapas/notatki.txt=p1", "zapas/sub/s.txt=s",
                           "zapas/kopia.ini=lista"});
    // The copies made newer than their files, so that a restore would take each of them.
    lay(root, QStringLiteral("zapas/Notatki.txt=kopia p1@-100"));
    lay(root, QStringLiteral("zapas/kopia.ini=kopia listy@-100"));
    // The list, older than dane/y.txt, is the older file before it is the list.
    QCOMPARE(resultTexts(runPass(Direction::FromContainer, root, lines), root),
             (QStringList{"Copied /p1/Notatki.txt", "NotCopied /zapas/notatki.txt",
                          "OlderFile /zapas/BROVENA.INI", "Copied /dane/s.txt",
                          "NotCopied /zapas/SUB/s.txt", "NotCopied /zapas/kopia.ini"}));
    compareContents(root, {"p1/Notatki.txt=kopia p1", "p2/notatki.txt=p2", "dane/y.txt=y",
                           "dane/t.txt=t", "zapas/Brovena.ini=lista"});
    QCOMPARE(hiddenFiles(root), QStringList());
}

// The syncs of the stick's batches, and which of them fail.
std::atomic<int> stickSyncs = 0;
std::atomic<int> stickFolderSyncs = 0;
std::atomic<int> stickSyncsFailing = 0; // the first this many fail
std::atomic<int> stickModeChanges = 0;

void TestPassBatch::exfatBatchOneSync_data()
{
    QTest::addColumn<int>("failing");
    QTest::addColumn<int>("syncs");
    QTest::addColumn<bool>("copied");

    // exfat-fuse writes the whole device at every fsync: one covers the batch.
    QTest::newRow("one sync for all") << 0 << 1 << true;
    // A failed one says nothing of each file: each is synced alone, and stands.
    QTest::newRow("each file after a failed one") << 1 << 1 + 8 << true;
    // Nothing reached the disk: no line, the old copies whole, no hidden name left.
    QTest::newRow("none") << 1000 << 1 + 8 << false;
}

// A batch of copies onto an exFAT stick through the FUSE driver: its files and folders are
// put on the disk with one fsync and one folder flush, not one for each; and the bits, which
// the stick drops, are given only to the first new file of each folder.
void TestPassBatch::exfatBatchOneSync()
{
    QFETCH(int, failing);
    QFETCH(int, syncs);
    QFETCH(bool, copied);

    QTemporaryDir dir;
    const QString root = dir.path();
    const ExfatDisk stick(root + QStringLiteral("/exfat.img"), root + QStringLiteral("/zapas"));
    if (!stick.skipReason().isEmpty())
        QSKIP(qPrintable(stick.skipReason()));

    const FileOperations saved = operations();
    const auto restore = qScopeGuard([saved] { operations() = saved; });
    stickSyncs = 0;
    stickFolderSyncs = 0;
    stickSyncsFailing = failing;
    operations().syncFile = [](int fd) {
        if (stickSyncs++ < stickSyncsFailing) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    };
    operations().syncFolder = [](int fd, const QByteArray &) {
        ++stickFolderSyncs;
        return ::fsync(fd);
    };
    stickModeChanges = 0;
    operations().changeMode = [](int fd, mode_t mode) {
        ++stickModeChanges;
        return ::fchmod(fd, mode);
    };

    QStringList lines, results, contents;
    for (int i = 0; i < 8; ++i) {
        // Half of them new, half replacing older copies; some in a folder of the stick.
        const QString name = QStringLiteral("plik%1.txt").arg(i);
        const QString copy = (i % 4 == 3 ? QStringLiteral("sub/") : QString()) + name;
        lay(root, QStringLiteral("dane/%1=nowy %2@0").arg(name).arg(i));
        if (i % 2) {
            lay(root, QStringLiteral("zapas/%1=stary %2").arg(copy).arg(i));
            // The driver stamps a file with the time it is closed: the old time set after.
            const struct timespec old[2] = {{BaseTime.toSecsSinceEpoch() - 100, 0},
                                            {BaseTime.toSecsSinceEpoch() - 100, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(root + "/zapas/" + copy).constData(),
                                 old, 0),
                     0);
        }
        lines << QStringLiteral("{root}/dane/%1\\%2").arg(name, copy);
        results << (copied ? QStringLiteral("Copied /zapas/") + copy
                           : QStringLiteral("NotCopied /dane/") + name);
        contents << QStringLiteral("zapas/%1=%2")
                        .arg(copy)
                        .arg(copied ? QStringLiteral("nowy %1").arg(i)
                                    : (i % 2 ? QStringLiteral("stary %1").arg(i)
                                             : QStringLiteral("<none>")));
    }
    lay(root, QStringLiteral("zapas/sub/"));
    lay(root, QStringLiteral("zapas/Brovena.ini=lista@50"));

    QCOMPARE(resultTexts(runPass(Direction::ToContainer, root, lines), root), results);
    compareContents(root, contents);
    QCOMPARE(stickSyncs.load(), syncs);
    // Where the renames were made, one folder's flush writes them all.
    QCOMPARE(stickFolderSyncs.load(), copied ? 1 : 0);
    QCOMPARE(stickModeChanges.load(), 2); // zapas and zapas/sub
    QCOMPARE(hiddenFiles(root), QStringList());
}

void TestPassBatch::nothingOutsideIsOpened_data()
{
    QTest::addColumn<Direction>("direction");

    QTest::newRow("restoring") << Direction::FromContainer;
    QTest::newRow("backing up") << Direction::ToContainer;
}

// Neither the pass nor its read-ahead opens a file outside the container for an entry that
// is refused, nor one whose line holds a NUL.
void TestPassBatch::nothingOutsideIsOpened()
{
    QFETCH(Direction, direction);

    QTemporaryDir dir;
    const QString root = dir.path();
    for (const QString &item :
         {QStringLiteral("prywatne/klucz=klucz@100"), QStringLiteral("zapas/out->../prywatne"),
          QStringLiteral("zapas/klucz->../prywatne/klucz"), QStringLiteral("dane/a.txt=a@0"),
          QStringLiteral("zapas/x.txt=x@100")})
        lay(root, item);
    const QString secret = root + QStringLiteral("/prywatne/klucz");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([&] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(secret).constData(),
                                IN_OPEN | IN_ACCESS | IN_MODIFY) >= 0);

    // The last line's copy is there, of its listed file's age: only the NUL keeps it back.
    QStringList lines{"{root}/dane/a.txt\\../prywatne/klucz", "{root}/dane/a.txt\\out/klucz",
                      "{root}/dane/a.txt\\klucz", "{root}/prywatne/klucz{nul}\\x.txt"};
    for (QString &line : lines)
        line = lineOf(line, root);
    {
        PassBatch batch(direction, root + QStringLiteral("/zapas"), listOf(root),
                        PathStyle::Native(), operations());
        batch.readAhead(lines);
        QTest::qSleep(200); // the read-ahead has had its go at every line
        for (const QString &line : std::as_const(lines))
            batch.add(line);
        const QList<EntryResult> results = TakeResults(batch);
        QCOMPARE(results.size(), lines.size());
        for (const EntryResult &result : results)
            QCOMPARE(result.outcome, Outcome::NotCopied);
    }
    char events[4096];
    QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1));
    QCOMPARE(errno, EAGAIN);
    compareContents(root, {"prywatne/klucz=klucz"});
}

void TestPassBatch::targetChangedBeforeCommit_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("change"); // "path=content@age", "remove path" or "lock path"
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("content"); // of the target afterwards

    const auto to = Direction::ToContainer;
    const auto back = Direction::FromContainer;
    const QStringList restore{"zapas/notatki.txt=kontener@50", "dane/notatki.txt=stare@100"};
    const QString line = QStringLiteral("{root}/dane/notatki.txt");
    const QString refused = QStringLiteral("OlderFile /zapas/notatki.txt");
    const QString restored = QStringLiteral("Copied /dane/notatki.txt");
    QTest::newRow("edited while staged")
        << back << restore << line << "dane/notatki.txt=edycja@0" << refused << "edycja";
    QTest::newRow("edited, still older")
        << back << restore << line << "dane/notatki.txt=edycja@80" << restored << "kontener";
    // The age rule's two-second slots: equal stamps copy.
    QTest::newRow("edited to the copy's time")
        << back << restore << line << "dane/notatki.txt=edycja@51" << restored << "kontener";
    QTest::newRow("appeared, newer")
        << back << QStringList{"zapas/notatki.txt=kontener@50", "dane/"} << line
        << "dane/notatki.txt=nowy@0" << refused << "nowy";
    QTest::newRow("appeared, older")
        << back << QStringList{"zapas/notatki.txt=kontener@50", "dane/"} << line
        << "dane/notatki.txt=nowy@100" << restored << "kontener";
    QTest::newRow("vanished") << back << restore << line << "remove dane/notatki.txt" << restored
                              << "kontener";
    QTest::newRow("made read-only") << back << restore << line << "lock dane/notatki.txt"
                                    << "NotCopied /zapas/notatki.txt"
                                    << "stare";
    // A file that already held the copy's bytes is kept, with only its time set; written to
    // before the commit, it holds them no more.
    const QStringList same{"zapas/notatki.txt=kontener@50", "dane/notatki.txt=kontener@100"};
    QTest::newRow("same bytes, edited while staged")
        << back << same << line << "dane/notatki.txt=edycja@0" << refused << "edycja";
    QTest::newRow("same bytes, edited while staged, still older")
        << back << same << line << "dane/notatki.txt=edycja@80"
        << "NotCopied /zapas/notatki.txt"
        << "edycja";
    QTest::newRow("same bytes, vanished while staged")
        << back << same << line << "remove dane/notatki.txt"
        << "NotCopied /zapas/notatki.txt"
        << "<none>";
    QTest::newRow("same bytes, unchanged while staged")
        << back << same << line << "dane/inne.txt=x@0" << restored << "x";
    QTest::newRow("container copy edited")
        << to << QStringList{"dane/a.txt=nowy@10", "zapas/a.txt=stary@100"} << "{root}/dane/a.txt"
        << "zapas/a.txt=edycja@0"
        << "OlderFile /dane/a.txt"
        << "edycja";
}

void TestPassBatch::targetChangedBeforeCommit()
{
    QFETCH(Direction, direction);
    QFETCH(QStringList, files);
    QFETCH(QString, line);
    QFETCH(QString, change);
    QFETCH(QString, result);
    QFETCH(QString, content);

    QTemporaryDir dir;
    const QString root = dir.path();
    for (const QString &item : files)
        lay(root, item);
    PassBatch batch(direction, root + QStringLiteral("/zapas"), listOf(root), PathStyle::Native(),
                    operations());
    batch.add(withRoot(line, root));

    const QString changed = root + u'/' + change.section(u' ', -1).section(u'=', 0, 0);
    if (change.startsWith(QStringLiteral("remove ")))
        QVERIFY(QFile::remove(changed));
    else if (change.startsWith(QStringLiteral("lock ")))
        QVERIFY(QFile::setPermissions(changed, QFileDevice::ReadOwner));
    else
        lay(root, change);

    QCOMPARE(resultTexts(TakeResults(batch), root), QStringList{result});
    compareContents(root, {changed.mid(root.size() + 1) + u'=' + content});
    QCOMPARE(hiddenFiles(root), QStringList());
}

void TestPassBatch::stagedCopiesGoInBeforeALargeFile()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("dane/maly.txt=maly@0"));
    lay(root, QStringLiteral("zapas/"));
    QFile large(root + QStringLiteral("/dane/duzy.bin"));
    QVERIFY(large.open(QIODevice::WriteOnly));
    QVERIFY(large.write(QByteArray(16 * 1024 * 1024, 'd')) == 16 * 1024 * 1024);
    large.close();

    PassBatch batch(Direction::ToContainer, root + QStringLiteral("/zapas"), listOf(root),
                    PathStyle::Native(), operations());
    batch.add(root + QStringLiteral("/dane/maly.txt"));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/zapas/maly.txt")));
    batch.add(root + QStringLiteral("/dane/duzy.bin"));
    // In place before the large copy began, while the large one waits for the next commit.
    compareContents(root, {"zapas/maly.txt=maly", "zapas/duzy.bin=<none>"});
    QCOMPARE(resultTexts(TakeResults(batch), root),
             (QStringList{"Copied /zapas/maly.txt", "Copied /zapas/duzy.bin"}));
    QCOMPARE(QFileInfo(root + QStringLiteral("/zapas/duzy.bin")).size(), 16 * 1024 * 1024);
}

void TestPassBatch::longCopyToldBeforeItBegins_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("takesLong");
    QTest::addColumn<QStringList>("before"); // settled once the checks have run
    QTest::addColumn<QStringList>("after");  // settled once the copy is on the disk

    const QStringList both{"Copied /zapas/maly.txt", "Copied /zapas/duzy.bin"};
    QTest::newRow("just under a megabyte")
        << qint64(1024 * 1024 - 1) << false << QStringList() << both;
    QTest::newRow("a megabyte, the staged copy still waiting")
        << qint64(1024 * 1024) << true << QStringList() << both;
    QTest::newRow("large, the staged copy in place first")
        << qint64(8 * 1024 * 1024) << true << QStringList{"Copied /zapas/maly.txt"}
        << QStringList{"Copied /zapas/duzy.bin"};
}

void TestPassBatch::longCopyToldBeforeItBegins()
{
    QFETCH(qint64, size);
    QFETCH(bool, takesLong);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("dane/maly.txt=maly@0"));
    lay(root, QStringLiteral("zapas/"));
    QFile source(root + QStringLiteral("/dane/duzy.bin"));
    QVERIFY(source.open(QIODevice::WriteOnly));
    QVERIFY(source.write(QByteArray(size, 'd')) == size);
    source.close();

    PassBatch batch(Direction::ToContainer, root + QStringLiteral("/zapas"), listOf(root),
                    PathStyle::Native(), operations());
    batch.add(root + QStringLiteral("/dane/maly.txt"));
    batch.start(root + QStringLiteral("/dane/duzy.bin"));
    PassBatch::Copy copy = batch.work();
    QCOMPARE(copy.takesLong(), takesLong);
    // What is handed out now shows while the copy runs: nothing of it is written yet.
    QCOMPARE(batch.takeStarted().size(), 2);
    QCOMPARE(resultTexts(ResultsOf(batch.takeSettled(PassBatch::Wait::No)), root), before);
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/zapas/duzy.bin")));
    batch.copy(std::move(copy));
    QCOMPARE(resultTexts(TakeResults(batch), root), after);
    QCOMPARE(QFileInfo(root + QStringLiteral("/zapas/duzy.bin")).size(), size);
}

void TestPassBatch::failedFolderFlush()
{
    const FileOperations saved = operations();
    const auto restore = qScopeGuard([saved] { operations() = saved; });
    operations().syncFolder = [](int fd, const QByteArray &folder) {
        if (folder.endsWith("/zle")) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    };
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char *item : {"dane/a.txt=a@0", "dane/b.txt=b@0", "dane/c.txt=c@0", "zapas/zle/"})
        lay(root, QString::fromUtf8(item));

    const QStringList lines{"{root}/dane/a.txt", "{root}/dane/b.txt\\zle/b.txt",
                            "{root}/dane/c.txt\\zle/c.txt"};
    QCOMPARE(
        resultTexts(runPass(Direction::ToContainer, root, lines), root),
        (QStringList{"Copied /zapas/a.txt", "NotCopied /dane/b.txt", "NotCopied /dane/c.txt"}));
}

void TestPassBatch::failedFileSystemSync_data()
{
    QTest::addColumn<bool>("filesSync"); // whether an fsync of each file still works
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("contents");

    QTest::newRow("each file synced instead")
        << true << QStringList{"Copied /zapas/a.txt", "Copied /zapas/b.txt"}
        << QStringList{"zapas/a.txt=new a", "zapas/b.txt=new b"};
    QTest::newRow("files not synced either")
        << false << QStringList{"NotCopied /dane/a.txt", "NotCopied /dane/b.txt"}
        << QStringList{"zapas/a.txt=<none>", "zapas/b.txt=old b"};
}

void TestPassBatch::failedFileSystemSync()
{
    QFETCH(bool, filesSync);
    QFETCH(QStringList, results);
    QFETCH(QStringList, contents);

    const FileOperations saved = operations();
    const auto restore = qScopeGuard([saved] { operations() = saved; });
    // A write-back error somewhere on the file system, perhaps in a file of another program.
    operations().syncFileSystem = [](int) {
        errno = EIO;
        return -1;
    };
    if (!filesSync) {
        operations().syncFile = [](int) {
            errno = EIO;
            return -1;
        };
    }
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char *item : {"dane/a.txt=new a@0", "dane/b.txt=new b@0", "zapas/b.txt=old b@100"})
        lay(root, QString::fromUtf8(item));

    QCOMPARE(resultTexts(
                 runPass(Direction::ToContainer, root, {"{root}/dane/a.txt", "{root}/dane/b.txt"}),
                 root),
             results);
    compareContents(root, contents);
    QCOMPARE(hiddenFiles(root), QStringList());
}

void TestPassBatch::directionReachesCopies_data()
{
    QTest::addColumn<bool>("batched"); // through PassBatch, or entry by entry

    QTest::newRow("batch") << true;
    QTest::newRow("one at a time") << false;
}

void TestPassBatch::directionReachesCopies()
{
    QFETCH(bool, batched);

    QTemporaryDir dir;
    const QString root = dir.path();
    const QString container = root + QStringLiteral("/zapas");
    const auto pass = [&](Direction direction, const QStringList &lines) {
        QList<EntryResult> results;
        if (batched) {
            PassBatch batch(direction, container, listOf(root), PathStyle::Native(), operations());
            for (const QString &line : lines)
                batch.add(root + line);
            results = TakeResults(batch);
        } else {
            FileCopier copier(operations());
            for (const QString &line : lines)
                results << TransferEntry(root + line, container, direction, copier);
        }
        return resultTexts(results, root);
    };
    const auto modeOf = [&](const QString &file) {
        struct stat st = {};
        ::stat(QFile::encodeName(root + file).constData(), &st);
        return st.st_mode & 07777;
    };

    // A read-only source, backed up twice: the read-only copy of the first backup is
    // replaced by the second.
    lay(root, QStringLiteral("dane/ro.txt=first@20"));
    lay(root, QStringLiteral("zapas/"));
    const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/dane/ro.txt"), readOnly));
    QCOMPARE(pass(Direction::ToContainer, {"/dane/ro.txt"}), QStringList{"Copied /zapas/ro.txt"});
    QCOMPARE(modeOf(QStringLiteral("/zapas/ro.txt")), mode_t(0444));
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/dane/ro.txt"),
                                  readOnly | QFileDevice::WriteOwner));
    lay(root, QStringLiteral("dane/ro.txt=second@10"));
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/dane/ro.txt"), readOnly));
    QCOMPARE(pass(Direction::ToContainer, {"/dane/ro.txt"}), QStringList{"Copied /zapas/ro.txt"});
    QCOMPARE(snapshot(container).value("/ro.txt").section(u' ', 0, 0), QStringLiteral("second"));

    // A restore keeps the bits of the private file it replaces.
    lay(root, QStringLiteral("dane/private.txt=old@20"));
    lay(root, QStringLiteral("zapas/private.txt=restored@10"));
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/dane/private.txt"), ownerOnly));
    QCOMPARE(pass(Direction::FromContainer, {"/dane/private.txt"}),
             QStringList{"Copied /dane/private.txt"});
    QCOMPARE(modeOf(QStringLiteral("/dane/private.txt")), mode_t(0600));
    QCOMPARE(snapshot(root + QStringLiteral("/dane")).value("/private.txt").section(u' ', 0, 0),
             QStringLiteral("restored"));
}

void TestPassBatch::pathsTheSystemCannotName_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QString>("line");
    QTest::addColumn<Outcome>("outcome");

    const QString deep = QStringLiteral("a/").repeated(2100) + QStringLiteral("x.txt");
    const QString longPart = QString(256, u'n');
    const auto to = Direction::ToContainer;
    const auto back = Direction::FromContainer;
    QTest::newRow("from-path over PATH_MAX")
        << to << QStringLiteral("{root}/dane/") + deep << Outcome::MissingSource;
    QTest::newRow("from-path with a part over NAME_MAX")
        << to << QStringLiteral("{root}/dane/") + longPart + QStringLiteral("/a.txt")
        << Outcome::MissingSource;
    QTest::newRow("a megabyte of from-path, its copy's name as long")
        << to << QStringLiteral("/x/") + QString(1 << 20, u'y') << Outcome::MissingSource;
    QTest::newRow("only the copy's name over NAME_MAX")
        << to << QStringLiteral("{root}/dane/a.txt\\") + longPart << Outcome::NotCopied;
    QTest::newRow("restoring, only the to-path over PATH_MAX")
        << back << QStringLiteral("{root}/dane/") + deep + QStringLiteral("\\a.txt")
        << Outcome::NotCopied;
    QTest::newRow("restoring, the copy's name over NAME_MAX")
        << back << QStringLiteral("{root}/dane/a.txt\\") + longPart << Outcome::MissingSource;
    // A pattern is matched against the folder's names, not named itself: it finds a.txt, and
    // as with any pattern, nothing is copied from it.
    QTest::newRow("a long pattern finds a short name")
        << to << QStringLiteral("{root}/dane/") + QString(300, u'*') + QStringLiteral("\\b.txt")
        << Outcome::NotCopied;
}

void TestPassBatch::pathsTheSystemCannotName()
{
    QFETCH(Direction, direction);
    QFETCH(QString, line);
    QFETCH(Outcome, outcome);
    QTemporaryDir oneDir, batchDir;
    const QString one = oneDir.path(), batched = batchDir.path();
    for (const QString &root : {one, batched}) {
        for (const char *item : {"dane/a.txt=a@0", "zapas/a.txt=copy@0"})
            lay(root, QString::fromUtf8(item));
    }

    const auto before = snapshot(batched);
    FileCopier copier(operations());
    const EntryResult alone =
        TransferEntry(withRoot(line, one), one + QStringLiteral("/zapas"), direction, copier);
    const QList<EntryResult> results = runPass(direction, batched, {line});
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.at(0).outcome, outcome);
    QCOMPARE(alone.outcome, outcome);
    QCOMPARE(resultTexts(results, batched), resultTexts({alone}, one));
    // The text names the from-path, as far as a panel can show it.
    const EntryPaths paths = MapEntry(withRoot(line, batched), batched + QStringLiteral("/zapas"));
    const QString from = direction == Direction::ToContainer ? paths.source : paths.container;
    const QString &named = results.at(0).path;
    QVERIFY(from.startsWith(named));
    QCOMPARE(named.size(), qMin<qsizetype>(from.size(), 2 * 4096));
    QCOMPARE(IsNameTooLong(from), outcome == Outcome::MissingSource);
    QCOMPARE(snapshot(batched), before);
}

void TestPassBatch::secondSynchronisationChangesNothing_data()
{
    QTest::addColumn<bool>("hiddenNames");

    QTest::newRow("anonymous files") << false;
    QTest::newRow("hidden names") << true;
}

void TestPassBatch::secondSynchronisationChangesNothing()
{
    QFETCH(bool, hiddenNames);
    const HiddenNames form(hiddenNames);
    QTemporaryDir dir;
    const QString root = dir.path();
    QStringList lines;
    for (int i = 0; i < 40; ++i) {
        lay(root, QStringLiteral("dane/p%1.txt=content %1@%2").arg(i).arg(i % 9));
        lines << QStringLiteral("{root}/dane/p%1.txt").arg(i);
    }
    lay(root, QStringLiteral("dane/pusty.txt=@3"));
    lines << QStringLiteral("{root}/dane/pusty.txt");
    lay(root, QStringLiteral("zapas/"));
    const auto synchronise = [&] {
        QStringList texts = resultTexts(runPass(Direction::ToContainer, root, lines), root);
        return texts + resultTexts(runPass(Direction::FromContainer, root, lines), root);
    };
    // Everything a write would move: the inode, the change time, the times.
    const auto looks = [&] {
        QMap<QString, QString> seen;
        for (const QString &path : snapshot(root).keys()) {
            struct stat st = {};
            ::lstat(QFile::encodeName(root + path).constData(), &st);
            seen.insert(path, QStringLiteral("%1 %2.%3 %4.%5 %6")
                                  .arg(st.st_ino)
                                  .arg(st.st_ctim.tv_sec)
                                  .arg(st.st_ctim.tv_nsec)
                                  .arg(st.st_mtim.tv_sec)
                                  .arg(st.st_mtim.tv_nsec)
                                  .arg(st.st_mode));
        }
        return seen;
    };

    const QStringList first = synchronise();
    QCOMPARE(first.filter(QStringLiteral("Copied /zapas/")).size(), lines.size());
    QCOMPARE(first.filter(QStringLiteral("Copied /dane/")).size(), lines.size());
    const QMap<QString, QString> before = looks();
    const auto contents = snapshot(root);

    QCOMPARE(synchronise(), first);
    QMap<QString, QString> after = looks();
    QCOMPARE(after, before);
    QCOMPARE(snapshot(root), contents);

    // A file touched without a change of content: only the times follow it, both ways.
    lay(root, QStringLiteral("dane/p7.txt=content 7@-100"));
    const ino_t listed = after.value("/dane/p7.txt").section(u' ', 0, 0).toULongLong();
    const ino_t copy = after.value("/zapas/p7.txt").section(u' ', 0, 0).toULongLong();
    QCOMPARE(synchronise(), first);
    after = looks();
    QCOMPARE(after.value("/dane/p7.txt").section(u' ', 0, 0).toULongLong(), listed);
    QCOMPARE(after.value("/zapas/p7.txt").section(u' ', 0, 0).toULongLong(), copy);
    QCOMPARE(after.value("/zapas/p7.txt").section(u' ', 3, 3),
             after.value("/dane/p7.txt").section(u' ', 3, 3));
    QCOMPARE(hiddenFiles(root), QStringList());
}

void TestPassBatch::leftoversOfEveryTargetGo_data()
{
    QTest::addColumn<Direction>("direction");

    QTest::newRow("backing up") << Direction::ToContainer;
    QTest::newRow("restoring") << Direction::FromContainer;
}

void TestPassBatch::leftoversOfEveryTargetGo()
{
    QFETCH(Direction, direction);
    QTemporaryDir dir;
    const QString root = dir.path();
    // What killed copies left for targets that no entry names any more, in the container and
    // in a subfolder a copy name reaches; the rest is not a leftover of this pass's to take.
    const auto hidden = [](const char *folder, const char *name) {
        return QString::fromUtf8(folder) + QFile::decodeName(HiddenName(name));
    };
    const QStringList gone{hidden("zapas/", "stara-nazwa.txt"), hidden("zapas/", "a.txt"),
                           hidden("zapas/sub/", "x.bin")};
    const QString locked = hidden("zapas/", "held.txt");
    const QStringList stay{
        locked,                         // a copy at work holds it
        "zapas/.b.txt.brovena-Ab_dE9",  // not of the form
        "zapas/.b.txt.brovena",         // nor this
        "zapas/.a.txt.brovena-AbC123",  // the person's own, of the form once used
        "zapas/.moje.brovena-XyZ789",   // and another
        "zapas/.a.txt.brovena-1",       // and one more
        hidden("zapas/inny/", "c.txt"), // no copy name reaches the folder
        hidden("dane/", "d.txt"),       // outside, and no copy goes there
        hidden("obok/", "e.txt"),       // reached only through a link that leads out
    };
    for (const QString &name : gone + stay)
        lay(root, name + QStringLiteral("=left@0"));
    lay(root, QStringLiteral("zapas/link->../obok"));
    lay(root, QStringLiteral("dane/a.txt=a@0"));
    lay(root, QStringLiteral("zapas/a.txt=a@0"));
    const int held =
        ::open(QFile::encodeName(root + u'/' + locked).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    const auto release = qScopeGuard([&] { ::close(held); });
    QCOMPARE(::flock(held, LOCK_EX), 0);

    const QList<EntryResult> results = runPass(
        direction, root,
        {"{root}/dane/a.txt", "{root}/dane/c.txt\\sub/c.txt", "{root}/dane/e.txt\\link/e.txt"});
    QCOMPARE(results.size(), 3);
    QCOMPARE(results[0].outcome, Outcome::Copied);
    QStringList expected;
    for (const QString &name : stay)
        expected << u'/' + name;
    expected.sort();
    QCOMPARE(hiddenFiles(root), expected);
}

void TestPassBatch::restoreFromFolderKeepingNoModes_data()
{
    QTest::addColumn<bool>("keepsModes");
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("placeMode"); // -1: the file is new
    QTest::addColumn<int>("expectedMode");

    // Every file on an exFAT stick mounted with umask=077 shows 0700 (here the copy's 0777):
    // a new file made from it is a new document, not a program.
    QTest::newRow("new file, folder keeps no modes") << false << 022 << -1 << 0644;
    QTest::newRow("new file, folder keeps no modes, umask 077") << false << 077 << -1 << 0600;
    QTest::newRow("new file, folder keeps modes") << true << 022 << -1 << 0755;
    QTest::newRow("existing file, folder keeps no modes") << false << 022 << 0600 << 0600;
    QTest::newRow("existing executable, folder keeps no modes") << false << 022 << 0750 << 0750;
}

void TestPassBatch::restoreFromFolderKeepingNoModes()
{
    QFETCH(bool, keepsModes);
    QFETCH(int, umask);
    QFETCH(int, placeMode);
    QFETCH(int, expectedMode);

    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("zapas/a.txt=copy@0"));
    QCOMPARE(::chmod(QFile::encodeName(root + "/zapas/a.txt").constData(), 0777), 0);
    lay(root, QStringLiteral("dane/"));
    if (placeMode >= 0) {
        lay(root, QStringLiteral("dane/a.txt=old@100"));
        QCOMPARE(::chmod(QFile::encodeName(root + "/dane/a.txt").constData(), mode_t(placeMode)),
                 0);
    }
    const mode_t previous = ::umask(mode_t(umask));
    const auto restoreMask = qScopeGuard([&] { ::umask(previous); });

    QStringList asked; // folders whose modes were asked for
    PassBatch batch(Direction::FromContainer, root + QStringLiteral("/zapas"), listOf(root),
                    PathStyle::Native(), operations());
    batch.setFolderProbe([&](const QByteArray &folder, bool needModes, const QByteArray &) {
        if (needModes)
            asked << QFile::decodeName(folder).remove(root);
        FolderTraits traits;
        traits.foldsCase = false;
        traits.keepsModes = needModes && keepsModes;
        return traits;
    });
    batch.add(root + QStringLiteral("/dane/a.txt"));
    QCOMPARE(resultTexts(TakeResults(batch), root), QStringList{"Copied /dane/a.txt"});

    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(root + "/dane/a.txt").constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(expectedMode));
    compareContents(root, {"dane/a.txt=copy"});
    // Only a new file needs to know.
    QCOMPARE(asked, placeMode >= 0 ? QStringList() : QStringList{"/zapas"});
}

// An exFAT stick mounted as desktops mount sticks for the person who runs the pass (uid= that
// person, umask=077): every file shows 0700 and that person as its owner. A stick mounted for
// someone else holds that person's files, which are not restored.
void TestPassBatch::stickAsDesktopsMountIt()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString stick = root + QStringLiteral("/zapas");
    const ExfatDisk disk(root + QStringLiteral("/exfat.img"), stick,
                         QStringLiteral("uid=%1,umask=077").arg(::geteuid()));
    if (!disk.skipReason().isEmpty())
        QSKIP(qPrintable(disk.skipReason()));

    for (const char *item : {"zapas/nowy.txt=restored@0", "zapas/stary.txt=restored@0",
                             "zapas/sub/", "dane/stary.txt=old@100"})
        lay(root, QString::fromUtf8(item));
    // What killed copies left, for names no entry has any more.
    for (const char *folder : {"zapas/", "zapas/sub/"})
        lay(root, QString::fromUtf8(folder) + QFile::decodeName(HiddenName("dawny.txt")) +
                      QStringLiteral("=left@0"));
    QCOMPARE(::chmod(QFile::encodeName(root + "/dane/stary.txt").constData(), 0600), 0);
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(stick + "/nowy.txt").constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
    QCOMPARE(st.st_uid, ::geteuid());
    const mode_t previous = ::umask(022);
    const auto restoreMask = qScopeGuard([&] { ::umask(previous); });

    QCOMPARE(resultTexts(runPass(Direction::FromContainer, root,
                                 {"{root}/dane/nowy.txt", "{root}/dane/stary.txt",
                                  "{root}/dane/brak.txt\\sub/brak.txt"}),
                         root),
             (QStringList{"Copied /dane/nowy.txt", "Copied /dane/stary.txt",
                          "MissingSource /zapas/sub/brak.txt"}));
    compareContents(root, {"dane/nowy.txt=restored", "dane/stary.txt=restored"});
    QCOMPARE(::stat(QFile::encodeName(root + "/dane/nowy.txt").constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0644)); // a new document, not a program
    QCOMPARE(::stat(QFile::encodeName(root + "/dane/stary.txt").constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600)); // its own bits
    QCOMPARE(hiddenFiles(root), QStringList());
}

QTEST_GUILESS_MAIN(TestPassBatch)
#include "tst_passbatch.moc"
