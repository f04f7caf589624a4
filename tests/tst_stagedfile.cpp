/*
 * Copies single files through FileCopier on real file systems and checks both what arrives and
 * what a refused or failed copy leaves behind. A typical test writes a source under src, records
 * the state of dst, copies, then compares bytes, mode, times and the folder's listing with that
 * record. StagedFile is driven directly in the last test, in the order stage, sync, place. Folders
 * touched by copies are flushed separately by flushFolders, so the tests of flushing call it after
 * the copies. Where a test must change its session or a resource limit, it copies in a forked
 * child, which answers by its exit code alone. What the machine or the user cannot provide is
 * skipped.
 */
#include "ExfatDisk.h"
#include "StagedFileTests.h"
#include "fakes/FailingSyncs.h"
#include "fakes/RefusingAnonymous.h"
#include "oracle/FileCopier.h"
#include "transfer/FolderPaths.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Uses lstat, which looks at the link itself; stat would follow it and describe the target. A
// missing path gives false.
bool isSymLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Opens of a file seen from outside: a source that must not be opened at all shows none.
class OpenWatch
{
public:
    // Starts counting opens from this point on. If inotify_init1 fails, m_fd is -1 and adding the
    // watch fails as well, so checking m_watch covers both failures. IN_NONBLOCK matters for
    // opened(), whose read would otherwise wait for ever when nobody opened the file.
    explicit OpenWatch(const QString &path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_watch(::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN))
    {
    }
    // Closing the inotify descriptor drops its watch too, so m_watch needs no removal of its own.
    ~OpenWatch() { ::close(m_fd); }
    // Must be checked before opened() is believed: without a watch the read finds nothing, which
    // looks the same as a file that was never opened.
    bool watching() const { return m_watch >= 0; }
    // With an event queued the read returns its bytes; with none it returns -1 at once. Reading
    // takes the events out of the queue, so a second call tells only of opens that came after the
    // first.
    bool opened() const
    {
        // Aligned for inotify_event because the kernel fills the buffer with such records, though
        // only the number of bytes read is looked at.
        alignas(inotify_event) char events[4096];
        return ::read(m_fd, events, sizeof events) > 0;
    }

private:
    // Must stay declared before m_watch: members are initialised in the order of declaration, and
    // the watch is added to this descriptor.
    int m_fd;
    int m_watch;
};

} // namespace

// The copy of one file staged beside its target and put in its place: a new copy, a
// replaced one, and every failure that must leave the old copy as it was.
class TestStagedFile : public QObject, private CopyFolders
{
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function and again before each data row, so makeFolders
    // runs anew for every row.
    void init() { makeFolders(); }
    void newCopy_data();
    void newCopy();
    void replacesExisting_data();
    void replacesExisting();
    void relativeToPath();
    void sourceNeverOpened_data();
    void sourceNeverOpened();
    void terminalNotTaken();
    void failureLeavesOldCopy_data();
    void failureLeavesOldCopy();
    void failedWriteLeavesOldCopy_data();
    void failedWriteLeavesOldCopy();
    void fullDiskLeavesOldCopy();
    void symbolicLinkStays_data();
    void symbolicLinkStays();
    void ontoItself_data();
    void ontoItself();
    void flushToleratesVanishedFolder();
    void failedFolderFlushIsReported();
    void placingANewFileNeverReplaces();
};

