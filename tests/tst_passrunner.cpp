#include "OutcomeNames.h"
#include "fakes/FailingSyncs.h"
#include "fakes/HeldFolderFlush.h"
#include "fakes/HoldingLargeSource.h"
#include "transfer/PassRunner.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// The worker's side of a pass, run on the test's thread: what it reports, in which order.
class TestPassRunner : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void reportsInOrder_data();
    void reportsInOrder();
    void unreadableListComesFirst();
    void stopEndsBeforeTheNextEntry();
    void stopShowsEveryCopyItLeaves();
    void slowSourcesCommitInFewBatches();
    void countsTravelWithTheirPass();
    void waitsForLinesToBeShown();
    void entryShownWhileItsCopyRuns_data();
    void entryShownWhileItsCopyRuns();
    void loadReadsTheListOnly();
    void listReadAgainByItsBytes_data();
    void listReadAgainByItsBytes();
    void synchronisationReadsFilesInSyncOnce_data();
    void synchronisationReadsFilesInSyncOnce();
    void secondSynchronisationReadsNothingInSync_data();
    void secondSynchronisationReadsNothingInSync();
    void restoredPairStillBackedUp_data();
    void restoredPairStillBackedUp();
    void synchronisationLeavesWhatChangedMeanwhile_data();
    void synchronisationLeavesWhatChangedMeanwhile();

private:
    QString listPath() const { return m_dir->filePath(QStringLiteral("zapas/Brovena.ini")); }
    QString workDir() const { return m_dir->filePath(QStringLiteral("zapas")); }
    // count entries naming files in "dane"; every third is missing.
    QStringList writeEntries(int count);
    // listed and its copy, the same byte with the same times (the copy with copyMode), and a
    // list naming listed alone; false when any of it could not be laid.
    bool layPairInSync(const QString &listed, const QString &copy, mode_t copyMode = 0644);
    // Every signal of a run, as text, in the order it came.
    QStringList record(PassRunner &runner, const QList<Direction> &directions);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPassRunner::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("dane")));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("zapas")));
}

QStringList TestPassRunner::writeEntries(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        lines << m_dir->filePath(QStringLiteral("dane/plik-%1.txt").arg(i));
        if (i % 3 == 2)
            continue;
        QFile file(lines.last());
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(i)) < 0)
            qFatal("cannot write %s", qPrintable(lines.last()));
    }
    QFile list(listPath());
    if (!list.open(QIODevice::WriteOnly) || list.write(lines.join(u'\n').toUtf8()) < 0)
        qFatal("cannot write the list");
    return lines;
}

namespace
{
// The access and modification times of a pair laid in sync.
const timespec PairTimes[2] = {{1000000000, 0}, {1300000000, 0}};
} // namespace

bool TestPassRunner::layPairInSync(const QString &listed, const QString &copy, mode_t copyMode)
{
    for (const auto &[path, mode] : {std::pair{listed, mode_t(0644)}, std::pair{copy, copyMode}}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("A") != 1)
            return false;
        file.close();
        const QByteArray encoded = QFile::encodeName(path);
        if (::chmod(encoded.constData(), mode) != 0 ||
            ::utimensat(AT_FDCWD, encoded.constData(), PairTimes, 0) != 0)
            return false;
    }
    QFile list(listPath());
    return list.open(QIODevice::WriteOnly) && list.write(QFile::encodeName(listed)) > 0;
}

