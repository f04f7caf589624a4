#include "transfer/PassRunner.h"

#include <QDir>
#include <QFile>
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
    void waitsForLinesToBeShown();
    void loadReadsTheListOnly();
    void synchronisationReadsFilesInSyncOnce_data();
    void synchronisationReadsFilesInSyncOnce();
    void synchronisationLeavesWhatChangedMeanwhile_data();
    void synchronisationLeavesWhatChangedMeanwhile();

private:
    QString listPath() const { return m_dir->filePath(QStringLiteral("zapas/Brovena.ini")); }
    QString workDir() const { return m_dir->filePath(QStringLiteral("zapas")); }
    // count entries naming files in "dane"; every third is missing.
    QStringList writeEntries(int count);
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

QStringList TestPassRunner::record(PassRunner &runner, const QList<Direction> &directions)
{
    QStringList events;
    // Connections that end with this call.
    QObject context;
    connect(&runner, &PassRunner::listFailed, &context,
            [&](const QString &message) { events << QStringLiteral("failed ") + message; });
    connect(
        &runner, &PassRunner::passStarted, &context,
        [&](Direction direction, const QStringList &entries) {
            events
                << QStringLiteral("started %1 %2").arg(PassHeading(direction)).arg(entries.size());
        });
    connect(&runner, &PassRunner::entriesDone, &context, [&](const QList<PassLine> &lines) {
        for (const PassLine &line : lines)
            events << QStringLiteral("%1 %2 -> %3").arg(line.lineNo).arg(line.line, line.result);
    });
    connect(&runner, &PassRunner::passEnded, &context, [&](Direction direction) {
        events << QStringLiteral("ended ") + PassHeading(direction);
    });
    connect(&runner, &PassRunner::finished, &context,
            [&] { events << QStringLiteral("finished"); });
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
        expected << QStringLiteral("started %1 %2").arg(PassHeading(direction)).arg(count);
        for (int i = 0; i < count; ++i) {
            const QString copy = workDir() + QStringLiteral("/plik-%1.txt").arg(i);
            const bool toContainer = direction == Direction::ToContainer;
            const QString result = i % 3 == 2 ? QStringLiteral("Brak pliku źródłowego: ") +
                                                    (toContainer ? lines[i] : copy)
                                              : (toContainer ? copy : lines[i]);
            expected << QStringLiteral("%1 %2 -> %3").arg(i + 1).arg(lines[i], result);
        }
        expected << QStringLiteral("ended ") + PassHeading(direction);
    }
    expected << QStringLiteral("finished");
    QCOMPARE(events, expected);
}

void TestPassRunner::unreadableListComesFirst()
{
    PassRunner runner;
    const QStringList events = record(runner, {Direction::ToContainer, Direction::FromContainer});
    QCOMPARE(events, (QStringList{QStringLiteral("failed The specified file was not found"),
                                  QStringLiteral("finished")}));
}

void TestPassRunner::stopEndsBeforeTheNextEntry()
{
    writeEntries(10);
    PassRunner runner;
    runner.setBeforeEntry([&](qint32 lineNo) {
        if (lineNo == 5)
            runner.stop();
    });
    const QStringList events = record(runner, {Direction::ToContainer});
    QCOMPARE(events.size(), 6); // started, entries 1 to 4, finished
    QVERIFY(events.at(4).startsWith(QStringLiteral("4 ")));
    QCOMPARE(events.last(), QStringLiteral("finished"));
    QVERIFY(QFile::exists(workDir() + QStringLiteral("/plik-0.txt")));
    QVERIFY(!QFile::exists(workDir() + QStringLiteral("/plik-6.txt")));

    // A run asked for after the stop, as one queued just before a window went, does nothing.
    runner.setBeforeEntry({});
    QCOMPARE(record(runner, {Direction::ToContainer}), QStringList{QStringLiteral("finished")});
    QVERIFY(!QFile::exists(workDir() + QStringLiteral("/plik-6.txt")));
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
    connect(&runner, &PassRunner::entriesDone, this,
            [&](const QList<PassLine> &batch) { received += batch.size(); });
    connect(&runner, &PassRunner::finished, this, [&] { finished = true; });
    QMetaObject::invokeMethod(&runner,
                              [&] { runner.run(listPath(), workDir(), {Direction::ToContainer}); });

    // Nothing is shown: the worker stops handing lines out well before the end.
    QTRY_VERIFY(received > 0);
    QTest::qWait(500);
    const qsizetype held = received;
    QVERIFY2(held < lines.size() / 2, qPrintable(QString::number(held)));
    QTest::qWait(200);
    QCOMPARE(received, held);
    QVERIFY(!finished);

    // Shown as they come, they all arrive.
    connect(&runner, &PassRunner::entriesDone, this,
            [&](const QList<PassLine> &batch) { runner.shown(batch.size()); });
    runner.shown(held);
    QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
    QCOMPARE(received, lines.size());
}

void TestPassRunner::loadReadsTheListOnly()
{
    PassRunner runner;
    QStringList loaded, failures, started;
    connect(&runner, &PassRunner::listLoaded, this, [&](const QStringList &e) { loaded = e; });
    connect(&runner, &PassRunner::loadFailed, this, [&](const QString &m) { failures << m; });
    connect(&runner, &PassRunner::passStarted, this,
            [&](Direction, const QStringList &e) { started = e; });

    runner.load(listPath());
    QCOMPARE(failures, QStringList{QStringLiteral("The specified file was not found")});
    QVERIFY(loaded.isEmpty());

    const QStringList lines = writeEntries(3);
    runner.load(listPath());
    QCOMPARE(loaded, lines);
    QVERIFY(started.isEmpty());

    // A pass that finds the list unchanged hands on the same list, not a second copy of it.
    runner.run(listPath(), workDir(), {Direction::ToContainer});
    QCOMPARE(started, lines);
    QCOMPARE(started.at(0).constData(), loaded.at(0).constData());
    // A changed list is the new one.
    const QStringList more = writeEntries(4);
    runner.run(listPath(), workDir(), {Direction::ToContainer});
    QCOMPARE(started, more);
    QCOMPARE(failures.size(), 1);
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
    const timespec times[2] = {{1000000000, 0}, {1300000000, 0}};
    for (const QString &path : {listed, copy}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("A");
        file.close();
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    QFile list(listPath());
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(QFile::encodeName(listed));
    list.close();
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
            ::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0);
        }
    });
    const QStringList reported = record(runner, {Direction::ToContainer, Direction::FromContainer});
    QCOMPARE(reported.filter(QStringLiteral("-> ")),
             (QStringList{QStringLiteral("1 %1 -> %2").arg(listed, copy),
                          QStringLiteral("1 %1 -> %2").arg(listed, listed)}));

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
        restored ? listed : QStringLiteral("Nie skopiowano - plik starszy!: ") + copy;
    QCOMPARE(reported.filter(QStringLiteral("-> ")).last(),
             QStringLiteral("1 %1 -> %2").arg(listed, restoreLine));

    QFile result(listed);
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(result.readAll(), listedBefore + listedBetween);
}

QTEST_GUILESS_MAIN(TestPassRunner)
#include "tst_passrunner.moc"
