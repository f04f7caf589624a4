#include "transfer/ContentCopy.h"
#include "transfer/Descriptor.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// How a source is read follows from what its stat shows, made here on a real file: a file of
// data, one mostly holes, an empty one, and a kernel file that reports no size.
class ContentCopyTest : public QObject
{
    Q_OBJECT

private slots:
    void scanOfSource_data();
    void scanOfSource();
    void kernelFileReadToEnd();
};

void ContentCopyTest::scanOfSource_data()
{
    QTest::addColumn<int>("data");   // bytes written at the start
    QTest::addColumn<int>("length"); // the file's length, holes after the data
    QTest::addColumn<ContentScan>("expected");

    QTest::newRow("data only") << 256 * 1024 << 256 * 1024 << ContentScan::Whole;
    QTest::newRow("one byte") << 1 << 1 << ContentScan::Whole;
    QTest::newRow("mostly holes") << 4096 << 16 * 1024 * 1024 << ContentScan::Holes;
    QTest::newRow("only a hole") << 0 << 1024 * 1024 << ContentScan::Holes;
    QTest::newRow("empty") << 0 << 0 << ContentScan::ToEnd;
}

void ContentCopyTest::scanOfSource()
{
    QFETCH(int, data);
    QFETCH(int, length);
    QFETCH(ContentScan, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("source")));
    Descriptor fd(::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    QVERIFY(fd.get() >= 0);
    const QByteArray bytes(data, 'x');
    QCOMPARE(::write(fd.get(), bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    QCOMPARE(::ftruncate(fd.get(), length), 0);
    QCOMPARE(::fsync(fd.get()), 0);
    struct stat st;
    QCOMPARE(::fstat(fd.get(), &st), 0);
    if (expected == ContentScan::Holes && off_t(st.st_blocks) * 512 >= st.st_size)
        QSKIP("the temporary folder's file system keeps no holes");
    QCOMPARE(ScanOf(st), expected);
}

void ContentCopyTest::kernelFileReadToEnd()
{
    struct stat st;
    QCOMPARE(::stat("/proc/self/status", &st), 0);
    QCOMPARE(ScanOf(st), ContentScan::ToEnd);
}

QTEST_APPLESS_MAIN(ContentCopyTest)
#include "tst_contentcopy.moc"
