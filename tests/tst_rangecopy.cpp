#include "StagedFileTests.h"
#include "XfsDisk.h"
#include "fakes/ChangingSource.h"
#include "fakes/CuttingSource.h"
#include "fakes/GrowingSource.h"
#include "fakes/RefusingAnonymous.h"
#include "fakes/SmallerUnsizedLimit.h"
#include "oracle/FileCopier.h"
#include "transfer/CopyWatch.h"
#include "transfer/WatchedOperations.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace
{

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

} // namespace

// The content of one copy: kernel files, holes, shared blocks, and a source that grows,
// changes or is cut while it is read.
class TestRangeCopy : public QObject, private CopyFolders
{
    Q_OBJECT

private slots:
    void init() { makeFolders(); }
    void kernelFiles_data();
    void kernelFiles();
    void sparseSource_data();
    void sparseSource();
    void growingSource_data();
    void growingSource();
    void blocksShared_data();
    void blocksShared();
    void sourceChangedWhileCopied_data();
    void sourceChangedWhileCopied();
    void sourceCutWhileCopied();
    void watchHearsAndStopsTheContent_data();
    void watchHearsAndStopsTheContent();
};

void TestRangeCopy::kernelFiles_data()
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

void TestRangeCopy::kernelFiles()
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
    {
        FileCopier copier(std::make_shared<SmallerUnsizedLimit>(expected.size() + limitOffset));
        QCOMPARE(copier.copy(from, to), copied);
    }
    if (copied)
        QCOMPARE(stateOf(to).bytes, expected);
    else
        QVERIFY(stateOf(to) == oldCopy);
    QCOMPARE(listing(path("dst")), QStringList{"kernel"});
}

void TestRangeCopy::sparseSource_data()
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

void TestRangeCopy::sparseSource()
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

void TestRangeCopy::growingSource_data()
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

void TestRangeCopy::growingSource()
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
    FileCopier copier(std::make_shared<GrowingSource>(from));
    QVERIFY(copier.copy(from, path("dst/log.txt")));

    QCOMPARE(statOf(from).st_size, off_t(size) + GrowingSource::Growth);
    QCOMPARE(stateOf(path("dst/log.txt")).bytes, content);
}

void TestRangeCopy::blocksShared_data()
{
    QTest::addColumn<bool>("growing");

    QTest::newRow("file") << false;
    QTest::newRow("growing file") << true;
}

void TestRangeCopy::blocksShared()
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
    FileCopier copier(growing ? std::make_shared<GrowingSource>(from) : FileOperations::System());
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

void TestRangeCopy::sourceChangedWhileCopied_data()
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

void TestRangeCopy::sourceChangedWhileCopied()
{
    QFETCH(bool, truncated);
    QFETCH(int, changes);
    QFETCH(bool, copied);

    const QString from = path("src/image.bin");
    const QString to = path("dst/image.bin");
    writeFile(from, randomBytes(2 * 1024 * 1024));
    writeFile(to, "old copy", 0644, timespec{1000000000, 5});
    const FileState before = stateOf(to);

    const auto changing = std::make_shared<ChangingSource>(from, changes, truncated);
    FileCopier copier(changing);
    QCOMPARE(copier.copy(from, to), copied);

    QCOMPARE(changing->changesLeft(), 0);
    if (copied) {
        // The copy is the source as it stood still, never a mix.
        QCOMPARE(stateOf(to).bytes, changing->content());
        QCOMPARE(stateOf(to).bytes, stateOf(from).bytes);
    } else {
        QVERIFY(stateOf(to) == before);
    }
    QCOMPARE(listing(path("dst")), QStringList{"image.bin"});
}

void TestRangeCopy::sourceCutWhileCopied()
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

    const QByteArray savedContent("nowa tresc\n");
    const auto cutting = std::make_shared<CuttingSource>(from, savedContent);
    bool copied = false;
    {
        FileCopier copier(cutting);
        copied = copier.copy(from, to);
    }
    if (!cutting->saveEnded())
        QSKIP("the file system set the file's times before the cut was over");
    // Never the empty file met halfway: the file as saved, or no copy.
    QVERIFY(copied);
    QCOMPARE(stateOf(to).bytes, savedContent);
    QCOMPARE(stateOf(from).bytes, savedContent);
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

void TestRangeCopy::watchHearsAndStopsTheContent_data()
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

void TestRangeCopy::watchHearsAndStopsTheContent()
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
    {
        StagedFile staged(std::make_shared<WatchedOperations>(
            std::make_shared<RefusingAnonymous>(hidden), &watch));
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

QTEST_GUILESS_MAIN(TestRangeCopy)
#include "tst_rangecopy.moc"