QStringList TestPassRunner::record(PassRunner &runner, const QList<Direction> &directions)
{
    QStringList events;
    // Connections that end with this call.
    QObject context;
    connect(&runner, &PassRunner::listFailed, &context,
            [&](const QString &message) { events << QStringLiteral("failed ") + message; });
    // The entries started in this pass, by number: each once, in order, each before its
    // result.
    QStringList started;
    connect(
        &runner, &PassRunner::passStarted, &context, [&](Direction direction, qint32 entryCount) {
            events << QStringLiteral("started %1 %2").arg(DirectionName(direction)).arg(entryCount);
            started.clear();
        });
    connect(&runner, &PassRunner::linesReady, &context,
            [&](const QList<PassEntry> &begun, const QList<PassEntry> &settled) {
                if (begun.isEmpty() && settled.isEmpty())
                    events << QStringLiteral("nothing handed out");
                for (const PassEntry &entry : begun) {
                    if (entry.number != started.size() + 1 || entry.outcome != Outcome::Pending)
                        events << QStringLiteral("out of order: %1").arg(entry.number);
                    started << entry.path;
                }
                for (const PassEntry &entry : settled) {
                    if (entry.number < 1 || entry.number > started.size() ||
                        entry.outcome == Outcome::Pending) {
                        events << QStringLiteral("not started: %1").arg(entry.number);
                        continue;
                    }
                    events << QStringLiteral("%1 %2 -> %3 %4")
                                  .arg(entry.number)
                                  .arg(started[entry.number - 1], OutcomeName(entry.outcome),
                                       entry.path);
                }
            });
    connect(&runner, &PassRunner::passEnded, &context, [&](Direction direction) {
        events << QStringLiteral("ended %1 %2").arg(DirectionName(direction)).arg(started.size());
    });
    connect(&runner, &PassRunner::commandEnded, &context,
            [&] { events << QStringLiteral("command ended"); });
    runner.run(listPath(), workDir(), directions);
    return events;
}

void TestPassRunner::reportsInOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("one entry") << 1;
    // More than a hand-out holds, whatever the machine's pace.
    QTest::newRow("many entries") << 5000;
}

void TestPassRunner::reportsInOrder()
{
    QFETCH(int, count);
    const QStringList lines = writeEntries(count);
    PassRunner runner;
    const QStringList events = record(runner, {Direction::ToContainer, Direction::FromContainer});

    // Synchronisation: both passes, each numbered from 1, every entry once, in order.
    QStringList expected;
    for (const Direction direction : {Direction::ToContainer, Direction::FromContainer}) {
        expected << QStringLiteral("started %1 %2").arg(DirectionName(direction)).arg(count);
        for (int i = 0; i < count; ++i) {
            const QString copy = workDir() + QStringLiteral("/plik-%1.txt").arg(i);
            const bool toContainer = direction == Direction::ToContainer;
            const QString result =
                i % 3 == 2 ? QStringLiteral("MissingSource ") + (toContainer ? lines[i] : copy)
                           : QStringLiteral("Copied ") + (toContainer ? copy : lines[i]);
            expected << QStringLiteral("%1 %2 -> %3").arg(i + 1).arg(lines[i], result);
        }
        expected << QStringLiteral("ended %1 %2").arg(DirectionName(direction)).arg(count);
    }
    expected << QStringLiteral("command ended");
    QCOMPARE(events, expected);
}

void TestPassRunner::unreadableListComesFirst()
{
    PassRunner runner;
    const QStringList events = record(runner, {Direction::ToContainer, Direction::FromContainer});
    QCOMPARE(events, (QStringList{QStringLiteral("failed The specified file was not found"),
                                  QStringLiteral("command ended")}));
}

void TestPassRunner::stopEndsBeforeTheNextEntry()
{
    const QStringList lines = writeEntries(10);
    PassRunner runner;
    // Slow sources at entries 2 and 4, slower than a batch waits for more copies, let the
    // worker hand out what is final before the stop.
    runner.setBeforeEntry([&](qint32 lineNo) {
        if (lineNo == 2 || lineNo == 4)
            QThread::msleep(2 * 200);
        if (lineNo == 5)
            runner.stop();
    });
    const QStringList events = record(runner, {Direction::ToContainer});
    QCOMPARE(events.first(),
             QStringLiteral("started %1 10").arg(DirectionName(Direction::ToContainer)));
    QCOMPARE(events.last(), QStringLiteral("command ended"));
    // No pass end; results only of entries before the stop, and each copy shown is there.
    const QStringList results = events.mid(1, events.size() - 2);
    QVERIFY(!results.isEmpty());
    QCOMPARE(results.first(),
             QStringLiteral("1 %1 -> Copied %2/plik-0.txt").arg(lines[0], workDir()));
    for (qsizetype i = 0; i < results.size(); ++i) {
        QVERIFY2(results[i].startsWith(QString::number(i + 1) + u' ') && i < 4,
                 qPrintable(results[i]));
        if (i % 3 != 2)
            QVERIFY(QFile::exists(workDir() + QStringLiteral("/plik-%1.txt").arg(i)));
    }
    for (int i = 4; i < 10; ++i)
        QVERIFY(!QFile::exists(workDir() + QStringLiteral("/plik-%1.txt").arg(i)));

    // A run asked for after the stop, as one queued just before a window went, does nothing.
    runner.setBeforeEntry({});
    QCOMPARE(record(runner, {Direction::ToContainer}),
             QStringList{QStringLiteral("command ended")});
    QVERIFY(!QFile::exists(workDir() + QStringLiteral("/plik-6.txt")));
}

