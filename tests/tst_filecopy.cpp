#include "ExfatDisk.h"
#include "XfsDisk.h"
#include "oracle/FileCopier.h"
#include "transfer/CopyWatch.h"
#include "transfer/FolderPaths.h"
#include "transfer/HiddenNames.h"
#include "transfer/StagedCopies.h"
#include "transfer/StagedFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

// What a file looks like from outside: a failed copy must leave all of it unchanged.
struct FileState {
    QByteArray bytes;
    mode_t mode = 0;
    timespec mtime{};
    ino_t inode = 0;
};

bool operator==(const FileState &a, const FileState &b)
{
    return a.bytes == b.bytes && a.mode == b.mode && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec && a.inode == b.inode;
}

FileState stateOf(const QString &path)
{
    FileState state;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return state;
    state.mode = st.st_mode;
    state.mtime = st.st_mtim;
    state.inode = st.st_ino;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        state.bytes = file.readAll();
    return state;
}

// Every name in a folder, hidden ones included: a temporary file left behind shows here.
QStringList listing(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char &c : bytes)
        c = static_cast<char>(generator.bounded(256));
    return bytes;
}

// A time with nanoseconds, so that a copy which keeps only seconds or microseconds shows.
constexpr timespec sourceMtime{1304665689, 123456789};
constexpr timespec sourceAtime{1304000000, 987654321};

void writeFile(const QString &path, const QByteArray &bytes, mode_t mode = 0644,
               timespec mtime = sourceMtime)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY2(fd >= 0, qPrintable(path));
    QCOMPARE(::write(fd, bytes.constData(), bytes.size()), bytes.size());
    const timespec times[2] = {sourceAtime, mtime};
    QCOMPARE(::futimens(fd, times), 0);
    QCOMPARE(::fchmod(fd, mode), 0);
    QCOMPARE(::close(fd), 0);
}

bool isSymLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The calls that one test's copiers make: the system's own, where the test changes none.
class Seams
{
public:
    FileOperations *operator->() { return &m_operations; }
    operator const FileOperations &() const { return m_operations; }

private:
    FileOperations m_operations = FileOperations::System();
};

// A file system without anonymous files, as FAT or an older kernel is.
int refuseAnonymous(int, mode_t)
{
    errno = EOPNOTSUPP;
    return -1;
}

int modeError = 0;
int failModeChange(int, mode_t)
{
    errno = modeError;
    return -1;
}

// The copy is killed once the new file holds all the data, before it has a name.
int killAtModeChange(int, mode_t)
{
    ::raise(SIGKILL);
    return 0;
}

QByteArray growingPath;
void growSource(int)
{
    const int fd = ::open(growingPath.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const QByteArray more(1024 * 1024, 'g');
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, more.constData(), more.size());
        ::close(fd);
    }
}

struct stat statOf(const QString &path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Compares two files a piece at a time, so that large sparse files need no memory.
bool sameContent(const QString &a, const QString &b)
{
    QFile first(a), second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) ||
        first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        if (first.read(1024 * 1024) != second.read(1024 * 1024))
            return false;
    }
    return true;
}

using Pieces = QList<QPair<int, int>>;

// Writes the given pieces of data ("offset:length" pairs, in KiB) into a file of size KiB,
// holes everywhere else.
void writeSparse(const QString &path, const Pieces &pieces, int size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    for (const auto &[offset, length] : pieces) {
        const QByteArray bytes = randomBytes(length * 1024);
        QCOMPARE(::pwrite(fd, bytes.constData(), bytes.size(), off_t(offset) * 1024),
                 ssize_t(bytes.size()));
    }
    QCOMPARE(::ftruncate(fd, off_t(size) * 1024), 0);
    QCOMPARE(::close(fd), 0);
}

// Opens of a file seen from outside: a source that must not be opened at all shows none.
class OpenWatch
{
public:
    explicit OpenWatch(const QString &path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_watch(::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN))
    {
    }
    ~OpenWatch() { ::close(m_fd); }
    bool watching() const { return m_watch >= 0; }
    bool opened() const
    {
        alignas(inotify_event) char events[4096];
        return ::read(m_fd, events, sizeof events) > 0;
    }

private:
    int m_fd;
    int m_watch;
};

} // namespace

class TestFileCopy : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void newCopy_data();
    void newCopy();
    void replacesExisting_data();
    void replacesExisting();
    void replacementKeepsOwner_data();
    void replacementKeepsOwner();
    void relativeToPath();
    void kernelFiles_data();
    void kernelFiles();
    void sparseSource_data();
    void sparseSource();
    void growingSource_data();
    void growingSource();
    void sourceNeverOpened_data();
    void sourceNeverOpened();
    void terminalNotTaken();
    void killedCopyLeavesNothing_data();
    void killedCopyLeavesNothing();
    void leftoverRemovedByNextCopy_data();
    void leftoverRemovedByNextCopy();
    void permissionBits_data();
    void permissionBits();
    void modeChangeRefused_data();
    void modeChangeRefused();
    void readOnlyCopy_data();
    void readOnlyCopy();
    void blocksShared_data();
    void blocksShared();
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
    void unchangedFileStays_data();
    void unchangedFileStays();
    void sharedBlocksAreEqualUnread();
    void attributesByDirection_data();
    void attributesByDirection();
    void attributesFromAStick_data();
    void attributesFromAStick();
    void copyOnAStickStaysInSync();
    void sourceChangedWhileCopied_data();
    void sourceChangedWhileCopied();
    void sourceCutWhileCopied();
    void flagsLeaveNoHiddenName_data();
    void flagsLeaveNoHiddenName();
    void watchHearsAndStopsTheContent_data();
    void watchHearsAndStopsTheContent();

private:
    QString path(const QString &relative) const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileCopy::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkpath("src"));
    QVERIFY(QDir(m_dir->path()).mkpath("dst"));
}

QString TestFileCopy::path(const QString &relative) const
{
    return relative.startsWith('/') ? relative : m_dir->filePath(relative);
}

void TestFileCopy::newCopy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("hiddenName"); // no anonymous files: the hidden name's form

    for (const bool hidden : {false, true}) {
        const char *form = hidden ? ", hidden name" : "";
        const auto row = [&](const char *tag) -> QTestData & {
            return QTest::addRow("%s%s", tag, form);
        };
        row("text") << "copy.txt" << QByteArray("hello\n") << 0644 << hidden;
        row("empty file") << "copy.txt" << QByteArray() << 0644 << hidden;
        row("executable") << "run.sh" << QByteArray("#!/bin/sh\n") << 0755 << hidden;
        row("private") << "copy.txt" << QByteArray("secret") << 0600 << hidden;
        row("read-only source") << "copy.txt" << QByteArray("keep") << 0444 << hidden;
        row("special bits") << "copy.txt" << QByteArray("x") << 02750 << hidden;
        row("several buffers long")
            << "big.bin" << randomBytes(3 * 1024 * 1024 + 17) << 0640 << hidden;
        row("Polish name") << "zażółć gęślą jaźń.txt" << QByteArray("ó") << 0644 << hidden;
        row("longest name") << QString(255, u'n') << QByteArray("long") << 0644 << hidden;
        // 127 two-byte letters: the hidden name must be cut on a letter boundary.
        row("longest Polish name") << QString(127, u'ż') << QByteArray("long") << 0644 << hidden;
    }
}

void TestFileCopy::newCopy()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(bool, hiddenName);

    const QString from = path("src/" + name);
    const QString to = path("dst/" + name);
    writeFile(from, content, mode);

    Seams seams;
    if (hiddenName)
        seams->openAnonymous = refuseAnonymous;
    FileCopier copier(seams);
    QVERIFY(copier.copy(from, to));

    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(to).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_mode & 07777, mode_t(mode));
    QCOMPARE(st.st_mtim.tv_sec, sourceMtime.tv_sec);
    QCOMPARE(st.st_mtim.tv_nsec, sourceMtime.tv_nsec);
    QCOMPARE(st.st_atim.tv_sec, sourceAtime.tv_sec);
    QCOMPARE(st.st_atim.tv_nsec, sourceAtime.tv_nsec);
    QCOMPARE(stateOf(to).bytes, content);
    QCOMPARE(listing(path("dst")), QStringList{name});
}

void TestFileCopy::replacesExisting_data()
{
    QTest::addColumn<QByteArray>("oldContent");
    QTest::addColumn<int>("oldMode");
    QTest::addColumn<QByteArray>("newContent");
    QTest::addColumn<int>("newMode");

    QTest::newRow("shorter over longer")
        << QByteArray("a much longer old copy") << 0644 << QByteArray("new") << 0644;
    QTest::newRow("longer over shorter")
        << QByteArray("old") << 0644 << QByteArray("a much longer new copy") << 0644;
    QTest::newRow("same size") << QByteArray("old1") << 0644 << QByteArray("new2") << 0644;
    QTest::newRow("empty over content") << QByteArray("old") << 0644 << QByteArray() << 0644;
    QTest::newRow("content over empty") << QByteArray() << 0644 << QByteArray("new") << 0644;
    QTest::newRow("mode changes") << QByteArray("old") << 0600 << QByteArray("new") << 0755;
    QTest::newRow("large over large")
        << randomBytes(2 * 1024 * 1024) << 0644 << randomBytes(2 * 1024 * 1024 + 1) << 0644;
}