// Ten rows, each made twice, once per value of hidden, so twenty in all. A case added through the
// row helper is covered in both forms.
void TestStagedFile::newCopy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("hiddenName"); // no anonymous files: the hidden name's form

    for (const bool hidden : {false, true}) {
        const char *form = hidden ? ", hidden name" : "";
        // Appends the form to the tag, as in "text" and "text, hidden name", so that the two rows
        // of a case can be told apart in the results and chosen singly on the command line.
        const auto row = [&](const char *tag) -> QTestData & {
            return QTest::addRow("%s%s", tag, form);
        };
        row("text") << "copy.txt" << QByteArray("hello\n") << 0644 << hidden;
        row("empty file") << "copy.txt" << QByteArray() << 0644 << hidden;
        row("executable") << "run.sh" << QByteArray("#!/bin/sh\n") << 0755 << hidden;
        row("private") << "copy.txt" << QByteArray("secret") << 0600 << hidden;
        row("read-only source") << "copy.txt" << QByteArray("keep") << 0444 << hidden;
        // The set-group-ID bit on top of 0750. It counts because newCopy compares the mode under
        // 07777, not just 0777.
        row("special bits") << "copy.txt" << QByteArray("x") << 02750 << hidden;
        // 3 * 1024 * 1024 + 17 is 3145745 bytes, an odd number, so the content cannot end exactly
        // on the edge of a buffer of even size and the last piece is a short one.
        row("several buffers long")
            << "big.bin" << randomBytes(3 * 1024 * 1024 + 17) << 0640 << hidden;
        row("Polish name") << "zażółć gęślą jaźń.txt" << QByteArray("ó") << 0644 << hidden;
        // 255 bytes is the longest name Linux file systems commonly take, so a hidden name made by
        // adding anything to the full name would not fit.
        row("longest name") << QString(255, u'n') << QByteArray("long") << 0644 << hidden;
        // 127 two-byte letters: the hidden name must be cut on a letter boundary.
        row("longest Polish name") << QString(127, u'ż') << QByteArray("long") << 0644 << hidden;
    }
}

void TestStagedFile::newCopy()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(bool, hiddenName);

    const QString from = path("src/" + name);
    const QString to = path("dst/" + name);
    writeFile(from, content, mode);

    // The flag chooses the form under test: when true, the copier is refused anonymous files and
    // has to work under a hidden name.
    FileCopier copier(std::make_shared<RefusingAnonymous>(hiddenName));
    QVERIFY(copier.copy(from, to));

    struct stat st;
    // Taken before stateOf reads the content below, since reading a file may move its access time,
    // which is compared here to the nanosecond. lstat would also show a link standing where the
    // copy should be.
    QCOMPARE(::lstat(QFile::encodeName(to).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_mode & 07777, mode_t(mode));
    QCOMPARE(st.st_mtim.tv_sec, sourceMtime.tv_sec);
    QCOMPARE(st.st_mtim.tv_nsec, sourceMtime.tv_nsec);
    QCOMPARE(st.st_atim.tv_sec, sourceAtime.tv_sec);
    QCOMPARE(st.st_atim.tv_nsec, sourceAtime.tv_nsec);
    QCOMPARE(stateOf(to).bytes, content);
    // The copy's own name must be the only one listed, so a staging file left beside it fails the
    // test.
    QCOMPARE(listing(path("dst")), QStringList{name});
}

void TestStagedFile::replacesExisting_data()
{
    QTest::addColumn<QByteArray>("oldContent");
    QTest::addColumn<int>("oldMode");
    QTest::addColumn<QByteArray>("newContent");
    QTest::addColumn<int>("newMode");

    QTest::newRow("shorter over longer")
        << QByteArray("a much longer old copy") << 0644 << QByteArray("new") << 0644;
    QTest::newRow("longer over shorter")
        << QByteArray("old") << 0644 << QByteArray("a much longer new copy") << 0644;
    // Lengths are equal and only the bytes differ, so a replacement judged by size alone would be
    // caught.
    QTest::newRow("same size") << QByteArray("old1") << 0644 << QByteArray("new2") << 0644;
    QTest::newRow("empty over content") << QByteArray("old") << 0644 << QByteArray() << 0644;
    QTest::newRow("content over empty") << QByteArray() << 0644 << QByteArray("new") << 0644;
    QTest::newRow("mode changes") << QByteArray("old") << 0600 << QByteArray("new") << 0755;
    // 2097152 bytes replaced by 2097153: both are long, and the new copy ends just one byte later.
    QTest::newRow("large over large")
        << randomBytes(2 * 1024 * 1024) << 0644 << randomBytes(2 * 1024 * 1024 + 1) << 0644;
}