void TestPassRunner::stopShowsEveryCopyItLeaves()
{
    const QStringList lines = writeEntries(10);
    PassRunner runner;
    const auto flush = std::make_shared<HeldFolderFlush>();
    runner.setFileOperations(flush);
    bool flushReached = false;
    runner.setBeforeEntry([&](qint32 lineNo) {
        // A pause longer than a batch waits for more copies lets the next entry's hand-out
        // begin the commit of the copies before it.
        if (lineNo == 3)
            QThread::msleep(2 * 200);
        if (lineNo == 4) {
            flushReached = flush->reached(10000);
            runner.stop();
            flush->letGo();
        }
    });
    const QStringList events = record(runner, {Direction::ToContainer});
    QVERIFY(flushReached);
    QCOMPARE(events.last(), QStringLiteral("command ended"));
    // The commit under way when the stop came ends, and each copy it left is reported; the
    // copies staged after it go, and nothing is reported of them.
    for (int i = 0; i < 10; ++i) {
        const QString copy = workDir() + QStringLiteral("/plik-%1.txt").arg(i);
        const bool reported =
            events.contains(QStringLiteral("%1 %2 -> Copied %3").arg(i + 1).arg(lines[i], copy));
        QCOMPARE(QFile::exists(copy), reported);
    }
    QVERIFY(QFile::exists(workDir() + QStringLiteral("/plik-0.txt")));
    QVERIFY(!QFile::exists(workDir() + QStringLiteral("/plik-4.txt")));
}

void TestPassRunner::waitsForLinesToBeShown()
{
    // Far more entries than may wait unshown; missing files make them quick.
    QStringList lines;
    for (int i = 0; i < 40000; ++i)
        lines << m_dir->filePath(QStringLiteral("dane/brak-%1.txt").arg(i));
    QFile list(listPath());
    QVERIFY(list.open(QIODevice::WriteOnly));
    QVERIFY(list.write(lines.join(u'\n').toUtf8()) > 0);
    list.close();

    QThread thread;
    PassRunner runner;
    runner.moveToThread(&thread);
    thread.start();
    const auto joined = qScopeGuard([&] {
        runner.stop();
        thread.quit();
        thread.wait();
    });
    qsizetype received = 0;
    bool finished = false;
    // Connections that end with this call, whichever way it ends: no queued line may reach
    // the counts after them.
    QObject context;
    connect(&runner, &PassRunner::linesReady, &context,
            [&](const QList<PassEntry> &, const QList<PassEntry> &settled) {
                received += settled.size();
            });
    connect(&runner, &PassRunner::commandEnded, &context, [&] { finished = true; });
    QMetaObject::invokeMethod(&runner,
                              [&] { runner.run(listPath(), workDir(), {Direction::ToContainer}); });

    // Nothing is shown: the worker stops handing lines out well before the end, however slow
    // its pace (a sanitized build's) until then.
    QTRY_VERIFY(received > 0);
    qsizetype held = 0;
    const QDeadlineTimer unchanging(20000);
    do {
        held = received;
        QTest::qWait(300);
    } while (received != held && !unchanging.hasExpired());
    QVERIFY2(held < lines.size() / 2, qPrintable(QString::number(held)));
    QTest::qWait(200);
    QCOMPARE(received, held);
    QVERIFY(!finished);

    // Shown as they come, they all arrive.
    connect(&runner, &PassRunner::linesReady, &context,
            [&](const QList<PassEntry> &, const QList<PassEntry> &settled) {
                runner.shown(settled.size());
            });
    runner.shown(held);
    QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
    QCOMPARE(received, lines.size());
}