void TestFileCopy::replacesExisting()
{
    QFETCH(QByteArray, oldContent);
    QFETCH(int, oldMode);
    QFETCH(QByteArray, newContent);
    QFETCH(int, newMode);

    const QString from = path("src/a.txt");
    const QString to = path("dst/a.txt");
    writeFile(to, oldContent, oldMode, timespec{1000000000, 5});
    writeFile(from, newContent, newMode);

    // A reader of the old copy keeps seeing it whole: the copy replaces, never rewrites.
    QFile oldReader(to);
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

void TestFileCopy::replacementKeepsOwner_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<int>("expectedMode");
    QTest::addColumn<bool>("keepsOwner");

    // Backing up, the copy takes the source's bits and is the running user's, whoever owned
    // the copy it replaces (another user may have planted it in a shared container);
    // restoring, it keeps the bits and owner of the file it replaces.
    QTest::newRow("backup") << Direction::ToContainer << 02755 << false;
    QTest::newRow("restore") << Direction::FromContainer << 0644 << true;
}

void TestFileCopy::replacementKeepsOwner()
{
    QFETCH(Direction, direction);
    QFETCH(int, expectedMode);
    QFETCH(bool, keepsOwner);
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    // Restoring as root must not hand a user's file over to root; the special bits survive
    // the change of owner.
    constexpr uid_t user = 65534;
    constexpr gid_t group = 65534;
    const QString to = path("dst/a.txt");
    writeFile(to, "old", 0644);
    QCOMPARE(::chown(QFile::encodeName(to).constData(), user, group), 0);
    writeFile(path("src/a.txt"), "new", 02755);

    FileCopier copier;
    QVERIFY(copier.copy(path("src/a.txt"), to, direction));

    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(to).constData(), &st), 0);
    QCOMPARE(st.st_uid, keepsOwner ? user : ::geteuid());
    QCOMPARE(st.st_gid, keepsOwner ? group : ::getegid());
    QCOMPARE(st.st_mode & 07777, mode_t(expectedMode));
    QCOMPARE(stateOf(to).bytes, QByteArray("new"));
}

void TestFileCopy::relativeToPath()
{
    const QString previous = QDir::currentPath();
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    QVERIFY(QDir::setCurrent(path("dst")));

    writeFile(path("src/a.txt"), "relative");
    FileCopier copier;
    QVERIFY(copier.copy(path("src/a.txt"), "a.txt"));
    copier.flushFolders();
    QCOMPARE(stateOf(path("dst/a.txt")).bytes, QByteArray("relative"));
    QCOMPARE(listing(path("dst")), QStringList{"a.txt"});
}

void TestFileCopy::kernelFiles_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("limitOffset"); // the read limit against the content's size
    QTest::addColumn<bool>("copied");

    QTest::newRow("kernel text") << "/proc/version" << 0 << true;
    QTest::newRow("kernel text, well within the limit") << "/proc/version" << 1000 << true;
    QTest::newRow("kernel text, one byte over the limit") << "/proc/version" << -1 << false;
    QTest::newRow("kernel text, far over the limit") << "/proc/version" << -50 << false;
    // Binary, with zero bytes.
    QTest::newRow("process's command line") << "/proc/self/cmdline" << 0 << true;
    // A kernel attribute reports a page's size and has a few bytes.
    QTest::newRow("kernel attribute, size of a page")
        << "/sys/kernel/mm/transparent_hugepage/enabled" << 0 << true;
}

void TestFileCopy::kernelFiles()
{
    QFETCH(QString, from);
    QFETCH(int, limitOffset);
    QFETCH(bool, copied);

    // Kernel files report a size that is not theirs: 0 with content, or a page for a few
    // bytes.
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        QSKIP("no such kernel file here");
    const QByteArray expected = source.readAll();
    QVERIFY(!expected.isEmpty());
    QVERIFY(statOf(from).st_size != off_t(expected.size()));

    const QString to = path("dst/kernel");
    writeFile(to, "old copy", 0644, timespec{1000000000, 5});
    const FileState oldCopy = stateOf(to);
    Seams seams;
    seams->unsizedLimit = expected.size() + limitOffset;
    {
        FileCopier copier(seams);
        QCOMPARE(copier.copy(from, to), copied);
    }
    if (copied)
        QCOMPARE(stateOf(to).bytes, expected);
    else
        QVERIFY(stateOf(to) == oldCopy);
    QCOMPARE(listing(path("dst")), QStringList{"kernel"});
}

void TestFileCopy::sparseSource_data()
{
    QTest::addColumn<Pieces>("pieces"); // offset and length of data, in KiB
    QTest::addColumn<int>("size");      // KiB
    QTest::addColumn<bool>("fromOtherFileSystem");

    for (const bool other : {false, true}) {
        const char *where = other ? ", from another file system" : "";
        QTest::addRow("hole in the middle%s", where)
            << Pieces{{0, 64}, {32 * 1024, 64}} << 32 * 1024 + 64 << other;
        QTest::addRow("hole at the start%s", where)
            << Pieces{{16 * 1024, 8}} << 16 * 1024 + 8 << other;
        QTest::addRow("hole at the end%s", where) << Pieces{{0, 4}} << 48 * 1024 << other;
        QTest::addRow("nothing but a hole%s", where) << Pieces{} << 64 * 1024 << other;
        QTest::addRow("many holes%s", where)
            << Pieces{{0, 4}, {1024, 4}, {2048, 12}, {9000, 1}, {20000, 100}} << 20100 << other;
        QTest::addRow("no holes%s", where) << Pieces{{0, 3 * 1024}} << 3 * 1024 << other;
    }
}

void TestFileCopy::sparseSource()
{
    QFETCH(Pieces, pieces);
    QFETCH(int, size);
    QFETCH(bool, fromOtherFileSystem);

    QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/tst_filecopy-XXXXXX"));
    QString from = path("src/sparse.bin");
    if (fromOtherFileSystem) {
        if (!otherFileSystem.isValid() ||
            statOf(m_dir->path()).st_dev == statOf(otherFileSystem.path()).st_dev)
            QSKIP("no second file system under /dev/shm");
        from = otherFileSystem.filePath("sparse.bin");
    }
    writeSparse(from, pieces, size);
    qint64 data = 0;
    for (const auto &piece : std::as_const(pieces))
        data += piece.second;
    const struct stat source = statOf(from);
    if (data < size && qint64(source.st_blocks) * 512 >= qint64(size) * 1024)
        QSKIP("the file system here keeps no holes");

    const QString to = path("dst/sparse.bin");
    FileCopier copier;
    QVERIFY(copier.copy(from, to));

    const struct stat copy = statOf(to);
    QCOMPARE(copy.st_size, source.st_size);
    // The holes stayed holes: no more blocks than the data needs.
    QVERIFY2(
        qint64(copy.st_blocks) * 512 <= (data + 64) * 1024,
        qPrintable(QStringLiteral("%1 blocks for %2 KiB of data").arg(copy.st_blocks).arg(data)));
    QVERIFY(sameContent(from, to));
}

void TestFileCopy::growingSource_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("fromOtherFileSystem");

    for (const bool other : {false, true}) {
        const char *where = other ? ", from another file system" : "";
        QTest::addRow("small%s", where) << 100 << other;
        // Several steps of the kernel's copy.
        QTest::addRow("large%s", where) << 20 * 1024 * 1024 + 3 << other;
    }
}

void TestFileCopy::growingSource()
{
    QFETCH(int, size);
    QFETCH(bool, fromOtherFileSystem);

    QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/tst_filecopy-XXXXXX"));
    QString from = path("src/log.txt");
    if (fromOtherFileSystem) {
        if (!otherFileSystem.isValid() ||
            statOf(m_dir->path()).st_dev == statOf(otherFileSystem.path()).st_dev)
            QSKIP("no second file system under /dev/shm");
        from = otherFileSystem.filePath("log.txt");
    }
    const QByteArray content = randomBytes(size);
    writeFile(from, content);

    // Written to as soon as the copy has opened it, as a log being appended to is.
    Seams seams;
    growingPath = QFile::encodeName(from);
    seams->sourceOpened = growSource;
    FileCopier copier(seams);
    QVERIFY(copier.copy(from, path("dst/log.txt")));

    QCOMPARE(statOf(from).st_size, off_t(size) + 1024 * 1024);
    QCOMPARE(stateOf(path("dst/log.txt")).bytes, content);
}

void TestFileCopy::sourceNeverOpened_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("named pipe") << "pipe";
    QTest::newRow("link to a named pipe") << "link";
    QTest::newRow("character device") << "device";
    QTest::newRow("terminal") << "terminal";
}