void TestStagedFile::replacesExisting()
{
    QFETCH(QByteArray, oldContent);
    QFETCH(int, oldMode);
    QFETCH(QByteArray, newContent);
    QFETCH(int, newMode);

    const QString from = path("src/a.txt");
    const QString to = path("dst/a.txt");
    // An old time far from the source's, with nanoseconds of its own, so that the checks of mtime
    // below cannot pass on a time left over from the old copy.
    writeFile(to, oldContent, oldMode, timespec{1000000000, 5});
    writeFile(from, newContent, newMode);

    // A reader of the old copy keeps seeing it whole: the copy replaces, never rewrites.
    QFile oldReader(to);
    // Opened before the copy so that this descriptor holds the old inode. It is read only after
    // the copy: writing into the same file would show the new bytes here, while a rename leaves
    // the old ones readable.
    QVERIFY(oldReader.open(QIODevice::ReadOnly));

    FileCopier copier;
    QVERIFY(copier.copy(from, to));

    const FileState state = stateOf(to);
    QCOMPARE(state.bytes, newContent);
    QCOMPARE(state.mode & 07777, mode_t(newMode));
    QCOMPARE(state.mtime.tv_sec, sourceMtime.tv_sec);
    QCOMPARE(state.mtime.tv_nsec, sourceMtime.tv_nsec);
    QCOMPARE(oldReader.readAll(), oldContent);
    QCOMPARE(listing(path("dst")), QStringList{"a.txt"});
}

void TestStagedFile::relativeToPath()
{
    // The current folder belongs to the whole process, so the guard puts it back even when a
    // failed check returns early; otherwise later tests would run inside dst.
    const QString previous = QDir::currentPath();
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    QVERIFY(QDir::setCurrent(path("dst")));

    writeFile(path("src/a.txt"), "relative");
    FileCopier copier;
    // The target has no folder part at all, so the copier has to work out by itself that the
    // staging file and the flush belong to the current folder.
    QVERIFY(copier.copy(path("src/a.txt"), "a.txt"));
    copier.flushFolders();
    QCOMPARE(stateOf(path("dst/a.txt")).bytes, QByteArray("relative"));
    QCOMPARE(listing(path("dst")), QStringList{"a.txt"});
}

void TestStagedFile::sourceNeverOpened_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("named pipe") << "pipe";
    QTest::newRow("link to a named pipe") << "link";
    QTest::newRow("character device") << "device";
    QTest::newRow("terminal") << "terminal";
}