void TestPassRunner::entryShownWhileItsCopyRuns_data()
{
    QTest::addColumn<QList<qint64>>("sizes"); // -1: no file
    QTest::addColumn<QStringList>("startedWhileHeld");
    QTest::addColumn<QStringList>("settledWhileHeld");

    QTest::newRow("a long first copy") << QList<qint64>{1, 1} << QStringList{"1"} << QStringList{};
    // A large source: the copies before it are put in place first, and shown.
    QTest::newRow("a long copy after others")
        << QList<qint64>{1, 1, 9 * 1024 * 1024} << QStringList{"1", "2", "3"}
        << QStringList{"1", "2"};
    // Shown as its copy begins, with the result before it, and not only at the next hand-out.
    QTest::newRow("a copy of two megabytes after a missing file")
        << QList<qint64>{-1, 2 * 1024 * 1024} << QStringList{"1", "2"} << QStringList{"1"};
}

void TestPassRunner::entryShownWhileItsCopyRuns()
{
    QFETCH(QList<qint64>, sizes);
    QFETCH(QStringList, startedWhileHeld);
    QFETCH(QStringList, settledWhileHeld);
    QStringList lines, all;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        lines << m_dir->filePath(QStringLiteral("dane/plik-%1.bin").arg(i));
        all << QString::number(i + 1);
        if (sizes[i] < 0)
            continue; // no such file
        QFile file(lines.last());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray(sizes[i], 'x')) == sizes[i]);
    }
    QFile list(listPath());
    QVERIFY(list.open(QIODevice::WriteOnly));
    QVERIFY(list.write(lines.join(u'\n').toUtf8()) > 0);
    list.close();

    // The copies of sources of the last one's size or more held inside their reading until
    // let go.
    const auto holding = std::make_shared<HoldingLargeSource>(sizes.last());
    QThread thread;
    PassRunner runner;
    runner.setFileOperations(holding);
    runner.moveToThread(&thread);
    thread.start();
    const auto joined = qScopeGuard([&] {
        holding->letGo(100);
        runner.stop();
        thread.quit();
        thread.wait();
    });
    QStringList started, settled;
    bool ended = false;
    connect(&runner, &PassRunner::linesReady, this,
            [&](const QList<PassEntry> &begun, const QList<PassEntry> &done) {
                for (const PassEntry &entry : begun)
                    started << QString::number(entry.number);
                for (const PassEntry &entry : done)
                    settled << QString::number(entry.number);
                runner.shown(done.size());
            });
    connect(&runner, &PassRunner::commandEnded, this, [&] { ended = true; });
    QMetaObject::invokeMethod(&runner,
                              [&] { runner.run(listPath(), workDir(), {Direction::ToContainer}); });

    // The list panel has the entry while it is copied; its result waits for the copy.
    QVERIFY(holding->held(5000));
    QTRY_COMPARE(started, startedWhileHeld);
    QTest::qWait(50);
    QCOMPARE(settled, settledWhileHeld);
    QCOMPARE(started, startedWhileHeld);
    holding->letGo(100);
    QTRY_VERIFY(ended);
    QCOMPARE(started, all);
    QCOMPARE(settled, all);
}

void TestPassRunner::loadReadsTheListOnly()
{
    PassRunner runner;
    QStringList loaded, failures;
    qint32 started = -1;
    connect(&runner, &PassRunner::listLoaded, this, [&](const QStringList &e) { loaded = e; });
    connect(&runner, &PassRunner::loadFailed, this, [&](const QString &m) { failures << m; });
    connect(&runner, &PassRunner::passStarted, this,
            [&](Direction, qint32 count) { started = count; });

    runner.load(listPath());
    QCOMPARE(failures, QStringList{QStringLiteral("The specified file was not found")});
    QVERIFY(loaded.isEmpty());

    const QStringList lines = writeEntries(3);
    runner.load(listPath());
    QCOMPARE(loaded, lines);
    QCOMPARE(started, -1);

    // A pass tells how many entries it has; the list itself stays with the worker, and a
    // list read unchanged is the same list, not a second copy of it.
    runner.run(listPath(), workDir(), {Direction::ToContainer});
    QCOMPARE(started, lines.size());
    const QChar *first = loaded.at(0).constData();
    runner.load(listPath());
    QCOMPARE(loaded.at(0).constData(), first);
    // A changed list is the new one.
    const QStringList more = writeEntries(4);
    runner.run(listPath(), workDir(), {Direction::ToContainer});
    QCOMPARE(started, more.size());
    QCOMPARE(failures.size(), 1);
}