void TestFileCopy::sourceNeverOpened()
{
    QFETCH(QString, kind);

    // Opening a pipe waits for a writer, a device's open can do anything, and a terminal
    // opened so becomes the program's own.
    QString from = path("src/special");
    int master = -1;
    const auto closeMaster = qScopeGuard([&] {
        if (master >= 0)
            ::close(master);
    });
    if (kind == "pipe" || kind == "link") {
        QCOMPARE(::mkfifo(QFile::encodeName(from).constData(), 0644), 0);
        if (kind == "link") {
            QCOMPARE(::symlink("special", QFile::encodeName(path("src/link")).constData()), 0);
            from = path("src/link");
        }
    } else if (kind == "device") {
        // A device of its own, so that nobody else's opens show.
        if (::mknod(QFile::encodeName(from).constData(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
            QSKIP("cannot make a device node here");
    } else {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            QSKIP("no terminals to be had here");
        from = QFile::decodeName(::ptsname(master));
    }
    const OpenWatch watch(from);
    QVERIFY(watch.watching());

    FileCopier copier;
    QVERIFY(!copier.copy(from, path("dst/copy")));
    copier.flushFolders();

    QVERIFY(!watch.opened());
    QCOMPARE(listing(path("dst")), QStringList{});
}

void TestFileCopy::terminalNotTaken()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        QSKIP("no terminals to be had here");
    const auto closeMaster = qScopeGuard([&] { ::close(master); });
    const QString terminal = QFile::decodeName(::ptsname(master));
    const QString to = path("dst/copy");

    // A session without a terminal takes the first one it opens without O_NOCTTY.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (::setsid() < 0)
            ::_exit(2);
        bool copied;
        {
            FileCopier copier;
            copied = copier.copy(terminal, to) || copier.copy(QStringLiteral("/dev/tty"), to);
        }
        const int own = ::open("/dev/tty", O_RDONLY | O_NOCTTY);
        ::_exit(copied ? 1 : own >= 0 ? 3 : 0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(listing(path("dst")), QStringList{});
}

void TestFileCopy::killedCopyLeavesNothing_data()
{
    QTest::addColumn<bool>("hiddenName");
    QTest::addColumn<bool>("oldCopy");
    QTest::addColumn<bool>("batch"); // several copies staged together, killed before commit

    QTest::newRow("new copy") << false << false << false;
    QTest::newRow("over an old copy") << false << true << false;
    QTest::newRow("staged batch") << false << true << true;
    QTest::newRow("new copy, hidden name") << true << false << false;
    QTest::newRow("over an old copy, hidden name") << true << true << false;
    QTest::newRow("staged batch, hidden name") << true << true << true;
}

void TestFileCopy::killedCopyLeavesNothing()
{
    QFETCH(bool, hiddenName);
    QFETCH(bool, oldCopy);
    QFETCH(bool, batch);

    const QString to = path("dst/a.txt");
    writeFile(path("src/a.txt"), randomBytes(2 * 1024 * 1024));
    writeFile(path("src/b.txt"), "b");
    if (oldCopy)
        writeFile(to, "old copy", 0644, timespec{1000000000, 5});
    const FileState before = stateOf(to);
    const QStringList listed = listing(path("dst"));

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        Seams seams;
        if (hiddenName)
            seams->openAnonymous = refuseAnonymous;
        if (batch) {
            StagedCopies copies(seams);
            StagedCopies::Committed answers[2];
            copies.stage(path("src/b.txt"), path("dst/b.txt"), &answers[0]);
            copies.stage(path("src/a.txt"), to, &answers[1]);
            ::raise(SIGKILL);
        }
        seams->changeMode = killAtModeChange;
        FileCopier copier(seams);
        copier.copy(path("src/a.txt"), to);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGKILL);

    if (oldCopy)
        QVERIFY(stateOf(to) == before);
    QStringList after = listing(path("dst"));
    if (hiddenName) {
        // What a file system without anonymous files leaves: hidden files of the one form,
        // which the program alone makes.
        const QStringList leftovers = after.filter(
            QRegularExpression(QStringLiteral("^\\.[ab]\\.txt\\.brovena-[A-Za-z0-9]{12}$")));
        QCOMPARE(leftovers.size(), batch ? 2 : 1);
        for (const QString &leftover : leftovers)
            QVERIFY(IsHiddenName(QFile::encodeName(leftover)));
        for (const QString &leftover : leftovers)
            after.removeOne(leftover);
    }
    QCOMPARE(after, listed);
}

void TestFileCopy::leftoverRemovedByNextCopy_data()
{
    QTest::addColumn<bool>("hiddenName"); // the form the next copy uses
    QTest::addColumn<bool>("batched");    // staged and committed with others

    QTest::newRow("next copy with an anonymous file") << false << false;
    QTest::newRow("next copy with a hidden name") << true << false;
    QTest::newRow("next copy in a batch") << false << true;
    QTest::newRow("next copy in a batch, hidden names") << true << true;
}

void TestFileCopy::leftoverRemovedByNextCopy()
{
    QFETCH(bool, hiddenName);
    QFETCH(bool, batched);

    // Leftovers of copies to a.txt, as killed copies leave them.
    const QString leftover = QFile::decodeName(HiddenName("a.txt"));
    const QString another = QFile::decodeName(HiddenName("a.txt"));
    writeFile(path("dst/" + leftover), "left by a killed copy");
    writeFile(path("dst/" + another), "left by another");
    // A name of the form with a check that does not hold, as a person may type one.
    QString unchecked = QFile::decodeName(HiddenName("a.txt"));
    unchecked[unchecked.size() - 1] = unchecked.back() == u'A' ? u'B' : u'A';
    // Of the form for a.txt but a folder, a link, held by a copy at work, or another
    // user's; of the form for another target; and the person's own files that only look
    // like it: all stay.
    const QString folder = QFile::decodeName(HiddenName("a.txt"));
    const QString linked = QFile::decodeName(HiddenName("a.txt"));
    const QString locked = QFile::decodeName(HiddenName("a.txt"));
    const QString ofAnother = QFile::decodeName(HiddenName("a.txt"));
    const QString forB = QFile::decodeName(HiddenName("b.txt"));
    const QStringList others{".b.txt.brovena-Ab3dE9",
                             ".a.txt.brovena-Ab3dE",
                             ".a.txt.brovena-Ab3dE9x",
                             ".a.txt.Ab3dE9",
                             "a.txt.brovena-Ab3dE9",
                             ".a.txt.brovena-Ab_dE9",
                             ".xa.txt.brovena-Ab3dE9",
                             ".a.txt.brovena-AbC123",
                             ".a.txt.brovena-1",
                             ".a.txt.brovena-Ab3dE9zzzzzz",
                             QFile::decodeName(HiddenName("xa.txt")),
                             unchecked,
                             folder,
                             linked,
                             locked,
                             ofAnother,
                             forB};
    for (const QString &name : others) {
        if (name == folder)
            QVERIFY(QDir(path("dst")).mkdir(name));
        else if (name == linked)
            QCOMPARE(::symlink("elsewhere", QFile::encodeName(path("dst/" + name)).constData()), 0);
        else
            writeFile(path("dst/" + name), "not a leftover");
    }
    // A copy still at work holds the lock on its file.
    const int held =
        ::open(QFile::encodeName(path("dst/" + locked)).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    const auto release = qScopeGuard([&] { ::close(held); });
    QCOMPARE(::flock(held, LOCK_EX), 0);
    QStringList expected = others;
    expected << "a.txt";
    if (::geteuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(path("dst/" + ofAnother)).constData(), 65534, 65534), 0);
    else
        expected.removeOne(ofAnother); // a file of ours after all
    expected.sort();

    writeFile(path("src/a.txt"), "new");
    Seams seams;
    if (hiddenName)
        seams->openAnonymous = refuseAnonymous;
    if (batched) {
        writeFile(path("src/b.txt"), "b");
        StagedCopies copies(seams);
        StagedCopies::Committed b = StagedCopies::Committed::Failed, a = b;
        QCOMPARE(copies.stage(path("src/b.txt"), path("dst/b.txt"), &b),
                 StagedCopies::Stage::Staged);
        QCOMPARE(copies.stage(path("src/a.txt"), path("dst/a.txt"), &a),
                 StagedCopies::Stage::Staged);
        copies.commit();
        QCOMPARE(b, StagedCopies::Committed::Placed);
        QCOMPARE(a, StagedCopies::Committed::Placed);
        // Copied too, so its own leftover goes.
        expected << "b.txt";
        expected.removeOne(forB);
        expected.sort();
    } else {
        FileCopier copier(seams);
        QVERIFY(copier.copy(path("src/a.txt"), path("dst/a.txt")));
    }
    QCOMPARE(stateOf(path("dst/a.txt")).bytes, QByteArray("new"));
    QCOMPARE(listing(path("dst")), expected);
    for (const QString &name : others) {
        if (name != folder && name != linked && QFileInfo::exists(path("dst/" + name)))
            QCOMPARE(stateOf(path("dst/" + name)).bytes, QByteArray("not a leftover"));
    }
}

void TestFileCopy::permissionBits_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("targetMode"); // -1: no file there yet
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("expectedMode");

    const auto backup = Direction::ToContainer;
    const auto restore = Direction::FromContainer;
    // A restore keeps the bits of the file it replaces: the person may have made it private
    // since, and the container's bits may be the mount's (FAT), not the file's.
    QTest::newRow("restore over 0600 from a 0644 copy") << restore << 0644 << 0600 << 022 << 0600;
    QTest::newRow("restore over 0755 from a 0644 copy") << restore << 0644 << 0755 << 022 << 0755;
    QTest::newRow("restore over 0640 from a 0777 copy") << restore << 0777 << 0640 << 0 << 0640;
    QTest::newRow("restore over 04755 from a 0644 copy")
        << restore << 0644 << 04755 << 022 << 04755;
    // A new file takes the copy's bits as any new file does, under the umask.
    QTest::newRow("restore, new from a 0644 copy, umask 022")
        << restore << 0644 << -1 << 022 << 0644;
    QTest::newRow("restore, new from a 0777 copy, umask 027")
        << restore << 0777 << -1 << 027 << 0750;
    QTest::newRow("restore, new from a 0666 copy, umask 077")
        << restore << 0666 << -1 << 077 << 0600;
    QTest::newRow("restore, new from a 0600 copy, umask 0") << restore << 0600 << -1 << 0 << 0600;
    // A backup takes the source's bits, whatever the umask.
    QTest::newRow("backup of a 0750 source") << backup << 0750 << -1 << 022 << 0750;
    QTest::newRow("backup of a 0644 source, umask 077") << backup << 0644 << -1 << 077 << 0644;
    QTest::newRow("backup of a 0750 source over a 0644 copy")
        << backup << 0750 << 0644 << 022 << 0750;
    QTest::newRow("backup of a 0600 source over a 0666 copy")
        << backup << 0600 << 0666 << 0 << 0600;
}

void TestFileCopy::permissionBits()
{
    QFETCH(Direction, direction);
    QFETCH(int, sourceMode);
    QFETCH(int, targetMode);
    QFETCH(int, umask);
    QFETCH(int, expectedMode);

    const QString from = path("src/a.txt");
    const QString to = path("dst/a.txt");
    writeFile(from, "new content", mode_t(sourceMode));
    if (targetMode >= 0)
        writeFile(to, "old content", mode_t(targetMode), timespec{1000000000, 5});

    const mode_t previous = ::umask(mode_t(umask));
    const auto restoreMask = qScopeGuard([&] { ::umask(previous); });
    FileCopier copier;
    QVERIFY(copier.copy(from, to, direction));

    const FileState state = stateOf(to);
    QCOMPARE(state.bytes, QByteArray("new content"));
    QCOMPARE(state.mode & 07777, mode_t(expectedMode));
    QCOMPARE(statOf(from).st_mode & 07777, mode_t(sourceMode));
    QCOMPARE(listing(path("dst")), QStringList{"a.txt"});
}

void TestFileCopy::modeChangeRefused_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("copied");

    // What file systems without permission bits answer (FAT; FUSE drivers say ENOSYS).
    QTest::newRow("not implemented") << ENOSYS << true;
    QTest::newRow("not permitted") << EPERM << true;
    QTest::newRow("not supported") << ENOTSUP << true;
    // A real failure.
    QTest::newRow("input/output error") << EIO << false;
    QTest::newRow("read-only file system") << EROFS << false;
}