void TestStagedFile::sourceNeverOpened()
{
    QFETCH(QString, kind);

    // Opening a pipe waits for a writer, a device's open can do anything, and a terminal
    // opened so becomes the program's own.
    QString from = path("src/special");
    // Stays -1 for the kinds that need no terminal, so the guard closes only a descriptor that was
    // really opened.
    int master = -1;
    const auto closeMaster = qScopeGuard([&] {
        if (master >= 0)
            ::close(master);
    });
    if (kind == "pipe" || kind == "link") {
        QCOMPARE(::mkfifo(QFile::encodeName(from).constData(), 0644), 0);
        if (kind == "link") {
            // The link's text is relative to the link's own folder, so "special" means
            // src/special. The watch below follows the link and therefore sits on the pipe itself.
            QCOMPARE(::symlink("special", QFile::encodeName(path("src/link")).constData()), 0);
            from = path("src/link");
        }
    } else if (kind == "device") {
        // A device of its own, so that nobody else's opens show.
        if (::mknod(QFile::encodeName(from).constData(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
            QSKIP("cannot make a device node here");
    } else {
        // The master side is kept open for the whole test, as the terminal named by ptsname exists
        // only as long as it does.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            QSKIP("no terminals to be had here");
        from = QFile::decodeName(::ptsname(master));
    }
    // Set up only after the special file is ready, so that opens made while preparing it are not
    // counted against the copier.
    const OpenWatch watch(from);
    QVERIFY(watch.watching());

    FileCopier copier;
    QVERIFY(!copier.copy(from, path("dst/copy")));
    // Flushed before the watch is asked, so that an open made at this stage would show as well.
    copier.flushFolders();

    QVERIFY(!watch.opened());
    QCOMPARE(listing(path("dst")), QStringList{});
}

// The child's exit code tells what happened: 0 when nothing was copied and no terminal was gained,
// 1 when a copy was made, 2 when no new session could be started, 3 when the session ended up with
// a terminal.
void TestStagedFile::terminalNotTaken()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        QSKIP("no terminals to be had here");
    const auto closeMaster = qScopeGuard([&] { ::close(master); });
    const QString terminal = QFile::decodeName(::ptsname(master));
    const QString to = path("dst/copy");

    // A session without a terminal takes the first one it opens without O_NOCTTY.
    const pid_t child = ::fork();
    // The child must leave through _exit and use no test macros: a macro that fails would return
    // into the test runner and run the remaining tests a second time.
    QVERIFY(child >= 0);
    if (child == 0) {
        if (::setsid() < 0)
            ::_exit(2);
        // The inner block destroys the copier before _exit, which runs no destructors. The second
        // copy is tried only if the first was refused, as one success is already a failure of the
        // test.
        bool copied;
        {
            FileCopier copier;
            copied = copier.copy(terminal, to) || copier.copy(QStringLiteral("/dev/tty"), to);
        }
        // /dev/tty opens only for a process that has a controlling terminal, so success here means
        // that one of the copies took one.
        const int own = ::open("/dev/tty", O_RDONLY | O_NOCTTY);
        ::_exit(copied ? 1 : own >= 0 ? 3 : 0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(listing(path("dst")), QStringList{});
}

void TestStagedFile::failureLeavesOldCopy_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("copyMode");
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("folderMode");

    // The folder dst holds the old copy "copy" (mode copyMode), a folder "sub", links to both
    // and a named pipe; src holds the new "a.txt" (mode sourceMode) and a named pipe.
    QTest::newRow("missing source") << "src/none.txt"
                                    << "dst/copy" << 0644 << 0644 << 0755;
    // This row's source is the folder src itself, which can be opened for reading but has no
    // content to copy as a file.
    QTest::newRow("source is a folder") << "src"
                                        << "dst/copy" << 0644 << 0644 << 0755;
    QTest::newRow("source is a named pipe") << "src/pipe"
                                            << "dst/copy" << 0644 << 0644 << 0755;
    // Reading a process's own memory at offset 0 fails with an input/output error.
    QTest::newRow("source read fails") << "/proc/self/mem"
                                       << "dst/copy" << 0644 << 0644 << 0755;
    QTest::newRow("folder of the target missing") << "src/a.txt"
                                                  << "dst/missing/copy" << 0644 << 0644 << 0755;
    QTest::newRow("target is a folder") << "src/a.txt"
                                        << "dst/sub" << 0644 << 0644 << 0755;
    QTest::newRow("target links to a folder") << "src/a.txt"
                                              << "dst/link-to-sub" << 0644 << 0644 << 0755;
    // A trailing slash asks for a folder, while dst/copy is a regular file. Dropping the slash
    // would quietly replace the old copy.
    QTest::newRow("target ends in a slash") << "src/a.txt"
                                            << "dst/copy/" << 0644 << 0644 << 0755;
    QTest::newRow("target is a named pipe") << "src/a.txt"
                                            << "dst/pipe" << 0644 << 0644 << 0755;
    QTest::newRow("source is a device") << "/dev/null"
                                        << "dst/copy" << 0644 << 0644 << 0755;
    QTest::newRow("source is the terminal") << "/dev/tty"
                                            << "dst/copy" << 0644 << 0644 << 0755;
    QTest::newRow("source links to a named pipe") << "dst/link-to-pipe"
                                                  << "dst/copy" << 0644 << 0644 << 0755;
    // A file named so would be taken for a pattern by every later look at it.
    QTest::newRow("target name with a star") << "src/a.txt"
                                             << "dst/*.txt" << 0644 << 0644 << 0755;
    // No file is called "cop*", but as a pattern it matches the old copy, which would then be the
    // one harmed.
    QTest::newRow("target name with a star matching a copy") << "src/a.txt"
                                                             << "dst/cop*" << 0644 << 0644 << 0755;
    QTest::newRow("target name with a question mark") << "src/a.txt"
                                                      << "dst/c?py" << 0644 << 0644 << 0755;
    // The star shows only once the link is followed to "star*", so judging just the name passed in
    // would miss it.
    QTest::newRow("target links to a name with a star")
        << "src/a.txt"
        << "dst/link-to-star" << 0644 << 0644 << 0755;
    // Renaming over a file needs write permission on the folder, not on the file, so the kernel
    // would let the replacement through. The refusal has to come from looking at the target's
    // mode, and this row expects it for root as well.
    QTest::newRow("target read-only") << "src/a.txt"
                                      << "dst/copy" << 0444 << 0644 << 0755;
    // 0466 lets group and others write but not the owner, so a check that is content with any
    // write bit would wrongly go ahead.
    QTest::newRow("target not writable by its owner") << "src/a.txt"
                                                      << "dst/copy" << 0466 << 0644 << 0755;
    QTest::newRow("target links to a read-only file") << "src/a.txt"
                                                      << "dst/link-to-copy" << 0444 << 0644 << 0755;
    // Root passes over permission bits, so for root these two copies would succeed and the rows
    // would fail.
    if (::geteuid() != 0) {
        QTest::newRow("source not readable") << "src/a.txt"
                                             << "dst/copy" << 0644 << 0 << 0755;
        QTest::newRow("folder not writable") << "src/a.txt"
                                             << "dst/copy" << 0644 << 0644 << 0555;
    }
}

void TestStagedFile::failureLeavesOldCopy()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, copyMode);
    QFETCH(int, sourceMode);
    QFETCH(int, folderMode);

    const QString dst = path("dst");
    writeFile(path("src/a.txt"), "new content", sourceMode);
    writeFile(path("dst/copy"), "old content", copyMode, timespec{1000000000, 5});
    QVERIFY(QDir(m_dir->path()).mkpath("dst/sub"));
    writeFile(path("dst/sub/inner"), "inner");
    QCOMPARE(::symlink("sub", QFile::encodeName(path("dst/link-to-sub")).constData()), 0);
    QCOMPARE(::symlink("copy", QFile::encodeName(path("dst/link-to-copy")).constData()), 0);
    QCOMPARE(::symlink("star*", QFile::encodeName(path("dst/link-to-star")).constData()), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(path("dst/pipe")).constData(), 0644), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(path("src/pipe")).constData(), 0644), 0);
    QCOMPARE(::symlink("../src/pipe", QFile::encodeName(path("dst/link-to-pipe")).constData()), 0);
    // Comes after everything has been created, since with mode 0555 an ordinary user could add
    // nothing to dst. The guard restores 0755 so that the folder can be emptied and removed
    // afterwards.
    QCOMPARE(::chmod(QFile::encodeName(dst).constData(), mode_t(folderMode)), 0);
    const auto writable = qScopeGuard([&] { ::chmod(QFile::encodeName(dst).constData(), 0755); });

    // Recorded once the folders are complete and before the copy, so any difference found later
    // comes from the copier.
    const FileState oldCopy = stateOf(path("dst/copy"));
    const QStringList before = listing(dst);
    const QStringList beforeSub = listing(path("dst/sub"));

    {
        // The copier is gone before the checks, so they see the folder after its destructor has
        // run too.
        FileCopier copier;
        QVERIFY(!copier.copy(path(from), path(to)));
    }

    // Compares the whole recorded state, inode included, so a replacement by an identical file
    // would not pass.
    QVERIFY(stateOf(path("dst/copy")) == oldCopy);
    QCOMPARE(stateOf(path("dst/sub/inner")).bytes, QByteArray("inner"));
    QCOMPARE(listing(dst), before);
    QCOMPARE(listing(path("dst/sub")), beforeSub);
    QVERIFY(isSymLink(path("dst/link-to-sub")));
    QVERIFY(isSymLink(path("dst/link-to-copy")));
}