void TestPassRunner::listReadAgainByItsBytes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("keepTimes"); // the file's times put back after the write
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("shared"); // the list read before is handed on

    const QByteArray ab("/dane/a\n/dane/b\n");
    const QStringList abList{QStringLiteral("/dane/a"), QStringLiteral("/dane/b")};
    QTest::newRow("unchanged") << ab << ab << true << abList << true;
    QTest::newRow("rewritten with the same bytes") << ab << ab << false << abList << true;
    QTest::newRow("same size, other bytes")
        << ab << QByteArray("/dane/a\n/dane/c\n") << false
        << QStringList{QStringLiteral("/dane/a"), QStringLiteral("/dane/c")} << false;
    // Size and modification time alone would take this edit for no change.
    QTest::newRow("same size and times")
        << ab << QByteArray("/dane/b\n/dane/a\n") << true
        << QStringList{QStringLiteral("/dane/b"), QStringLiteral("/dane/a")} << false;
    QTest::newRow("longer") << ab << QByteArray("/dane/a\n/dane/b\n/dane/c") << false
                            << QStringList{QStringLiteral("/dane/a"), QStringLiteral("/dane/b"),
                                           QStringLiteral("/dane/c")}
                            << false;
}

void TestPassRunner::listReadAgainByItsBytes()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, keepTimes);
    QFETCH(QStringList, entries);
    QFETCH(bool, shared);

    const auto write = [&](const QByteArray &bytes) {
        QFile list(listPath());
        QVERIFY(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(list.write(bytes), bytes.size());
    };
    PassRunner runner;
    QStringList loaded;
    connect(&runner, &PassRunner::listLoaded, this, [&](const QStringList &e) { loaded = e; });
    write(before);
    runner.load(listPath());
    const QStringList first = loaded;
    QVERIFY(!first.isEmpty());
    struct stat was {
    };
    QCOMPARE(::stat(QFile::encodeName(listPath()).constData(), &was), 0);

    write(after);
    if (keepTimes) {
        const timespec times[2] = {was.st_atim, was.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(listPath()).constData(), times, 0), 0);
        struct stat now {
        };
        QCOMPARE(::stat(QFile::encodeName(listPath()).constData(), &now), 0);
        QCOMPARE(now.st_size, was.st_size);
        QCOMPARE(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
        QCOMPARE(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    }
    runner.load(listPath());
    QCOMPARE(loaded, entries);
    QCOMPARE(loaded.at(0).constData() == first.at(0).constData(), shared);
}

void TestPassRunner::synchronisationReadsFilesInSyncOnce_data()
{
    QTest::addColumn<QByteArray>("between"); // the copy's content written between the passes

    QTest::newRow("nothing changes") << QByteArray();
    // Same size and time: only its change time tells.
    QTest::newRow("copy rewritten with its size and time") << QByteArray("B");
}

void TestPassRunner::synchronisationReadsFilesInSyncOnce()
{
    QFETCH(QByteArray, between);
    const QString listed = m_dir->filePath(QStringLiteral("dane/a.txt"));
    const QString copy = m_dir->filePath(QStringLiteral("zapas/a.txt"));
    QVERIFY(layPairInSync(listed, copy));
    struct stat before = {};
    QCOMPARE(::stat(QFile::encodeName(listed).constData(), &before), 0);

    // Reading either file shows as an access.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([&] { ::close(watch); });
    for (const QString &path : {listed, copy})
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_ACCESS) >= 0);
    alignas(inotify_event) char events[4096];
    int entries = 0;
    PassRunner runner;
    runner.setBeforeEntry([&](qint32) {
        if (++entries != 2)
            return; // the backup's entry
        while (::read(watch, events, sizeof events) > 0) {
        }
        if (!between.isEmpty()) {
            QFile file(copy);
            if (file.open(QIODevice::WriteOnly))
                file.write(between);
            file.close();
            ::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), PairTimes, 0);
        }
    });
    const QStringList reported = record(runner, {Direction::ToContainer, Direction::FromContainer});
    QCOMPARE(reported.filter(QStringLiteral("-> ")),
             (QStringList{QStringLiteral("1 %1 -> Copied %2").arg(listed, copy),
                          QStringLiteral("1 %1 -> Copied %2").arg(listed, listed)}));

    QFile result(listed);
    QVERIFY(result.open(QIODevice::ReadOnly));
    struct stat after = {};
    QCOMPARE(::stat(QFile::encodeName(listed).constData(), &after), 0);
    if (between.isEmpty()) {
        // Left alone, and not read again by the restore.
        QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1));
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(result.readAll(), QByteArray("A"));
    } else {
        QCOMPARE(result.readAll(), between);
    }
}