void TestFileCopy::modeChangeRefused()
{
    QFETCH(int, error);
    QFETCH(bool, copied);

    writeFile(path("src/a.txt"), "new content");
    writeFile(path("dst/a.txt"), "old content", 0644, timespec{1000000000, 5});
    const FileState before = stateOf(path("dst/a.txt"));
    Seams seams;
    modeError = error;
    seams->changeMode = failModeChange;

    for (const Direction direction : {Direction::ToContainer, Direction::FromContainer}) {
        FileCopier copier(seams);
        QCOMPARE(copier.copy(path("src/a.txt"), path("dst/a.txt"), direction), copied);
        if (copied) {
            QCOMPARE(stateOf(path("dst/a.txt")).bytes, QByteArray("new content"));
            QCOMPARE(stateOf(path("dst/a.txt")).mtime.tv_nsec, sourceMtime.tv_nsec);
        } else {
            QVERIFY(stateOf(path("dst/a.txt")) == before);
        }
        QCOMPARE(listing(path("dst")), QStringList{"a.txt"});
    }
}

void TestFileCopy::readOnlyCopy_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("copyMode");
    QTest::addColumn<bool>("replaced");

    const auto backup = Direction::ToContainer;
    const auto restore = Direction::FromContainer;
    // A read-only source makes a read-only backup, which later backups must still replace.
    QTest::newRow("backup, both read-only") << backup << 0444 << 0444 << true;
    QTest::newRow("backup, both owner-read only") << backup << 0400 << 0440 << true;
    QTest::newRow("backup, read-only source over a writable copy")
        << backup << 0444 << 0644 << true;
    // A copy made read-only by hand while its source is writable stays protected.
    QTest::newRow("backup, writable source over a read-only copy")
        << backup << 0644 << 0444 << false;
    QTest::newRow("backup, owner-writable source over a copy writable by others only")
        << backup << 0600 << 0466 << false;
    // Restoring, a read-only original is never replaced.
    QTest::newRow("restore, both read-only") << restore << 0444 << 0444 << false;
    QTest::newRow("restore, writable copy over a read-only file")
        << restore << 0644 << 0444 << false;
}

void TestFileCopy::readOnlyCopy()
{
    QFETCH(Direction, direction);
    QFETCH(int, sourceMode);
    QFETCH(int, copyMode);
    QFETCH(bool, replaced);

    const QString from = path("src/a.txt");
    const QString to = path("dst/a.txt");
    writeFile(to, "old content", mode_t(copyMode), timespec{1000000000, 5});
    const FileState before = stateOf(to);

    // Twice, with the source changed between: every backup brings the latest content.
    for (const QByteArray &content : {QByteArray("first"), QByteArray("second")}) {
        ::chmod(QFile::encodeName(from).constData(), 0644); // writable for the test itself
        writeFile(from, content, mode_t(sourceMode));
        FileCopier copier;
        QCOMPARE(copier.copy(from, to, direction), replaced);
        if (replaced) {
            QCOMPARE(stateOf(to).bytes, content);
            QCOMPARE(stateOf(to).mode & 07777, mode_t(sourceMode));
        } else {
            QVERIFY(stateOf(to) == before);
        }
        QCOMPARE(listing(path("dst")), QStringList{"a.txt"});
    }
}

void TestFileCopy::failureLeavesOldCopy_data()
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
    QTest::newRow("target name with a star matching a copy") << "src/a.txt"
                                                             << "dst/cop*" << 0644 << 0644 << 0755;
    QTest::newRow("target name with a question mark") << "src/a.txt"
                                                      << "dst/c?py" << 0644 << 0644 << 0755;
    QTest::newRow("target links to a name with a star")
        << "src/a.txt"
        << "dst/link-to-star" << 0644 << 0644 << 0755;
    QTest::newRow("target read-only") << "src/a.txt"
                                      << "dst/copy" << 0444 << 0644 << 0755;
    QTest::newRow("target not writable by its owner") << "src/a.txt"
                                                      << "dst/copy" << 0466 << 0644 << 0755;
    QTest::newRow("target links to a read-only file") << "src/a.txt"
                                                      << "dst/link-to-copy" << 0444 << 0644 << 0755;
    if (::geteuid() != 0) {
        QTest::newRow("source not readable") << "src/a.txt"
                                             << "dst/copy" << 0644 << 0 << 0755;
        QTest::newRow("folder not writable") << "src/a.txt"
                                             << "dst/copy" << 0644 << 0644 << 0555;
    }
}

void TestFileCopy::failureLeavesOldCopy()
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
    QCOMPARE(::chmod(QFile::encodeName(dst).constData(), mode_t(folderMode)), 0);
    const auto writable = qScopeGuard([&] { ::chmod(QFile::encodeName(dst).constData(), 0755); });

    const FileState oldCopy = stateOf(path("dst/copy"));
    const QStringList before = listing(dst);
    const QStringList beforeSub = listing(path("dst/sub"));

    {
        FileCopier copier;
        QVERIFY(!copier.copy(path(from), path(to)));
    }

    QVERIFY(stateOf(path("dst/copy")) == oldCopy);
    QCOMPARE(stateOf(path("dst/sub/inner")).bytes, QByteArray("inner"));
    QCOMPARE(listing(dst), before);
    QCOMPARE(listing(path("dst/sub")), beforeSub);
    QVERIFY(isSymLink(path("dst/link-to-sub")));
    QVERIFY(isSymLink(path("dst/link-to-copy")));
}

void TestFileCopy::failedWriteLeavesOldCopy_data()
{
    QTest::addColumn<bool>("oldCopyExists");
    QTest::addColumn<bool>("sourceOnOtherFileSystem");

    QTest::newRow("over an old copy") << true << false;
    QTest::newRow("no old copy") << false << false;
    // Across file systems the data goes through a buffer instead of the kernel's copy.
    QTest::newRow("over an old copy, from another file system") << true << true;
}