void TestStagedFile::failedWriteLeavesOldCopy_data()
{
    QTest::addColumn<bool>("oldCopyExists");
    QTest::addColumn<bool>("sourceOnOtherFileSystem");

    QTest::newRow("over an old copy") << true << false;
    QTest::newRow("no old copy") << false << false;
    // Across file systems the data goes through a buffer instead of the kernel's copy.
    QTest::newRow("over an old copy, from another file system") << true << true;
}

void TestStagedFile::failedWriteLeavesOldCopy()
{
    QFETCH(bool, oldCopyExists);
    QFETCH(bool, sourceOnOtherFileSystem);

    // 64 KiB. The source is 16 times that, 1048576 bytes, so the write breaks off partway, while
    // the old copy of 16384 bytes stays well below the limit.
    constexpr rlim_t limit = 64 * 1024;
    QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/tst_filecopy-XXXXXX"));
    QString from = path("src/big.bin");
    if (sourceOnOtherFileSystem) {
        struct stat here, there;
        // Two different device numbers prove that the source and the target lie on separate file
        // systems; with equal ones the row would only repeat the first.
        if (!otherFileSystem.isValid() ||
            ::stat(QFile::encodeName(m_dir->path()).constData(), &here) != 0 ||
            ::stat(QFile::encodeName(otherFileSystem.path()).constData(), &there) != 0 ||
            here.st_dev == there.st_dev)
            QSKIP("no second file system under /dev/shm");
        from = otherFileSystem.filePath("big.bin");
    }
    const QString to = path("dst/copy.bin");
    writeFile(from, randomBytes(16 * limit));
    if (oldCopyExists)
        writeFile(to, randomBytes(limit / 4), 0644, timespec{1000000000, 5});
    const FileState oldCopy = stateOf(to);

    // The file-size limit makes the write fail for real, in a child so that the limit does
    // not reach this process.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // SIGXFSZ kills a process by default when it writes past the limit. Ignored, it lets the write
    // fail with EFBIG instead, so the copier gets an error to handle. Exit code 2 stands for a
    // limit that could not be set, so it is not mistaken for a refused copy.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit small = {limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
            ::_exit(2);
        bool copied;
        {
            // Kept in a block of its own so that the copier's destructor runs; _exit would skip
            // it, and the parent lists the folder afterwards.
            FileCopier copier;
            copied = copier.copy(from, to);
        }
        ::_exit(copied ? 1 : 0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);

    if (oldCopyExists) {
        QVERIFY(stateOf(to) == oldCopy);
        QCOMPARE(listing(path("dst")), QStringList{"copy.bin"});
    } else {
        QCOMPARE(listing(path("dst")), QStringList{});
    }
}