void TestPassRunner::secondSynchronisationReadsNothingInSync_data()
{
    QTest::addColumn<QString>("rewritten"); // the file written between the commands, if any
    QTest::addColumn<QByteArray>("result"); // what both hold after the second

    QTest::newRow("nothing changes") << QString() << QByteArray("A");
    // Same size and times: only its change time tells.
    QTest::newRow("listed file rewritten with its size and time")
        << QStringLiteral("dane/a.txt") << QByteArray("B");
    QTest::newRow("copy rewritten with its size and time")
        << QStringLiteral("zapas/a.txt") << QByteArray("A");
}

// A pair found in sync by one command is not read again by the next while neither file has
// changed since; a file written to meanwhile is compared again.
void TestPassRunner::secondSynchronisationReadsNothingInSync()
{
    QFETCH(QString, rewritten);
    QFETCH(QByteArray, result);
    const QString listed = m_dir->filePath(QStringLiteral("dane/a.txt"));
    const QString copy = m_dir->filePath(QStringLiteral("zapas/a.txt"));
    QVERIFY(layPairInSync(listed, copy));

    PassRunner runner;
    const QStringList results{QStringLiteral("1 %1 -> Copied %2").arg(listed, copy),
                              QStringLiteral("1 %1 -> Copied %2").arg(listed, listed)};
    QCOMPARE(record(runner, {Direction::ToContainer, Direction::FromContainer})
                 .filter(QStringLiteral("-> ")),
             results);
    if (!rewritten.isEmpty()) {
        const QString path = m_dir->filePath(rewritten);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("B");
        file.close();
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), PairTimes, 0), 0);
    }

    // Reading either file shows as an access.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([&] { ::close(watch); });
    for (const QString &path : {listed, copy})
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_ACCESS) >= 0);
    QCOMPARE(record(runner, {Direction::ToContainer, Direction::FromContainer})
                 .filter(QStringLiteral("-> ")),
             results);
    alignas(inotify_event) char events[4096];
    if (rewritten.isEmpty())
        QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1));
    else
        QVERIFY(::read(watch, events, sizeof events) > 0);
    for (const QString &path : {listed, copy}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), result);
    }
}

void TestPassRunner::restoredPairStillBackedUp_data()
{
    QTest::addColumn<int>("copyMode");
    QTest::addColumn<bool>("readAgain"); // by the backup

    QTest::newRow("same bits: not read again") << 0644 << false;
    QTest::newRow("other bits: given by the backup") << 0600 << true;
}