void TestFileCopy::failedWriteLeavesOldCopy()
{
    QFETCH(bool, oldCopyExists);
    QFETCH(bool, sourceOnOtherFileSystem);

    constexpr rlim_t limit = 64 * 1024;
    QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/tst_filecopy-XXXXXX"));
    QString from = path("src/big.bin");
    if (sourceOnOtherFileSystem) {
        struct stat here, there;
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
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit small = {limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
            ::_exit(2);
        bool copied;
        {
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

void TestFileCopy::fullDiskLeavesOldCopy()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small disk needs root");
    const QString disk = path("disk");
    QVERIFY(QDir(m_dir->path()).mkpath("disk"));
    const QByteArray diskName = QFile::encodeName(disk);
    if (::mount("tmpfs", diskName.constData(), "tmpfs", 0, "size=256k") != 0)
        QSKIP("cannot mount a small disk here");
    const auto unmount = qScopeGuard([&] { ::umount2(diskName.constData(), MNT_DETACH); });

    const QString to = disk + "/copy.bin";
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

void TestFileCopy::symbolicLinkStays_data()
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
    QTest::newRow("chain of links") << "../other/link2"
                                    << "real.txt"
                                    << "other/real.txt" << true;
    QTest::newRow("dangling link") << "../other/real.txt"
                                   << ""
                                   << "other/real.txt" << false;
}

void TestFileCopy::symbolicLinkStays()
{
    QFETCH(QString, linkText);
    QFETCH(QString, secondLink);
    QFETCH(QString, target);
    QFETCH(bool, targetExists);

    QVERIFY(QDir(m_dir->path()).mkpath("other"));
    if (linkText.startsWith('@'))
        linkText.replace(0, 1, m_dir->path());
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
    if (!targetExists) {
        otherAfter << "real.txt";
        otherAfter.sort();
    }

    FileCopier copier;
    QVERIFY(copier.copy(path("src/a.txt"), link));
    copier.flushFolders();

    QVERIFY(isSymLink(link));
    char text[4096];
    const ssize_t length = ::readlink(QFile::encodeName(link).constData(), text, sizeof text);
    QCOMPARE(QByteArray(text, qMax<ssize_t>(length, 0)), linkBytes);
    const FileState state = stateOf(path(target));
    QCOMPARE(state.bytes, QByteArray("new content"));
    QCOMPARE(state.mode & 07777, mode_t(0640));
    QCOMPARE(state.mtime.tv_nsec, sourceMtime.tv_nsec);
    QCOMPARE(listing(path("dst")), dstBefore);
    QCOMPARE(listing(path("other")), otherAfter);
}

void TestFileCopy::ontoItself_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("ownCopy");

    QTest::newRow("same path") << "src/a.txt" << false;
    QTest::newRow("same path spelt differently") << "src/./a.txt" << false;
    // Another name of the source gets a file of its own: the source's name keeps its file.
    QTest::newRow("hard link") << "dst/hard" << true;
    QTest::newRow("symbolic link") << "dst/soft" << false;
}

void TestFileCopy::ontoItself()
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
    QVERIFY(copier.copy(from, path(to)));

    QVERIFY(stateOf(from) == before);
    FileState copy = stateOf(path(to));
    if (ownCopy) {
        QVERIFY(copy.inode != before.inode);
        copy.inode = before.inode;
    }
    QVERIFY(copy == before);
    QCOMPARE(listing(path("src")), srcBefore);
    QCOMPARE(listing(path("dst")), dstBefore);
}

void TestFileCopy::flushToleratesVanishedFolder()
{
    writeFile(path("src/a.txt"), "a");
    QVERIFY(QDir(m_dir->path()).mkpath("gone"));
    FileCopier copier;
    QVERIFY(copier.copy(path("src/a.txt"), path("gone/a.txt")));
    QVERIFY(copier.copy(path("src/a.txt"), path("dst/a.txt")));
    QVERIFY(QDir(path("gone")).removeRecursively());
    QVERIFY(!copier.flushFolders());
    // The set was cleared: a second flush has nothing left to do, and later copies still work.
    QVERIFY(copier.flushFolders());
    QVERIFY(copier.copy(path("src/a.txt"), path("dst/b.txt")));
    QCOMPARE(listing(path("dst")), (QStringList{"a.txt", "b.txt"}));
}

void TestFileCopy::failedFolderFlushIsReported()
{
    Seams seams;
    seams->syncFolder = [](int fd, const QByteArray &folder) {
        if (folder.endsWith("/bad")) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    };
    writeFile(path("src/a.txt"), "a");
    QVERIFY(QDir(m_dir->path()).mkpath("bad"));

    QVERIFY(!FlushFolder(QFile::encodeName(path("bad")), seams));
    QVERIFY(FlushFolder(QFile::encodeName(path("dst")), seams));
    FileCopier copier(seams);
    QVERIFY(copier.copy(path("src/a.txt"), path("dst/a.txt")));
    QVERIFY(copier.flushFolders());
    QVERIFY(copier.copy(path("src/a.txt"), path("bad/a.txt")));
    QVERIFY(copier.copy(path("src/a.txt"), path("dst/b.txt")));
    QVERIFY(!copier.flushFolders());
}

void TestFileCopy::placingANewFileNeverReplaces()
{
    // Whether the file system can rename without replacing at all.
    writeFile(path("dst/probe-1"), "1");
    writeFile(path("dst/probe-2"), "2");
    const int probe =
        ::renameat2(AT_FDCWD, QFile::encodeName(path("dst/probe-1")).constData(), AT_FDCWD,
                    QFile::encodeName(path("dst/probe-2")).constData(), RENAME_NOREPLACE);
    if (probe != 0 && errno != EEXIST)
        QSKIP("this file system cannot rename without replacing");
    QVERIFY(QFile::remove(path("dst/probe-1")) && QFile::remove(path("dst/probe-2")));

    writeFile(path("src/a.txt"), "copy");
    StagedFile staged;
    QCOMPARE(staged.stage(path("src/a.txt"), path("dst/a.txt")), StagedFile::Result::Staged);
    QVERIFY(!staged.replaces());
    QVERIFY(staged.sync());
    // Someone saves a file there between the last look and the rename.
    writeFile(path("dst/a.txt"), "appeared");
    QVERIFY(!staged.place(StagedFile::Over::NothingThere));
    QCOMPARE(staged.error(), EEXIST);
    QCOMPARE(stateOf(path("dst/a.txt")).bytes, QByteArray("appeared"));
    // Judged and found older, it may still be replaced.
    QVERIFY(staged.place());
    QCOMPARE(stateOf(path("dst/a.txt")).bytes, QByteArray("copy"));
    QCOMPARE(listing(path("dst")), QStringList{"a.txt"});
}

void TestFileCopy::blocksShared_data()
{
    QTest::addColumn<bool>("growing");

    QTest::newRow("file") << false;
    QTest::newRow("growing file") << true;
}

void TestFileCopy::blocksShared()
{
    QFETCH(bool, growing);

    // XFS shares blocks between files; a small one lives in a file of its own here.
    const QString disk = path("xfs");
    const XfsDisk xfs(path("xfs.img"), disk);
    QVERIFY(!xfs.failed());
    if (!xfs.skipReason().isEmpty())
        QSKIP(qPrintable(xfs.skipReason()));

    const QString from = disk + "/a.bin";
    const QString to = disk + "/b.bin";
    const QByteArray content = randomBytes(8 * 1024 * 1024 + 5);
    writeFile(from, content);
    Seams seams;
    if (growing) {
        growingPath = QFile::encodeName(from);
        seams->sourceOpened = growSource;
    }
    FileCopier copier(seams);
    QVERIFY(copier.copy(from, to));
    QCOMPARE(stateOf(to).bytes, content);

    // The copy shares its blocks with the source; only a last block that the copy ends
    // inside, cut where the growing source goes on, is its own.
    const int fd = ::open(QFile::encodeName(to).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const auto closeCopy = qScopeGuard([&] { ::close(fd); });
    constexpr int most = 64;
    std::vector<char> space(sizeof(fiemap) + most * sizeof(fiemap_extent));
    auto *map = reinterpret_cast<fiemap *>(space.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = most;
    QCOMPARE(::ioctl(fd, FS_IOC_FIEMAP, map), 0);
    qint64 shared = 0;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
        if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED)
            shared += qint64(map->fm_extents[i].fe_length);
    }
    QVERIFY2(shared >= content.size() - 4096, qPrintable(QString::number(shared)));
}

void TestFileCopy::unchangedFileStays_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("targetMode");
    QTest::addColumn<bool>("sameTimes");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("expectedMode");
    QTest::addColumn<bool>("otherName"); // the target has a second name (a hard link)

    const auto backup = Direction::ToContainer;
    const auto restore = Direction::FromContainer;
    const QByteArray text("the same bytes\n");
    // Backing up, a copy with another name is replaced, whatever it holds: changed in place,
    // its bits, times and attributes would change the file under its other name, which may
    // lie outside the container.
    QTest::newRow("backup, other name, same times")
        << backup << 0644 << 0644 << true << text << 0644 << true;
    QTest::newRow("backup, other name, other bits")
        << backup << 0600 << 0644 << false << text << 0600 << true;
    QTest::newRow("backup, same times") << backup << 0644 << 0644 << true << text << 0644 << false;
    QTest::newRow("backup, other times")
        << backup << 0644 << 0644 << false << text << 0644 << false;
    QTest::newRow("backup, other bits") << backup << 0600 << 0644 << true << text << 0600 << false;
    QTest::newRow("restore, other times")
        << restore << 0644 << 0644 << false << text << 0644 << false;
    QTest::newRow("restore keeps its own bits")
        << restore << 0755 << 0600 << false << text << 0600 << false;
    // Counted as copied, though a different content would not replace them.
    QTest::newRow("backup, hand-made read-only copy")
        << backup << 0644 << 0444 << false << text << 0444 << false;
    QTest::newRow("restore, read-only file")
        << restore << 0644 << 0444 << false << text << 0444 << false;
    QTest::newRow("empty file") << backup << 0644 << 0644 << false << QByteArray() << 0644 << false;
    QTest::newRow("several buffers long")
        << restore << 0644 << 0644 << false << randomBytes(600 * 1024 + 3) << 0644 << false;
}

