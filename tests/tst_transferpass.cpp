/*
 * Runs TransferEntry, and in some rows PassBatch, on real files in a temporary folder and checks
 * the outcome, the path reported and what is left on disk. init() lays out an empty pair of
 * folders before each test function or data row, so rows do not see one another's files. File
 * times are set through writeFile() against one fixed base time, which makes newer, older and
 * equal a matter of the table and not of the clock.
 */
#include "BatchResults.h"
#include "TestFiles.h"
#include "oracle/FileCopier.h"
#include "oracle/TransferEntry.h"
#include "transfer/PassBatch.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

// The per-entry rule of a pass, on real files: a listed place "dane" and a container "zapas".
class TestTransferPass : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void entryOutcome_data();
    void entryOutcome();
    void containerNameBothWays();
    void sameFileNameTwice();
    void wildcardInCopyName_data();
    void wildcardInCopyName();

private:
    // ageSeconds counts back from BaseTime: 10 is ten seconds before it, -1 one second after.
    // Hands back path, so that one call can both make a file and name it.
    QString writeFile(const QString &path, const QByteArray &content, int ageSeconds);
    QByteArray contentOf(const QString &path);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_places;
    QString m_container;
};

namespace
{
// The lowest int marks a file that is not to be made. Zero and negative ages are real ones in the
// table, so neither could serve as the mark.
constexpr int Missing = std::numeric_limits<int>::min();
} // namespace

void TestTransferPass::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QDir(m_dir->path()).mkpath(QStringLiteral("dane"));
    QDir(m_dir->path()).mkpath(QStringLiteral("zapas"));
    m_places = m_dir->filePath(QStringLiteral("dane"));
    m_container = m_dir->filePath(QStringLiteral("zapas"));
}

QString TestTransferPass::writeFile(const QString &path, const QByteArray &content, int ageSeconds)
{
    QFile file(path);
    // qFatal ends the whole run: QVERIFY cannot be used here, since it returns without a value and
    // this function has one to return.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
    file.flush(); // a later flush would stamp the file with the current time
    // The time is set last, after the bytes are out, and while the file is still open, which
    // setFileTime() requires.
    file.setFileTime(BaseTime.addSecs(-ageSeconds), QFileDevice::FileModificationTime);
    return path;
}

QByteArray TestTransferPass::contentOf(const QString &path)
{
    QFile file(path);
    // A missing file reads as a marker and not as an empty array, so a before-and-after comparison
    // also notices a file that was made or removed.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void TestTransferPass::entryOutcome_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<int>("listedAge"); // seconds before the base time, or Missing
    QTest::addColumn<int>("copyAge");
    QTest::addColumn<Outcome>("outcome");

    const auto to = Direction::ToContainer;
    const auto back = Direction::FromContainer;
    QTest::newRow("to: no copy yet") << to << 0 << Missing << Outcome::Copied;
    QTest::newRow("to: same time copies again") << to << 10 << 10 << Outcome::Copied;
    QTest::newRow("to: listed file newer") << to << 0 << 10 << Outcome::Copied;
    QTest::newRow("to: listed file older") << to << 10 << 0 << Outcome::OlderFile;
    // The listed file has the base time and the copy one second more, so the listed one is older,
    // yet a copy is expected: the rule does not compare to the exact second. Ten seconds, as in
    // the row before, is refused.
    QTest::newRow("to: one second older in one slot") << to << 0 << -1 << Outcome::Copied;
    QTest::newRow("to: listed file missing") << to << Missing << 0 << Outcome::MissingSource;
    QTest::newRow("to: neither exists") << to << Missing << Missing << Outcome::MissingSource;
    // From here the roles are swapped: the container's copy is the source, so it is copyAge that
    // decides MissingSource.
    QTest::newRow("back: no listed file") << back << Missing << 0 << Outcome::Copied;
    QTest::newRow("back: copy newer") << back << 10 << 0 << Outcome::Copied;
    QTest::newRow("back: copy older") << back << 0 << 10 << Outcome::OlderFile;
    QTest::newRow("back: no copy") << back << 0 << Missing << Outcome::MissingSource;
}

void TestTransferPass::entryOutcome()
{
    QFETCH(Direction, direction);
    QFETCH(int, listedAge);
    QFETCH(int, copyAge);
    QFETCH(Outcome, outcome);

    const QString listed = m_places + QStringLiteral("/raport.txt");
    const QString copy = m_container + QStringLiteral("/raport.txt");
    if (listedAge != Missing)
        writeFile(listed, "listed", listedAge);
    if (copyAge != Missing)
        writeFile(copy, "copy", copyAge);
    // Taken before the transfer: a copy that went ahead must match the source's old bytes, and a
    // refused one must leave both files as they were.
    const QByteArray listedBefore = contentOf(listed);
    const QByteArray copyBefore = contentOf(copy);

    FileCopier copier;
    const EntryResult result = TransferEntry(listed, m_container, direction, copier);
    QCOMPARE(result.outcome, outcome);

    const bool toContainer = direction == Direction::ToContainer;
    const QString &from = toContainer ? listed : copy;
    const QString &target = toContainer ? copy : listed;
    switch (outcome) {
    case Outcome::Copied:
        QCOMPARE(result.path, target);
        QCOMPARE(contentOf(target), toContainer ? listedBefore : copyBefore);
        break;
    case Outcome::OlderFile:
        QCOMPARE(result.path, from);
        QCOMPARE(contentOf(listed), listedBefore);
        QCOMPARE(contentOf(copy), copyBefore);
        break;
    case Outcome::MissingSource:
        QCOMPARE(result.path, from);
        // With neither file there, both readings are the marker, so this also checks that no empty
        // target was created.
        QCOMPARE(contentOf(target), toContainer ? copyBefore : listedBefore);
        break;
    case Outcome::NotCopied:
    case Outcome::Pending:
        QFAIL("no row expects a failed copy or no result");
    }
}