// A restore leaves a file in sync its own bits; a later backup still gives them to the copy,
// though the restore found the pair holding the same bytes. A pair alike in all is not read
// by the backup.
void TestPassRunner::restoredPairStillBackedUp()
{
    QFETCH(int, copyMode);
    QFETCH(bool, readAgain);
    const QString listed = m_dir->filePath(QStringLiteral("dane/a.txt"));
    const QString copy = m_dir->filePath(QStringLiteral("zapas/a.txt"));
    QVERIFY(layPairInSync(listed, copy, mode_t(copyMode)));

    PassRunner runner;
    QCOMPARE(record(runner, {Direction::FromContainer}).filter(QStringLiteral("-> ")),
             QStringList{QStringLiteral("1 %1 -> Copied %2").arg(listed, listed)});
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(listed).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0644));
    // Reading either file shows as an access.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([&] { ::close(watch); });
    for (const QString &path : {listed, copy})
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_ACCESS) >= 0);
    QCOMPARE(record(runner, {Direction::ToContainer}).filter(QStringLiteral("-> ")),
             QStringList{QStringLiteral("1 %1 -> Copied %2").arg(listed, copy)});
    alignas(inotify_event) char events[4096];
    QCOMPARE(::read(watch, events, sizeof events) > 0, readAgain);
    QCOMPARE(::stat(QFile::encodeName(copy).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0644));
}

void TestPassRunner::synchronisationLeavesWhatChangedMeanwhile_data()
{
    QTest::addColumn<QByteArray>("listedBefore");  // empty: no listed file at the backup
    QTest::addColumn<QByteArray>("copyBefore");    // empty: no copy yet
    QTest::addColumn<QByteArray>("listedBetween"); // appended (or made) between the passes
    QTest::addColumn<bool>("restored");

    QTest::newRow("nothing changes") << QByteArray("A") << QByteArray() << QByteArray() << true;
    QTest::newRow("written to after its backup")
        << QByteArray("A") << QByteArray() << QByteArray("B") << false;
    QTest::newRow("in sync, then written to")
        << QByteArray("A") << QByteArray("A") << QByteArray("B") << false;
    QTest::newRow("made after the backup found none")
        << QByteArray() << QByteArray("C") << QByteArray("new") << false;
}