void TestFileCopy::unchangedFileStays()
{
    QFETCH(Direction, direction);
    QFETCH(int, sourceMode);
    QFETCH(int, targetMode);
    QFETCH(bool, sameTimes);
    QFETCH(QByteArray, content);
    QFETCH(int, expectedMode);
    QFETCH(bool, otherName);

    const QString from = path("src/log.txt");
    const QString to = path("dst/log.txt");
    writeFile(from, content, mode_t(sourceMode));
    writeFile(to, content, 0644, sameTimes ? sourceMtime : timespec{1000000000, 5});
    const bool linked = otherName || direction == Direction::FromContainer;
    if (linked)
        QCOMPARE(::link(QFile::encodeName(to).constData(),
                        QFile::encodeName(path("dst/other-name.txt")).constData()),
                 0);
    // A program that keeps the file open and goes on writing to it, as a log is written.
    const int writer = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    QVERIFY(writer >= 0);
    const auto closeWriter = qScopeGuard([&] { ::close(writer); });
    QCOMPARE(::chmod(QFile::encodeName(to).constData(), mode_t(targetMode)), 0);
    const struct stat before = statOf(to);

    FileCopier copier;
    QVERIFY(copier.copy(from, to, direction));
    QVERIFY(copier.flushFolders());

    const struct stat after = statOf(to);
    QCOMPARE(after.st_mode & 07777, mode_t(expectedMode));
    QCOMPARE(after.st_mtim.tv_sec, sourceMtime.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, sourceMtime.tv_nsec);
    if (otherName && direction == Direction::ToContainer) {
        // A new file; the other name keeps the old one exactly as it was, and the writer
        // goes on writing there.
        QVERIFY(after.st_ino != before.st_ino);
        QCOMPARE(after.st_nlink, nlink_t(1));
        const struct stat kept = statOf(path("dst/other-name.txt"));
        QCOMPARE(kept.st_ino, before.st_ino);
        QCOMPARE(kept.st_nlink, nlink_t(1));
        QCOMPARE(kept.st_mode & 07777, before.st_mode & 07777);
        QCOMPARE(kept.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(kept.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(listing(path("dst")), (QStringList{"log.txt", "other-name.txt"}));
        QCOMPARE(::write(writer, "more\n", 5), ssize_t(5));
        QCOMPARE(stateOf(to).bytes, content);
        QCOMPARE(stateOf(path("dst/other-name.txt")).bytes, content + "more\n");
        return;
    }
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_nlink, nlink_t(linked ? 2 : 1));
    if (sameTimes && sourceMode == targetMode) {
        // Nothing to set: the file was not written at all.
        QCOMPARE(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        QCOMPARE(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    }
    const QStringList names =
        linked ? QStringList{"log.txt", "other-name.txt"} : QStringList{"log.txt"};
    QCOMPARE(listing(path("dst")), names);
    QCOMPARE(::write(writer, "more\n", 5), ssize_t(5));
    QCOMPARE(stateOf(to).bytes, content + "more\n");
}

void TestFileCopy::sharedBlocksAreEqualUnread()
{
    const QString disk = path("xfs");
    const XfsDisk xfs(path("xfs.img"), disk);
    QVERIFY(!xfs.failed());
    if (!xfs.skipReason().isEmpty())
        QSKIP(qPrintable(xfs.skipReason()));

    const QString from = disk + "/a.bin";
    const QString to = disk + "/b.bin";
    const QByteArray content = randomBytes(4 * 1024 * 1024 + 5);
    writeFile(from, content);
    {
        FileCopier copier;
        QVERIFY(copier.copy(from, to)); // a clone of a.bin
    }
    const struct stat before = statOf(to);

    // Reading either file would show as an access.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([&] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(from).constData(), IN_ACCESS) >= 0);
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(to).constData(), IN_ACCESS) >= 0);
    FileCopier copier;
    QVERIFY(copier.copy(from, to));
    alignas(inotify_event) char events[4096];
    QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1));
    QCOMPARE(statOf(to).st_ino, before.st_ino);
    QCOMPARE(stateOf(to).bytes, content);

    // Once the source changes where the map cannot see it, the bytes decide.
    const int fd = ::open(QFile::encodeName(from).constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QCOMPARE(::pwrite(fd, "x", 1, 1000), ssize_t(1));
    ::close(fd);
    writeFile(from, stateOf(from).bytes); // the times back, the new byte kept
    QVERIFY(copier.copy(from, to));
    QVERIFY(statOf(to).st_ino != before.st_ino);
    QCOMPARE(stateOf(to).bytes, stateOf(from).bytes);
}

namespace
{

// An access ACL as the kernel keeps it, from "tag:id:perm" entries (tags u, U, g, G, m, o
// for the owner, a named user, the owning group, a named group, the mask and others).
QByteArray aclOf(const QStringList &entries)
{
    QByteArray acl;
    const auto put32 = [&](quint32 v) { acl.append(reinterpret_cast<const char *>(&v), 4); };
    const auto put16 = [&](quint16 v) { acl.append(reinterpret_cast<const char *>(&v), 2); };
    put32(2);
    for (const QString &entry : entries) {
        const QStringList parts = entry.split(u':');
        const QString tag = parts[0];
        put16(tag == "u"   ? 0x01
              : tag == "U" ? 0x02
              : tag == "g" ? 0x04
              : tag == "G" ? 0x08
              : tag == "m" ? 0x10
                           : 0x20);
        put16(quint16(parts[2].toUInt(nullptr, 8)));
        put32(parts[1].isEmpty() ? quint32(-1) : parts[1].toUInt());
    }
    return acl;
}

// The named entries of a file's access ACL as "U:id:perm", "none" without one.
QString namedAclEntries(const QString &path)
{
    char value[1024];
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), "system.posix_acl_access",
                                    value, sizeof value);
    if (size < 0)
        return QStringLiteral("none");
    QStringList named;
    for (ssize_t at = 4; at + 8 <= size; at += 8) {
        quint16 tag, perm;
        quint32 id;
        std::memcpy(&tag, value + at, 2);
        std::memcpy(&perm, value + at + 2, 2);
        std::memcpy(&id, value + at + 4, 4);
        if (tag == 0x02 || tag == 0x08)
            named << QStringLiteral("%1:%2:%3").arg(tag == 0x02 ? "U" : "G").arg(id).arg(perm);
    }
    return named.join(u',');
}

QString userAttributes(const QString &path)
{
    char names[4096];
    const QByteArray name = QFile::encodeName(path);
    const ssize_t size = ::listxattr(name.constData(), names, sizeof names);
    QStringList found;
    for (ssize_t at = 0; at < size;) {
        const QByteArray attribute(names + at);
        at += attribute.size() + 1;
        if (!attribute.startsWith("user."))
            continue;
        char value[1024];
        const ssize_t length = ::getxattr(name.constData(), attribute, value, sizeof value);
        found << QString::fromUtf8(attribute) + u'=' +
                     QString::fromUtf8(value, qMax<ssize_t>(length, 0));
    }
    found.sort();
    return found.join(u',');
}

bool setAttribute(const QString &path, const char *name, const QByteArray &value)
{
    return ::setxattr(QFile::encodeName(path).constData(), name, value.constData(),
                      size_t(value.size()), 0) == 0;
}

} // namespace