void TestStagedFile::fullDiskLeavesOldCopy()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small disk needs root");
    const QString disk = path("disk");
    QVERIFY(QDir(m_dir->path()).mkpath("disk"));
    const QByteArray diskName = QFile::encodeName(disk);
    if (::mount("tmpfs", diskName.constData(), "tmpfs", 0, "size=256k") != 0)
        QSKIP("cannot mount a small disk here");
    // MNT_DETACH takes the disk out of the tree even while something on it is still in use. The
    // guard is declared before the copier, so the copier is destroyed first and the unmount comes
    // after it.
    const auto unmount = qScopeGuard([&] { ::umount2(diskName.constData(), MNT_DETACH); });

    const QString to = disk + "/copy.bin";
    // On a disk of 256 KiB, the old copy of 8 KiB leaves too little for the 1 MiB source but
    // plenty for the one of 4 KiB.
    writeFile(to, randomBytes(8 * 1024), 0644, timespec{1000000000, 5});
    const FileState oldCopy = stateOf(to);
    writeFile(path("src/big.bin"), randomBytes(1024 * 1024));
    writeFile(path("src/small.bin"), randomBytes(4 * 1024));

    FileCopier copier;
    QVERIFY(!copier.copy(path("src/big.bin"), to));
    QVERIFY(stateOf(to) == oldCopy);
    QCOMPARE(listing(disk), QStringList{"copy.bin"});

    // The space of the failed attempt is free again, so a copy that fits goes through.
    QVERIFY(copier.copy(path("src/small.bin"), to));
    QCOMPARE(stateOf(to).bytes, stateOf(path("src/small.bin")).bytes);
    QCOMPARE(listing(disk), QStringList{"copy.bin"});
    copier.flushFolders();
}

void TestStagedFile::symbolicLinkStays_data()
{
    QTest::addColumn<QString>("linkText");
    QTest::addColumn<QString>("secondLink");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("targetExists");

    // dst/link holds linkText (a leading "@" stands for the test's own folder); secondLink,
    // when given, is the text of a further link other/link2.
    QTest::newRow("relative, same folder") << "real.txt"
                                           << ""
                                           << "dst/real.txt" << true;
    QTest::newRow("relative, other folder") << "../other/real.txt"
                                            << ""
                                            << "other/real.txt" << true;
    QTest::newRow("absolute") << "@/other/real.txt"
                              << ""
                              << "other/real.txt" << true;
    // Two steps: dst/link leads to other/link2, and that one, read relative to its own folder, to
    // other/real.txt. Both links must be followed for the copy to land there.
    QTest::newRow("chain of links") << "../other/link2"
                                    << "real.txt"
                                    << "other/real.txt" << true;
    // The link's target does not exist yet, so the copy has to create it where the link points and
    // not put a file in place of the link.
    QTest::newRow("dangling link") << "../other/real.txt"
                                   << ""
                                   << "other/real.txt" << false;
}