// A log written to, or a file saved, while a synchronisation runs: within its two-second
// stamp, the restore would put the copy the backup just made over the newer file.
void TestPassRunner::synchronisationLeavesWhatChangedMeanwhile()
{
    QFETCH(QByteArray, listedBefore);
    QFETCH(QByteArray, copyBefore);
    QFETCH(QByteArray, listedBetween);
    QFETCH(bool, restored);

    const QString listed = m_dir->filePath(QStringLiteral("dane/a.txt"));
    const QString copy = m_dir->filePath(QStringLiteral("zapas/a.txt"));
    const auto write = [](const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode) {
        QFile file(path);
        return file.open(mode) && file.write(bytes) == bytes.size();
    };
    // One time for both, now: the stamps cannot tell them apart.
    struct timespec now;
    QCOMPARE(::clock_gettime(CLOCK_REALTIME, &now), 0);
    const timespec times[2] = {now, now};
    for (const auto &[path, bytes] :
         {std::pair{listed, listedBefore}, std::pair{copy, copyBefore}}) {
        if (bytes.isEmpty())
            continue;
        QVERIFY(write(path, bytes, QIODevice::WriteOnly));
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    QVERIFY(write(listPath(), QFile::encodeName(listed), QIODevice::WriteOnly));

    int entries = 0;
    PassRunner runner;
    runner.setBeforeEntry([&](qint32) {
        if (++entries == 2 && !listedBetween.isEmpty())
            write(listed, listedBetween, QIODevice::WriteOnly | QIODevice::Append);
    });
    const QStringList reported = record(runner, {Direction::ToContainer, Direction::FromContainer});
    const QString restoreLine =
        restored ? QStringLiteral("Copied ") + listed : QStringLiteral("OlderFile ") + copy;
    QCOMPARE(reported.filter(QStringLiteral("-> ")).last(),
             QStringLiteral("1 %1 -> %2").arg(listed, restoreLine));

    QFile result(listed);
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(result.readAll(), listedBefore + listedBetween);
}

void TestPassRunner::slowSourcesCommitInFewBatches()
{
    // Copies that come slowly, as from a stick, wait for more before their folder is flushed,
    // rather than one commit, and one flush of every folder, for every hand-out of a few.
    const QStringList lines = writeEntries(60);
    PassRunner runner;
    const auto syncs = std::make_shared<FailingSyncs>(0); // none fails: only counted
    runner.setFileOperations(syncs);
    runner.setBeforeEntry([](qint32) { QThread::msleep(10); });
    QElapsedTimer pass;
    pass.start();
    const QStringList events = record(runner, {Direction::ToContainer});
    const qint64 elapsed = pass.elapsed();
    QCOMPARE(events.last(), QStringLiteral("command ended"));
    QCOMPARE(events.filter(QRegularExpression(QStringLiteral("^\\d+ .* -> Copied "))).size(), 40);
    // One flush of the one folder a commit, a commit at most every 200 ms and one at the end.
    const int flushes = syncs->folderSyncs();
    QVERIFY2(flushes >= 1 && flushes <= elapsed / 200 + 2,
             qPrintable(QStringLiteral("%1 flushes in %2 ms").arg(flushes).arg(elapsed)));
}

void TestPassRunner::countsTravelWithTheirPass()
{
    writeEntries(10); // the third, sixth and ninth are missing
    // The first file's copy is newer: the backup finds the file older, the restore copies it.
    {
        QFile copy(workDir() + QStringLiteral("/plik-0.txt"));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        QVERIFY(copy.write("newer copy") > 0);
        QVERIFY(copy.flush()); // a later flush would stamp it with the current time
        QVERIFY(copy.setFileTime(QDateTime::currentDateTime().addSecs(100),
                                 QFileDevice::FileModificationTime));
    }
    PassRunner runner;
    QStringList ends;
    const auto text = [](const char *how, Direction direction, const PassCounts &counts) {
        return QStringLiteral("%1 %2: %3 %4 %5 %6")
            .arg(QString::fromLatin1(how), DirectionName(direction))
            .arg(counts.copied)
            .arg(counts.notCopied)
            .arg(counts.missing)
            .arg(counts.older);
    };
    connect(&runner, &PassRunner::passEnded, this,
            [&](Direction d, const PassCounts &counts) { ends << text("ended", d, counts); });
    connect(&runner, &PassRunner::passStopped, this,
            [&](Direction d, const PassCounts &counts) { ends << text("stopped", d, counts); });
    qint64 settled = 0;
    connect(
        &runner, &PassRunner::linesReady, this,
        [&](const QList<PassEntry> &, const QList<PassEntry> &done) { settled += done.size(); });

    runner.run(listPath(), workDir(), {Direction::ToContainer, Direction::FromContainer});
    QCOMPARE(ends, (QStringList{text("ended", Direction::ToContainer, {6, 0, 3, 1}),
                                text("ended", Direction::FromContainer, {7, 0, 3, 0})}));

    // Stopped: the counts are of the lines handed out, and the stop holds until allowed again.
    ends.clear();
    settled = 0;
    runner.setBeforeEntry([&](qint32 lineNo) {
        QThread::msleep(30); // each entry's results go out before the next
        if (lineNo == 6)
            runner.stopCommand();
    });
    runner.run(listPath(), workDir(), {Direction::ToContainer, Direction::FromContainer});
    QCOMPARE(ends.size(), 1);
    QVERIFY(ends.constFirst().startsWith(QStringLiteral("stopped ") +
                                         DirectionName(Direction::ToContainer)));
    QVERIFY(settled > 0 && settled < 6);
    // The restore made the first file the copy's; of the first five the third is missing.
    const qint64 missing = settled >= 3 ? 1 : 0;
    const PassCounts shown{settled - missing, 0, missing, 0};
    QCOMPARE(ends.constFirst(), text("stopped", Direction::ToContainer, shown));
    ends.clear();
    runner.setBeforeEntry({});
    runner.run(listPath(), workDir(), {Direction::ToContainer});
    QCOMPARE(ends, QStringList{});
    runner.allowCommands();
    runner.run(listPath(), workDir(), {Direction::ToContainer});
    QCOMPARE(ends, QStringList{text("ended", Direction::ToContainer, {7, 0, 3, 0})});
}

QTEST_GUILESS_MAIN(TestPassRunner)
#include "tst_passrunner.moc"