void TestFileCopy::attributesByDirection_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QString>("target");     // "none", "other" content or "same" content
    QTest::addColumn<bool>("folderDefault"); // the target's folder has a default ACL
    QTest::addColumn<QString>("expectedAcl");
    QTest::addColumn<QString>("expectedUser");

    const auto backup = Direction::ToContainer;
    const auto restore = Direction::FromContainer;
    // The source denies nobody (65534) and is tagged; the old target lets user 1001 read and
    // carries a tag of its own; the folder's default ACL lets user 1002 read.
    const QString source = "U:65534:0";
    const QString target = "U:1001:4";
    const QString sourceTag = "user.tag=source";
    // Backing up, the copy takes all of the source's.
    for (const char *kind : {"none", "other", "same"}) {
        QTest::addRow("backup, target %s", kind) << backup << kind << false << source << sourceTag;
        QTest::addRow("backup into a folder with a default ACL, target %s", kind)
            << backup << kind << true << source << sourceTag;
    }
    // Restoring, a file keeps who may read it and takes the copy's tags.
    QTest::newRow("restore over another content")
        << restore << "other" << false << target << sourceTag;
    QTest::newRow("restore over the same content")
        << restore << "same" << false << target << sourceTag;
    QTest::newRow("restore of a new file") << restore << "none" << false << "none" << sourceTag;
    QTest::newRow("restore of a new file into a folder with a default ACL")
        << restore << "none" << true << "U:1002:4" << sourceTag;
}

void TestFileCopy::attributesByDirection()
{
    QFETCH(Direction, direction);
    QFETCH(QString, target);
    QFETCH(bool, folderDefault);
    QFETCH(QString, expectedAcl);
    QFETCH(QString, expectedUser);

    const QString from = path("src/a.txt");
    const QString to = path("dst/a.txt");
    writeFile(from, "content");
    if (!setAttribute(from, "user.tag", "source"))
        QSKIP("no user. attributes on this file system");
    if (!setAttribute(from, "system.posix_acl_access",
                      aclOf({"u::6", "U:65534:0", "g::4", "m::4", "o::4"})))
        QSKIP("no ACLs on this file system");
    if (folderDefault)
        QVERIFY(setAttribute(path("dst"), "system.posix_acl_default",
                             aclOf({"u::7", "U:1002:4", "g::5", "m::5", "o::5"})));
    if (target != "none") {
        writeFile(to, target == "same" ? "content" : "old", 0644, timespec{1000000000, 5});
        QVERIFY(setAttribute(to, "user.old", "target"));
        QVERIFY(setAttribute(to, "system.posix_acl_access",
                             aclOf({"u::6", "U:1001:4", "g::4", "m::4", "o::4"})));
    }
    const ino_t inode = statOf(to).st_ino;

    FileCopier copier;
    QVERIFY(copier.copy(from, to, direction));

    QCOMPARE(namedAclEntries(to), expectedAcl);
    QCOMPARE(userAttributes(to), expectedUser);
    QCOMPARE(stateOf(to).bytes, QByteArray("content"));
    if (target == "same")
        QCOMPARE(statOf(to).st_ino, inode);
    if (direction == Direction::ToContainer)
        QCOMPARE(statOf(to).st_mode & 07777, mode_t(0644));
    QCOMPARE(userAttributes(from), QStringLiteral("user.tag=source"));
    QCOMPARE(listing(path("dst")), QStringList{"a.txt"});
}

void TestFileCopy::attributesFromAStick_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<bool>("sameContent");

    for (const auto direction : {Direction::FromContainer, Direction::ToContainer})
        for (const bool same : {true, false})
            QTest::addRow("%s, %s content",
                          direction == Direction::FromContainer ? "restore" : "backup",
                          same ? "same" : "other")
                << direction << same;
}

// A stick's file system keeps no attributes: a file copied from it onto one that has them
// leaves them as they are, tags and ACL alike.
void TestFileCopy::attributesFromAStick()
{
    QFETCH(Direction, direction);
    QFETCH(bool, sameContent);

    const QString stick = path("stick");
    // Mounted for the one who copies: a file there that another user owns is never restored.
    const ExfatDisk disk(path("exfat.img"), stick,
                         QStringLiteral("uid=%1,umask=077").arg(::geteuid()));
    if (!disk.skipReason().isEmpty())
        QSKIP(qPrintable(disk.skipReason()));
    const QString from = stick + QStringLiteral("/a.txt");
    const QString to = path("dst/a.txt");
    writeFile(from, "content");
    writeFile(to, sameContent ? "content" : "old", 0644, timespec{1000000000, 5});
    if (!setAttribute(to, "user.tag", "own"))
        QSKIP("no user. attributes on this file system");
    QVERIFY(setAttribute(to, "system.posix_acl_access",
                         aclOf({"u::6", "U:65534:0", "g::4", "m::4", "o::4"})));

    FileCopier copier;
    QVERIFY(copier.copy(from, to, direction));

    QCOMPARE(stateOf(to).bytes, QByteArray("content"));
    QCOMPARE(userAttributes(to), QStringLiteral("user.tag=own"));
    QCOMPARE(namedAclEntries(to), QStringLiteral("U:65534:0"));
    QCOMPARE(listing(path("dst")), QStringList{"a.txt"});
}

// A stick takes a chmod without keeping it and rounds the times it keeps: a copy there that
// holds its source's bytes already needs nothing at the next backup, and is not written again.
void TestFileCopy::copyOnAStickStaysInSync()
{
    const QString stick = path("stick");
    const ExfatDisk disk(path("exfat.img"), stick);
    if (!disk.skipReason().isEmpty())
        QSKIP(qPrintable(disk.skipReason()));
    const QString from = path("src/a.txt");
    const QString to = stick + QStringLiteral("/a.txt");
    writeFile(from, "content", 0640);

    FileCopier copier;
    QVERIFY(copier.copy(from, to, Direction::ToContainer));
    QCOMPARE(stateOf(to).bytes, QByteArray("content"));
    const struct stat kept = statOf(to);

    StagedFile again;
    QCOMPARE(again.stage(from, to, Direction::ToContainer), StagedFile::Result::InPlace);
    QVERIFY(again.keptWhole());
    const struct stat after = statOf(to);
    QCOMPARE(after.st_ino, kept.st_ino);
    QCOMPARE(after.st_mtim.tv_sec, kept.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, kept.st_mtim.tv_nsec);
}

namespace
{

// A source written to once the copy has it open, as a database, a disk image or an editor
// writes it: changes are made on that many readings of it, each with a time of its own.
QByteArray changingPath;
int changesLeft = 0;
bool truncating = false;
QByteArray changedContent;
void changeSource(int)
{
    if (changesLeft <= 0)
        return;
    --changesLeft;
    const int fd =
        ::open(changingPath.constData(), O_WRONLY | O_CLOEXEC | (truncating ? O_TRUNC : 0));
    if (fd < 0)
        return;
    static int round = 0;
    changedContent = truncating ? QByteArray("saved anew ") + QByteArray::number(++round)
                                : randomBytes(2 * 1024 * 1024 + changesLeft);
    changedContent.resize(truncating ? changedContent.size() : 2 * 1024 * 1024);
    [[maybe_unused]] const ssize_t written =
        ::pwrite(fd, changedContent.constData(), size_t(changedContent.size()), 0);
    const timespec times[2] = {sourceAtime, {1400000000 + changesLeft, 0}};
    ::futimens(fd, times);
    ::close(fd);
}

} // namespace

void TestFileCopy::sourceChangedWhileCopied_data()
{
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<int>("changes");
    QTest::addColumn<bool>("copied");

    QTest::newRow("written in place once") << false << 1 << true;
    QTest::newRow("written in place twice") << false << 2 << true;
    QTest::newRow("written in place at every attempt") << false << 3 << false;
    QTest::newRow("truncated and saved anew once") << true << 1 << true;
    QTest::newRow("truncated and saved anew at every attempt") << true << 3 << false;
}

void TestFileCopy::sourceChangedWhileCopied()
{
    QFETCH(bool, truncated);
    QFETCH(int, changes);
    QFETCH(bool, copied);

    const QString from = path("src/image.bin");
    const QString to = path("dst/image.bin");
    writeFile(from, randomBytes(2 * 1024 * 1024));
    writeFile(to, "old copy", 0644, timespec{1000000000, 5});
    const FileState before = stateOf(to);

    Seams seams;
    changingPath = QFile::encodeName(from);
    changesLeft = changes;
    truncating = truncated;
    seams->sourceOpened = changeSource;
    FileCopier copier(seams);
    QCOMPARE(copier.copy(from, to), copied);

    QCOMPARE(changesLeft, 0);
    if (copied) {
        // The copy is the source as it stood still, never a mix.
        QCOMPARE(stateOf(to).bytes, changedContent);
        QCOMPARE(stateOf(to).bytes, stateOf(from).bytes);
    } else {
        QVERIFY(stateOf(to) == before);
    }
    QCOMPARE(listing(path("dst")), QStringList{"image.bin"});
}