void TestTransferPass::containerNameBothWays()
{
    // The listed file is gone, its copy under another name is in the container.
    const QString listed = m_places + QStringLiteral("/a.txt");
    const QString copy = writeFile(m_container + QStringLiteral("/b.txt"), "copy b", 0);
    // A list line may carry a second name after a backslash: first the path in its listed place,
    // then the name used in the container. Here a.txt is kept there as b.txt.
    const QString line = listed + QStringLiteral("\\b.txt");
    FileCopier copier;

    const EntryResult there = TransferEntry(line, m_container, Direction::ToContainer, copier);
    QCOMPARE(there.outcome, Outcome::MissingSource);
    QCOMPARE(there.path, listed);

    const EntryResult back = TransferEntry(line, m_container, Direction::FromContainer, copier);
    QCOMPARE(back.outcome, Outcome::Copied);
    QCOMPARE(back.path, listed);
    QCOMPARE(contentOf(listed), QByteArray("copy b"));
}

void TestTransferPass::sameFileNameTwice()
{
    QDir(m_places).mkdir(QStringLiteral("x"));
    QDir(m_places).mkdir(QStringLiteral("y"));
    // Both files are called a.txt, so they share one place in the container, and the ages of 20
    // and 10 seconds make the second the newer.
    const QString first = writeFile(m_places + QStringLiteral("/x/a.txt"), "first", 20);
    const QString second = writeFile(m_places + QStringLiteral("/y/a.txt"), "second", 10);
    FileCopier copier;

    // The later entry overwrites the earlier copy: it is newer.
    QCOMPARE(TransferEntry(first, m_container, Direction::ToContainer, copier).outcome,
             Outcome::Copied);
    QCOMPARE(TransferEntry(second, m_container, Direction::ToContainer, copier).outcome,
             Outcome::Copied);
    QCOMPARE(contentOf(m_container + QStringLiteral("/a.txt")), QByteArray("second"));

    // On restore both places receive the one copy, where it is not older.
    QCOMPARE(TransferEntry(first, m_container, Direction::FromContainer, copier).outcome,
             Outcome::Copied);
    QCOMPARE(TransferEntry(second, m_container, Direction::FromContainer, copier).outcome,
             Outcome::Copied);
    QCOMPARE(contentOf(first), QByteArray("second"));
}

void TestTransferPass::wildcardInCopyName_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QString>("line"); // {places} for the listed places
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("newerMatch"); // a newer file that the pattern would find
    QTest::addColumn<bool>("batched");

    const auto to = Direction::ToContainer;
    const auto back = Direction::FromContainer;
    // Four rows, each made once for the single call and once for the batch, since both ways must
    // refuse alike.
    for (const bool batched : {false, true}) {
        const char *how = batched ? ", batched" : "";
        QTest::addRow("copy named *.txt%s", how) << to << "{places}/a.txt\\*.txt"
                                                 << "{places}/a.txt" << false << batched;
        QTest::addRow("copy named *.txt, a newer match%s", how)
            << to << "{places}/a.txt\\*.txt"
            << "{places}/a.txt" << true << batched;
        QTest::addRow("copy named ?.txt%s", how) << to << "{places}/a.txt\\?.txt"
                                                 << "{places}/a.txt" << false << batched;
        QTest::addRow("restore to *.txt%s", how) << back << "{places}/*.txt\\b.txt"
                                                 << "{container}/b.txt" << false << batched;
    }
}

void TestTransferPass::wildcardInCopyName()
{
    QFETCH(Direction, direction);
    QFETCH(QString, line);
    QFETCH(QString, from);
    QFETCH(bool, newerMatch);
    QFETCH(bool, batched);

    // A file literally named with a wildcard would be taken for a pattern ever after.
    const auto place = [&](QString text) {
        // text is a copy, so replace() may change it in place. The placeholders are needed because
        // the rows are built before init() has made the folders.
        return text.replace(QStringLiteral("{places}"), m_places)
            .replace(QStringLiteral("{container}"), m_container);
    };
    writeFile(m_places + QStringLiteral("/a.txt"), "listed", 10);
    writeFile(m_container + QStringLiteral("/b.txt"), "copy", 10);
    if (newerMatch)
        writeFile(m_container + QStringLiteral("/x.txt"), "newer", 0);
    // Hidden entries are listed too, so a leftover file whose name begins with a dot would show as
    // a difference.
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
    const QStringList places = QDir(m_places).entryList(all);
    const QStringList container = QDir(m_container).entryList(all);

    EntryResult result;
    if (batched) {
        PassBatch batch(direction, m_container, m_container + QStringLiteral("/Brovena.ini"));
        batch.add(place(line));
        const QList<EntryResult> results = TakeResults(batch);
        QCOMPARE(results.size(), 1);
        result = results.first();
    } else {
        FileCopier copier;
        result = TransferEntry(place(line), m_container, direction, copier);
    }
    QCOMPARE(result.outcome, Outcome::NotCopied);
    QCOMPARE(result.path, place(from));
    QCOMPARE(QDir(m_places).entryList(all), places);
    QCOMPARE(QDir(m_container).entryList(all), container);
}

// No widgets are involved, so the tests run with a QCoreApplication and need no display.
QTEST_GUILESS_MAIN(TestTransferPass)
#include "tst_transferpass.moc"