void TestStagedFile::symbolicLinkStays()
{
    QFETCH(QString, linkText);
    QFETCH(QString, secondLink);
    QFETCH(QString, target);
    QFETCH(bool, targetExists);

    QVERIFY(QDir(m_dir->path()).mkpath("other"));
    if (linkText.startsWith('@'))
        linkText.replace(0, 1, m_dir->path());
    // Kept as the exact bytes given to symlink, to be compared with what readlink returns after
    // the copy.
    const QByteArray linkBytes = QFile::encodeName(linkText);
    const QString link = path("dst/link");
    QCOMPARE(::symlink(linkBytes.constData(), QFile::encodeName(link).constData()), 0);
    if (!secondLink.isEmpty())
        QCOMPARE(::symlink(QFile::encodeName(secondLink).constData(),
                           QFile::encodeName(path("other/link2")).constData()),
                 0);
    if (targetExists)
        writeFile(path(target), "old target", 0644, timespec{1000000000, 5});
    writeFile(path("src/a.txt"), "new content", 0640);
    const QStringList dstBefore = listing(path("dst"));
    QStringList otherAfter = listing(path("other"));
    // With a dangling link the copy adds real.txt to the folder, so it joins the expected names;
    // sorting puts it in the order in which they are compared.
    if (!targetExists) {
        otherAfter << "real.txt";
        otherAfter.sort();
    }

    FileCopier copier;
    QVERIFY(copier.copy(path("src/a.txt"), link));
    copier.flushFolders();

    QVERIFY(isSymLink(link));
    char text[4096];
    // readlink adds no terminating zero, so the length it returns marks the end of the text. A
    // failure gives -1, which qMax turns into an empty text that cannot equal linkBytes.
    const ssize_t length = ::readlink(QFile::encodeName(link).constData(), text, sizeof text);
    QCOMPARE(QByteArray(text, qMax<ssize_t>(length, 0)), linkBytes);
    const FileState state = stateOf(path(target));
    QCOMPARE(state.bytes, QByteArray("new content"));
    QCOMPARE(state.mode & 07777, mode_t(0640));
    QCOMPARE(state.mtime.tv_nsec, sourceMtime.tv_nsec);
    QCOMPARE(listing(path("dst")), dstBefore);
    QCOMPARE(listing(path("other")), otherAfter);
}

void TestStagedFile::ontoItself_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("ownCopy");

    QTest::newRow("same path") << "src/a.txt" << false;
    // The strings differ but name one file, so comparing paths as text would not notice that
    // source and target are the same.
    QTest::newRow("same path spelt differently") << "src/./a.txt" << false;
    // Another name of the source gets a file of its own: the source's name keeps its file.
    QTest::newRow("hard link") << "dst/hard" << true;
    QTest::newRow("symbolic link") << "dst/soft" << false;
}

void TestStagedFile::ontoItself()
{
    QFETCH(QString, to);
    QFETCH(bool, ownCopy);

    const QString from = path("src/a.txt");
    writeFile(from, randomBytes(100 * 1024), 0640);
    QCOMPARE(::link(QFile::encodeName(from).constData(),
                    QFile::encodeName(path("dst/hard")).constData()),
             0);
    QCOMPARE(::symlink(QFile::encodeName(from).constData(),
                       QFile::encodeName(path("dst/soft")).constData()),
             0);
    const FileState before = stateOf(from);
    const QStringList srcBefore = listing(path("src"));
    const QStringList dstBefore = listing(path("dst"));

    FileCopier copier;
    // Copying a file onto itself counts as a success, with nothing changed, and not as an error.
    QVERIFY(copier.copy(from, path(to)));

    QVERIFY(stateOf(from) == before);
    FileState copy = stateOf(path(to));
    // A hard link must end up with an inode of its own. The number is then set equal so that the
    // comparison below covers the rest of the state without tripping over this one expected
    // difference.
    if (ownCopy) {
        QVERIFY(copy.inode != before.inode);
        copy.inode = before.inode;
    }
    QVERIFY(copy == before);
    QCOMPARE(listing(path("src")), srcBefore);
    QCOMPARE(listing(path("dst")), dstBefore);
}