namespace
{

// A source saved anew by another program, as an editor saves it, whose cut to nothing is
// still under way when the copy first reads it: the kernel shortens a file at once but frees
// its blocks, and only then sets its times, over a good part of a second for a large one.
QByteArray cutPath;
std::thread saver;
bool cutWatched = false;
const QByteArray SavedContent("nowa tresc\n");
void cutSource(int fd)
{
    if (saver.joinable())
        return;
    struct stat before;
    if (::fstat(fd, &before) != 0)
        return;
    saver = std::thread([] {
        const int save = ::open(cutPath.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (save < 0)
            return;
        [[maybe_unused]] const ssize_t written =
            ::write(save, SavedContent.constData(), size_t(SavedContent.size()));
        ::close(save);
    });
    // Back to the copy once the file is short and its times are still those at open.
    const QDeadlineTimer deadline(2000);
    struct stat now;
    while (::fstat(fd, &now) == 0 && now.st_size != 0 && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    cutWatched = now.st_size == 0 && now.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                 now.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
}

} // namespace

void TestFileCopy::sourceCutWhileCopied()
{
    const QString from = path("src/large.bin");
    const QString to = path("dst/large.bin");
    {
        QFile file(from);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, 'b');
        for (int i = 0; i < 256; ++i)
            QCOMPARE(file.write(block), block.size());
        QVERIFY(file.flush());
        QCOMPARE(::fsync(file.handle()), 0);
    }
    // Still for long enough that the copy, seeing the file unchanged, would not wait.
    QTest::qSleep(150);

    Seams seams;
    cutPath = QFile::encodeName(from);
    cutWatched = false;
    seams->sourceOpened = cutSource;
    bool copied = false;
    {
        const auto join = qScopeGuard([] {
            if (saver.joinable())
                saver.join();
        });
        FileCopier copier(seams);
        copied = copier.copy(from, to);
    }
    if (!cutWatched)
        QSKIP("the file system set the file's times before the cut was over");
    // Never the empty file met halfway: the file as saved, or no copy.
    QVERIFY(copied);
    QCOMPARE(stateOf(to).bytes, SavedContent);
    QCOMPARE(stateOf(from).bytes, SavedContent);
}

namespace
{

bool setFlags(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return set;
}

int flagsOf(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0) {
        ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
        ::close(fd);
    }
    return flags;
}

} // namespace

void TestFileCopy::flagsLeaveNoHiddenName_data()
{
    QTest::addColumn<QString>("flagged"); // "dst" or "dst/a.txt"
    QTest::addColumn<int>("flag");
    QTest::addColumn<bool>("oldCopy");
    QTest::addColumn<bool>("sameContent"); // the old copy holds the new bytes, other times
    QTest::addColumn<bool>("copied");

    const int append = FS_APPEND_FL;
    const int immutable = FS_IMMUTABLE_FL;
    for (const bool hidden : {false, true}) {
        const char *form = hidden ? ", hidden names" : "";
        const auto row = [&](const char *tag) -> QTestData & {
            return QTest::addRow("%s%s", tag, form);
        };
        row("append-only folder, replacing") << "dst" << append << true << false << false;
        // A new name may be added, but a hidden one could never go again.
        row("append-only folder, new file") << "dst" << append << false << false << !hidden;
        row("immutable folder, new file") << "dst" << immutable << false << false << false;
        row("immutable target") << "dst/a.txt" << immutable << true << false << false;
        row("append-only target") << "dst/a.txt" << append << true << false << false;
        // Its times cannot be set, and no new file may take its place.
        row("immutable target with the same bytes")
            << "dst/a.txt" << immutable << true << true << false;
    }
}

void TestFileCopy::flagsLeaveNoHiddenName()
{
    QFETCH(QString, flagged);
    QFETCH(int, flag);
    QFETCH(bool, oldCopy);
    QFETCH(bool, sameContent);
    QFETCH(bool, copied);
    if (::geteuid() != 0)
        QSKIP("setting append-only or immutable flags needs root");

    const bool hidden = QString::fromLatin1(QTest::currentDataTag()).endsWith("hidden names");
    const QString to = path("dst/a.txt");
    writeFile(path("src/a.txt"), randomBytes(512 * 1024));
    if (oldCopy)
        writeFile(to, sameContent ? stateOf(path("src/a.txt")).bytes : "old copy", 0644,
                  timespec{1000000000, 5});
    const FileState before = stateOf(to);
    const QStringList listed = listing(path("dst"));
    if (!setFlags(path(flagged), flagsOf(path(flagged)) | flag))
        QSKIP("this file system keeps no such flags");
    const auto clear =
        qScopeGuard([&] { setFlags(path(flagged), flagsOf(path(flagged)) & ~flag); });

    Seams seams;
    if (hidden)
        seams->openAnonymous = refuseAnonymous;
    for (const bool batched : {false, true}) {
        if (batched) {
            StagedCopies copies(seams);
            StagedCopies::Committed committed = StagedCopies::Committed::Failed;
            const StagedCopies::Stage stage = copies.stage(path("src/a.txt"), to, &committed);
            copies.commit();
            QCOMPARE(stage == StagedCopies::Stage::Staged &&
                         committed == StagedCopies::Committed::Placed,
                     copied);
        } else {
            FileCopier copier(seams);
            QCOMPARE(copier.copy(path("src/a.txt"), to), copied);
        }
        QStringList after = listing(path("dst"));
        if (copied)
            after.removeOne("a.txt");
        QCOMPARE(after, listed);
        if (oldCopy)
            QVERIFY(stateOf(to) == before);
        if (copied)
            break; // the second would find the same bytes
    }
}

namespace
{

// Hears every part of a content as it is written, and stops the copy after the first part
// when told to.
class PartCounter : public CopyWatch
{
public:
    explicit PartCounter(bool stopAtFirst) : m_stopAtFirst(stopAtFirst) {}
    bool copied(qint64 bytes) override
    {
        parts << bytes;
        return !m_stopAtFirst;
    }
    QList<qint64> parts;

private:
    bool m_stopAtFirst;
};

} // namespace

void TestFileCopy::watchHearsAndStopsTheContent_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("stop");
    // The old copy has the source's size, all but its last byte: it is compared first.
    QTest::addColumn<bool>("sameSize");
    for (const bool hidden : {false, true}) {
        const char *form = hidden ? "hidden names" : "anonymous files";
        QTest::addRow("let go on, %s", form) << hidden << false << false;
        QTest::addRow("stopped at the first part, %s", form) << hidden << true << false;
        QTest::addRow("compared and let go on, %s", form) << hidden << false << true;
        QTest::addRow("stopped while compared, %s", form) << hidden << true << true;
    }
}

void TestFileCopy::watchHearsAndStopsTheContent()
{
    QFETCH(bool, hidden);
    QFETCH(bool, stop);
    QFETCH(bool, sameSize);
    // Large enough for several parts, so that a stop is heard long before the end.
    constexpr qsizetype size = 40 * 1024 * 1024 + 5;
    const QByteArray content = randomBytes(size);
    writeFile(path("src/big.bin"), content);
    QByteArray old = "old copy";
    if (sameSize) {
        old = content;
        old.back() = char(old.back() ^ 1);
    }
    writeFile(path("dst/big.bin"), old, 0644, timespec{1000000000, 5});
    const FileState before = stateOf(path("dst/big.bin"));

    PartCounter watch(stop);
    Seams seams;
    seams->watch = &watch;
    if (hidden)
        seams->openAnonymous = refuseAnonymous;
    {
        StagedFile staged(seams);
        const StagedFile::Result result = staged.stage(path("src/big.bin"), path("dst/big.bin"));
        if (stop) {
            QCOMPARE(result, StagedFile::Result::Failed);
            QCOMPARE(staged.error(), ECANCELED);
        } else {
            QCOMPARE(result, StagedFile::Result::Staged);
            QVERIFY(staged.sync());
            QVERIFY(staged.place());
        }
    }
    // Blocks shared in one go are told in one part; otherwise no part is larger than 8 MiB.
    struct statfs fs;
    QCOMPARE(::statfs(QFile::encodeName(path("dst")).constData(), &fs), 0);
    const bool shares = fs.f_type == BTRFS_SUPER_MAGIC || fs.f_type == XFS_SUPER_MAGIC;
    // A comparison asks, telling no bytes; the copy tells what it wrote.
    QList<qint64> written = watch.parts;
    const qsizetype asked = written.removeAll(0);
    QCOMPARE(asked > 0, sameSize);
    qint64 heard = 0;
    for (const qint64 part : std::as_const(written)) {
        QVERIFY(part <= 8 * 1024 * 1024 || (shares && written.size() == 1));
        heard += part;
    }
    if (stop) {
        // Stopped at the first part it was asked about (after a stopped comparison, the copy
        // that follows stops at its own first part): the old copy is whole and nothing hidden
        // is left.
        QCOMPARE(written.size(), 1);
        QCOMPARE(asked, sameSize ? 1 : 0);
        QCOMPARE(stateOf(path("dst/big.bin")), before);
    } else {
        // Every byte told once (all at once where the blocks are shared).
        QCOMPARE(heard, size);
        QCOMPARE(stateOf(path("dst/big.bin")).bytes, content);
    }
    QCOMPARE(listing(path("dst")), QStringList{QStringLiteral("big.bin")});
}

QTEST_GUILESS_MAIN(TestFileCopy)
#include "tst_filecopy.moc"