void TestStagedFile::flushToleratesVanishedFolder()
{
    writeFile(path("src/a.txt"), "a");
    QVERIFY(QDir(m_dir->path()).mkpath("gone"));
    FileCopier copier;
    QVERIFY(copier.copy(path("src/a.txt"), path("gone/a.txt")));
    QVERIFY(copier.copy(path("src/a.txt"), path("dst/a.txt")));
    // The folder disappears between the copy and the flush, while the copier still has it down to
    // be flushed along with dst.
    QVERIFY(QDir(path("gone")).removeRecursively());
    QVERIFY(!copier.flushFolders());
    // The set was cleared: a second flush has nothing left to do, and later copies still work.
    QVERIFY(copier.flushFolders());
    QVERIFY(copier.copy(path("src/a.txt"), path("dst/b.txt")));
    QCOMPARE(listing(path("dst")), (QStringList{"a.txt", "b.txt"}));
}

void TestStagedFile::failedFolderFlushIsReported()
{
    // Set up so that flushing the folder bad fails while dst still flushes; the two direct calls
    // of FlushFolder confirm this before the copier is tried.
    const auto operations = std::make_shared<FailingSyncs>(0, false, "/bad");
    writeFile(path("src/a.txt"), "a");
    QVERIFY(QDir(m_dir->path()).mkpath("bad"));

    QVERIFY(!FlushFolder(QFile::encodeName(path("bad")), *operations));
    QVERIFY(FlushFolder(QFile::encodeName(path("dst")), *operations));
    FileCopier copier(operations);
    QVERIFY(copier.copy(path("src/a.txt"), path("dst/a.txt")));
    // Only dst has been written to so far, so the flush succeeds. It also empties the set, so the
    // failure below can come only from the two copies that follow.
    QVERIFY(copier.flushFolders());
    QVERIFY(copier.copy(path("src/a.txt"), path("bad/a.txt")));
    QVERIFY(copier.copy(path("src/a.txt"), path("dst/b.txt")));
    // One of the two folders flushes well, yet the result is false: a single failure must not be
    // hidden by the other's success.
    QVERIFY(!copier.flushFolders());
}

void TestStagedFile::placingANewFileNeverReplaces()
{
    // Whether the file system can rename without replacing at all.
    writeFile(path("dst/probe-1"), "1");
    writeFile(path("dst/probe-2"), "2");
    // Both names exist, so a file system that knows RENAME_NOREPLACE refuses with EEXIST. Another
    // error, such as EINVAL, means the flag is not supported and the test has nothing to check.
    const int probe =
        ::renameat2(AT_FDCWD, QFile::encodeName(path("dst/probe-1")).constData(), AT_FDCWD,
                    QFile::encodeName(path("dst/probe-2")).constData(), RENAME_NOREPLACE);
    if (probe != 0 && errno != EEXIST)
        QSKIP("this file system cannot rename without replacing");
    // The refused rename left both probe files in place; they must go, because the last check
    // expects a.txt alone in dst.
    QVERIFY(QFile::remove(path("dst/probe-1")) && QFile::remove(path("dst/probe-2")));

    writeFile(path("src/a.txt"), "copy");
    StagedFile staged;
    QCOMPARE(staged.stage(path("src/a.txt"), path("dst/a.txt")), StagedFile::Result::Staged);
    // Nothing stood at the target when it was staged, which is why placing it first as
    // NothingThere is the right call.
    QVERIFY(!staged.replaces());
    QVERIFY(staged.sync());
    // Someone saves a file there between the last look and the rename.
    writeFile(path("dst/a.txt"), "appeared");
    QVERIFY(!staged.place(StagedFile::Over::NothingThere));
    // The refusal leaves the staged file usable, so the second place() below can still put the
    // same copy in position.
    QCOMPARE(staged.error(), EEXIST);
    QCOMPARE(stateOf(path("dst/a.txt")).bytes, QByteArray("appeared"));
    // Judged and found older, it may still be replaced.
    QVERIFY(staged.place());
    QCOMPARE(stateOf(path("dst/a.txt")).bytes, QByteArray("copy"));
    QCOMPARE(listing(path("dst")), QStringList{"a.txt"});
}

// Supplies main with a QCoreApplication, so the tests run without a display. The moc file is
// included at the end because the class with Q_OBJECT is defined in this source and not in a
// header.
QTEST_GUILESS_MAIN(TestStagedFile)
#include "tst_stagedfile.moc"
