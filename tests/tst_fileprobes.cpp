/*
 * Checks how paths are classified, found, measured and dated, partly by pure calculation and
 * partly against real files in one temporary folder. Qt Test runs initTestCase first; it fixes the
 * time zone and makes the files that the lookup rows name, so those rows depend on it. Tests of
 * times make their files through makeFile or open and only then call setTime, because writing a
 * file changes its time. Expected stamps come from literals, from fields, or from PackDosStamp,
 * which has rows of its own and so can serve as the measure for DosStamp.
 */
#include "transfer/FileProbes.h"
#include "transfer/PathForm.h"
#include "transfer/PathLength.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

// Lets addColumn and QFETCH carry a PathForm, since test data travels as QVariant.
Q_DECLARE_METATYPE(PathForm)

class TestFileProbes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fileFound_data();
    void fileFound();
    void packDosStamp_data();
    void packDosStamp();
    void isNotOlder_data();
    void isNotOlder();
    void slotsKeepTheStampsOrder();
    void stampUsesTheCurrentOffset();
    void stampOfTheFirstWildcardMatch();
    void stampOfANameThatIsNotUtf8();
    void symbolicLinks();
    void nameTooLong_data();
    void nameTooLong();
    void formOfPath_data();
    void formOfPath();

private:
    QString path(const QString &relative) const;
    QString makeFile(const QString &relative);
    // Shared by the whole run and removed with its contents when the test object is destroyed;
    // tests keep apart by using different subfolders.
    QTemporaryDir m_dir;
};

namespace
{

// Reads the fields as UTC, so the result does not depend on the zone set in initTestCase.
std::int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch();
}

// Packs years since 1980 from bit 25, month from 21, day from 16, hour from 11, minute from 5 and
// half the seconds from 0. For 2022-06-15 13:45:27 that is 42, 6, 15, 13, 45 and 13, giving
// 0x54CF6DAD. Years must lie in 1980 to 2107 to fit seven bits. From 2044 on the year field is 64
// or more and sets bit 31, so stamps keep the order of dates only as unsigned values.
DosStampValue fields(int y, int mo, int d, int h, int mi, int s)
{
    return DosStampValue(y - 1980) << 25 | DosStampValue(mo) << 21 | DosStampValue(d) << 16 |
           DosStampValue(h) << 11 | DosStampValue(mi) << 5 | DosStampValue(s / 2);
}

// Takes raw bytes, so that a name no QString can spell can be dated too. With ofLink the link's
// own time is set; otherwise the call follows the link and changes its target.
void setTime(const QByteArray &path, std::int64_t seconds, long nanoseconds, bool ofLink = false)
{
    const timespec times[2] = {{time_t(seconds), nanoseconds}, {time_t(seconds), nanoseconds}};
    // A QVERIFY here would leave only this helper and let the test run on with wrong times, so a
    // failure ends the program.
    if (::utimensat(AT_FDCWD, path.constData(), times, ofLink ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        qFatal("cannot set the time of %s", path.constData());
}

void setTime(const QString &path, std::int64_t seconds, long nanoseconds = 0, bool ofLink = false)
{
    setTime(QFile::encodeName(path), seconds, nanoseconds, ofLink);
}

// The offset in force at this moment, not the one that held at some file's date; in the test zone
// it is 3600 or 7200.
int currentOffset()
{
    return QDateTime::currentDateTime().offsetFromUtc();
}

} // namespace

// An empty name stays an empty path; joined to the temporary folder it would no longer test the
// empty case.
QString TestFileProbes::path(const QString &relative) const
{
    return relative.isEmpty() ? QString() : m_dir.filePath(relative);
}

// Makes the parent folders as needed and truncates a file already there, so rows of one test can
// call it again with the same name.
QString TestFileProbes::makeFile(const QString &relative)
{
    const QString full = m_dir.filePath(relative);
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(full));
    // The byte is buffered and reaches the disk when file is destroyed on return, so a setTime
    // after the call is not undone by a late write.
    file.write("x");
    return full;
}

void TestFileProbes::initTestCase()
{
    // A zone with daylight saving, spelled out so that no zone database is needed.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // Makes the C library read TZ again. The offset is then 3600 seconds in winter and 7200 from
    // the last Sunday of March to the last Sunday of October.
    tzset();

    QVERIFY(m_dir.isValid());
    makeFile("folder/raport.doc");
    makeFile(QStringLiteral("folder/zażółć.txt"));
    makeFile("brackets/[a].txt");
    makeFile("classes/a.txt");
    makeFile("hidden/.ukryty");
    QVERIFY(QDir(m_dir.path()).mkpath("empty"));
    QVERIFY(QDir(m_dir.path()).mkpath("links"));
    // Nothing makes "nowhere", so the link stays dangling.
    QVERIFY(QFile::link(m_dir.filePath("nowhere"), m_dir.filePath("links/dangling")));
}

void TestFileProbes::fileFound_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("found");

    QTest::newRow("folder without trailing separator") << "folder" << true;
    QTest::newRow("existing file") << "folder/raport.doc" << true;
    QTest::newRow("star matching something") << "folder/*.doc" << true;
    QTest::newRow("star alone") << "folder/*" << true;
    QTest::newRow("star in the middle") << "folder/r*t.d*" << true;
    QTest::newRow("star matching nothing") << "folder/*.xls" << false;
    QTest::newRow("question mark for one character") << "folder/r?port.doc" << true;
    QTest::newRow("question mark needs a character") << "folder/raport.doc?" << false;
    QTest::newRow("question mark is not two characters") << "folder/rport.doc?" << false;
    // The letter ż takes two bytes in UTF-8, so the question mark has to count characters, not
    // bytes.
    QTest::newRow("question mark takes one Polish letter")
        << QStringLiteral("folder/za?ółć.txt") << true;
    QTest::newRow("bracket literal without wildcard") << "brackets/[a].txt" << true;
    // The question mark turns the name into a pattern, and the brackets must still stand for
    // themselves. Read as a class, [a] would miss this file and match classes/a.txt, which the
    // next row rules out.
    QTest::newRow("bracket literal with wildcard") << "brackets/[a].tx?" << true;
    QTest::newRow("bracket is not a class") << "classes/[a].tx?" << false;
    // Unlike in a shell, a leading dot needs no dot in the pattern.
    QTest::newRow("star matches a dot-file") << "hidden/*" << true;
    QTest::newRow("dot-file by prefix") << "hidden/.uk*" << true;
    QTest::newRow("empty folder lists no dot entries") << "empty/*" << false;
    QTest::newRow("dot star in an empty folder") << "empty/.*" << false;
    QTest::newRow("one or two characters in an empty folder") << "empty/??" << false;
    QTest::newRow("wildcard in a missing folder") << "missing/*" << false;
    // Wildcards work only in the last part; the folder is looked up as written, and no folder is
    // called "fold*".
    QTest::newRow("wildcard in the folder part is literal") << "fold*/raport.doc" << false;
    QTest::newRow("empty path") << "" << false;
    QTest::newRow("missing path") << "missing" << false;
    QTest::newRow("missing file in a folder") << "folder/missing.doc" << false;
    // After the separator the last part is empty, so nothing is named, although the folder itself
    // exists.
    QTest::newRow("folder with trailing separator") << "folder/" << false;
    QTest::newRow("file with trailing separator") << "folder/raport.doc/" << false;
    QTest::newRow("below a file") << "folder/raport.doc/x" << false;
    // Passed on as a C string, this name would end at the NUL and find folder/raport.doc, which
    // exists.
    QTest::newRow("NUL inside the name")
        << QStringLiteral("folder/raport.doc") + QChar(u'\0') + "x" << false;
    // The link itself counts as found; following it would report a missing file.
    QTest::newRow("dangling symbolic link") << "links/dangling" << true;
    QTest::newRow("dangling symbolic link by wildcard") << "links/dang*" << true;
}

void TestFileProbes::fileFound()
{
    QFETCH(QString, relative);
    QFETCH(bool, found);

    QCOMPARE(FileFound(path(relative)), found);
}

void TestFileProbes::packDosStamp_data()
{
    QTest::addColumn<qint64>("utcSeconds");
    QTest::addColumn<int>("offset");
    QTest::addColumn<DosStampValue>("stamp");

    // Month and day start at 1, so the lowest date is 1 << 21 | 1 << 16 rather than zero. Earlier
    // times clamp to it.
    const DosStampValue lowest = 0x00210000;  // 1980-01-01 00:00:00
    // The largest year field, 127, with 31 December and 23:59, and 29 for the seconds, as they are
    // halved. Later times clamp to it.
    const DosStampValue highest = 0xFF9FBF7D; // 2107-12-31 23:59:58

    QTest::newRow("bit layout") << qint64(utc(2022, 6, 15, 13, 45, 27)) << 0
                                << DosStampValue(0x54CF6DAD);
    QTest::newRow("offset to local time")
        << qint64(utc(2022, 6, 15, 11, 45, 27)) << 7200 << DosStampValue(0x54CF6DAD);
    // 02:00 less three hours is 23:00 on the day before, so day, month and year all have to be
    // worked out after the offset is added.
    QTest::newRow("negative offset into the previous year")
        << qint64(utc(2023, 1, 1, 2, 0, 0)) << -3 * 3600 << fields(2022, 12, 31, 23, 0, 0);
    QTest::newRow("half-hour offset")
        << qint64(utc(2022, 6, 15, 23, 45, 0)) << 19800 << fields(2022, 6, 16, 5, 15, 0);
    QTest::newRow("leap day") << qint64(utc(2024, 2, 29, 23, 59, 59)) << 0
                              << fields(2024, 2, 29, 23, 59, 58);
    QTest::newRow("odd second dropped")
        << qint64(utc(2030, 3, 1, 0, 0, 1)) << 0 << fields(2030, 3, 1, 0, 0, 0);
    QTest::newRow("first moment") << qint64(utc(1980, 1, 1)) << 0 << lowest;
    QTest::newRow("before 1980") << qint64(utc(1979, 12, 31, 23, 59, 59)) << 0 << lowest;
    // The range is judged in local time: 00:30 less an hour is 23:30 on 31 December 1979, although
    // the UTC time is inside the range.
    QTest::newRow("before 1980 in local time")
        << qint64(utc(1980, 1, 1, 0, 30, 0)) << -3600 << lowest;
    QTest::newRow("the epoch") << qint64(0) << 0 << lowest;
    // Adding this negative offset to the smallest 64-bit value would overflow, so the clamp must
    // not rest on a plain sum. The far future row does the same at the other end.
    QTest::newRow("far past") << std::numeric_limits<qint64>::min() << -50400 << lowest;
    QTest::newRow("last moment") << qint64(utc(2107, 12, 31, 23, 59, 58)) << 0 << highest;
    QTest::newRow("last odd second") << qint64(utc(2107, 12, 31, 23, 59, 59)) << 0 << highest;
    QTest::newRow("after 2107") << qint64(utc(2108, 1, 1)) << 0 << highest;
    QTest::newRow("after 2107 in local time")
        << qint64(utc(2107, 12, 31, 23, 30, 0)) << 3600 << highest;
    QTest::newRow("far future") << std::numeric_limits<qint64>::max() << 50400 << highest;
}

void TestFileProbes::packDosStamp()
{
    QFETCH(qint64, utcSeconds);
    QFETCH(int, offset);
    QFETCH(DosStampValue, stamp);

    QCOMPARE(PackDosStamp(utcSeconds, offset), stamp);
}

// Each row states the answer both ways round. Two true values mean a tie, that is, both times in
// one two-second slot; one true value names the newer file.
void TestFileProbes::isNotOlder_data()
{
    QTest::addColumn<qint64>("secondsA");
    QTest::addColumn<int>("nanosA");
    QTest::addColumn<qint64>("secondsB");
    QTest::addColumn<int>("nanosB");
    QTest::addColumn<bool>("aNotOlder");
    QTest::addColumn<bool>("bNotOlder");

    // An even second starts a two-second slot; every real UTC offset is a whole minute.
    const qint64 slot = utc(2026, 5, 12, 10, 20, 30);
    QTest::newRow("equal times") << slot << 0 << slot << 0 << true << true;
    QTest::newRow("one second apart in one slot") << slot << 0 << slot + 1 << 0 << true << true;
    // Seconds 30.1 and 31.999999999 both belong to the slot that starts at 30, so the fractions do
    // not count.
    QTest::newRow("fractions inside one slot")
        << slot << 100000000 << slot + 1 << 999999999 << true << true;
    QTest::newRow("one second apart across slots")
        << slot + 1 << 0 << slot + 2 << 0 << false << true;
    // The order turns on the slot, not on the distance: 31.999999999 and 32 are a nanosecond apart
    // but in different slots.
    QTest::newRow("a nanosecond apart across slots")
        << slot + 1 << 999999999 << slot + 2 << 0 << false << true;
    QTest::newRow("2043 older than 2044") << qint64(utc(2043, 12, 31, 22, 0, 0)) << 0
                                          << qint64(utc(2044, 1, 1, 1, 0, 0)) << 0 << false << true;
    QTest::newRow("later month beats later day")
        << qint64(utc(2031, 2, 1)) << 0 << qint64(utc(2031, 1, 31, 23, 59, 58)) << 0 << true
        << false;
    QTest::newRow("minutes beat seconds")
        << qint64(utc(2031, 1, 1, 10, 1, 0)) << 0 << qint64(utc(2031, 1, 1, 10, 0, 58)) << 0 << true
        << false;
    // Outside what a stamp holds, where both would clamp to one stamp: the real times decide,
    // in two-second slots.
    QTest::newRow("1960 older than 1975")
        << qint64(-315619200) << 0 << qint64(157766400) << 0 << false << true;
    QTest::newRow("2200 older than 2300")
        << qint64(utc(2200, 1, 1)) << 0 << qint64(utc(2300, 1, 1)) << 0 << false << true;
    // Only one of the two times is outside the range here.
    QTest::newRow("1975 older than 1985")
        << qint64(157766400) << 0 << qint64(utc(1985, 1, 1)) << 0 << false << true;
    QTest::newRow("mtime 0 older than 1980")
        << qint64(0) << 0 << qint64(utc(1980, 1, 1)) << 0 << false << true;
    QTest::newRow("mtime 0 and 1 in one slot") << qint64(0) << 0 << qint64(1) << 0 << true << true;
    QTest::newRow("mtime 1 and 2 across slots")
        << qint64(1) << 0 << qint64(2) << 0 << false << true;
    // Slots have to be rounded down, not towards zero. Half of -315619200 is -157809600 and half
    // of -315619199 is -157809599.5, which rounds down to the same slot but towards zero to the
    // next.
    QTest::newRow("1960, one second apart in one slot")
        << qint64(-315619200) << 0 << qint64(-315619199) << 0 << true << true;
    QTest::newRow("2300, one second apart across slots")
        << qint64(utc(2300, 1, 1) - 1) << 0 << qint64(utc(2300, 1, 1)) << 0 << false << true;
}

// Asks in both directions, because a single true cannot tell a tie from a newer file. The same two
// files serve every row, and each row sets both times anew.
void TestFileProbes::isNotOlder()
{
    QFETCH(qint64, secondsA);
    QFETCH(int, nanosA);
    QFETCH(qint64, secondsB);
    QFETCH(int, nanosB);
    QFETCH(bool, aNotOlder);
    QFETCH(bool, bNotOlder);

    const QString a = makeFile("older/a.txt");
    const QString b = makeFile("older/b.txt");
    setTime(a, secondsA, nanosA);
    setTime(b, secondsB, nanosB);

    QCOMPARE(IsNotOlder(a, b), aNotOlder);
    QCOMPARE(IsNotOlder(b, a), bNotOlder);
}

// Inside the stamps' range the two-second slots of local time order two times as their stamps
// do, under any offset, odd ones too.
void TestFileProbes::slotsKeepTheStampsOrder()
{
    // Both ends are inside the range; first is an even second and last an odd one, so the range
    // holds whole slots.
    const qint64 first = utc(1980, 1, 1), last = utc(2107, 12, 31, 23, 59, 59);
    QList<qint64> times{first, first + 1, first + 2, last - 2, last - 1, last};
    for (const qint64 t : {utc(2024, 2, 29, 23, 59, 59), utc(2024, 3, 1),
                           utc(2038, 1, 19, 3, 14, 7), utc(2099, 12, 31, 23, 59, 58)}) {
        // Seven neighbouring seconds around each moment put pairs on both sides of a slot's edge,
        // of midnight and, for the leap day, of the month's end.
        for (const int step : {-3, -2, -1, 0, 1, 2, 3})
            times << t + step;
    }
    // An odd offset moves the slots' edges: first + 1 and first + 2 are in different slots at
    // offset 0, but at offset 1 they become first + 2 and first + 3 and share one.
    for (const int offset : {0, 3600, -18000, 19800, 1, -1, 3601}) {
        for (const qint64 a : std::as_const(times)) {
            for (const qint64 b : std::as_const(times)) {
                const qint64 la = a + offset, lb = b + offset;
                // Outside the range stamps clamp and tie, so they cannot serve as the measure; an
                // offset of -1 already pushes first out.
                if (la < first || la > last || lb < first || lb > last)
                    continue;
                QVERIFY2(IsTimeNotOlder(a, b, offset) ==
                             (PackDosStamp(a, offset) >= PackDosStamp(b, offset)),
                         qPrintable(
                             QStringLiteral("%1 against %2, offset %3").arg(a).arg(b).arg(offset)));
            }
        }
    }
    // Past the range's ends, where the stamps tie, the slots still tell; within one they tie.
    QVERIFY(!IsTimeNotOlder(first - 3, first - 1, 0));
    // As first is even, first - 2 and first - 1 share a slot, while first - 3 above belongs to the
    // one before.
    QVERIFY(IsTimeNotOlder(first - 2, first - 1, 0));
    // As last is odd, a slot starts at last + 1 and holds last + 2 as well; last + 3 opens the
    // next.
    QVERIFY(IsTimeNotOlder(last + 1, last - 1, 0));
    QVERIFY(!IsTimeNotOlder(last + 1, last + 3, 0));
    QVERIFY(IsTimeNotOlder(last + 1, last + 2, 0));
    // The offsets in these two checks point inwards, so even the extreme values can be shifted
    // without overflow and the order must survive.
    QVERIFY(IsTimeNotOlder(std::numeric_limits<qint64>::max(),
                           std::numeric_limits<qint64>::max() - 1, -1));
    QVERIFY(!IsTimeNotOlder(std::numeric_limits<qint64>::min(), 0, 1));
}

void TestFileProbes::stampUsesTheCurrentOffset()
{
    // A date in the other half of the year has its own offset; the stamp ignores it.
    const int now = currentOffset();
    // Picks the half of the year that does not hold now: July, at 7200, when the offset is 3600,
    // and January, at 3600, otherwise.
    const std::int64_t when = now == 3600 ? utc(2025, 7, 15, 12) : utc(2025, 1, 15, 12);
    const int offsetThen = QDateTime::fromSecsSinceEpoch(when, Qt::LocalTime).offsetFromUtc();
    // With equal offsets the last two checks would contradict each other, so this has to hold
    // before they run.
    QVERIFY2(offsetThen != now, "the test zone has no daylight saving");

    const QString file = makeFile("offset/file.txt");
    setTime(file, when);
    QCOMPARE(DosStamp(file), PackDosStamp(when, now));
    QVERIFY(DosStamp(file) != PackDosStamp(when, offsetThen));
}

void TestFileProbes::stampOfTheFirstWildcardMatch()
{
    const QString doc = makeFile("match/raport.doc");
    const QString txt = makeFile("match/raport.txt");
    const QString hidden = makeFile("match/.raport");
    setTime(doc, utc(2030, 4, 4, 4, 4, 4));
    setTime(txt, utc(2031, 5, 5));
    setTime(hidden, utc(2032, 6, 6));

    // The two offsets of the test zone are whole hours, so only the hour moves: 4 becomes 5 in
    // winter and 6 in summer.
    QCOMPARE(DosStamp(path("match/*.doc")), fields(2030, 4, 4, 4 + currentOffset() / 3600, 4, 4));
    // The pattern fits both the .doc and the .txt file but not .raport. A folder lists its names
    // in no fixed order, so either stamp is right.
    const DosStampValue either = DosStamp(path("match/raport.???"));
    QVERIFY(either == DosStamp(doc) || either == DosStamp(txt));
}

void TestFileProbes::stampOfANameThatIsNotUtf8()
{
    QVERIFY(QDir(m_dir.path()).mkpath("bytes"));
    // The byte 0xFF occurs nowhere in valid UTF-8. Only a probe that keeps the bytes it read from
    // the folder can open this file again.
    const QByteArray name = QFile::encodeName(m_dir.filePath("bytes")) + "/\xFF.bin";
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    // The temporary folder's own clean-up goes through QString and cannot spell this name.
    const auto removeIt = qScopeGuard([&name] { ::unlink(name.constData()); });
    const std::int64_t when = utc(2029, 9, 9, 9, 9, 10);
    setTime(name, when, 0);

    QVERIFY(FileFound(path("bytes/*.bin")));
    QCOMPARE(DosStamp(path("bytes/*.bin")), PackDosStamp(when, currentOffset()));
}

void TestFileProbes::symbolicLinks()
{
    const QString target = makeFile("symlinks/target.txt");
    const QString other = makeFile("symlinks/other.txt");
    const QString link = m_dir.filePath("symlinks/link.txt");
    const QString dangling = m_dir.filePath("symlinks/dangling.txt");
    QVERIFY(QFile::link(target, link));
    QVERIFY(QFile::link(m_dir.filePath("symlinks/gone.txt"), dangling));

    setTime(target, utc(2030, 1, 1));
    setTime(other, utc(2031, 1, 1));
    // Sets the link's own time. Without the last argument this call would move target to 2040 and
    // the checks below could not tell the two apart.
    setTime(link, utc(2040, 1, 1), 0, true);
    setTime(dangling, utc(2035, 1, 1), 0, true);

    // A link counts with the time of the file it points to, not its own.
    QCOMPARE(DosStamp(link), DosStamp(target));
    // By its target the link counts as 2030, older than 2031; by its own time, 2040, it would be
    // newer.
    QVERIFY(!IsNotOlder(link, other));
    QVERIFY(IsNotOlder(other, link));

    // A dangling link still has a time of its own.
    QVERIFY(FileFound(dangling));
    QCOMPARE(DosStamp(dangling), PackDosStamp(utc(2035, 1, 1), currentOffset()));
    QVERIFY(IsNotOlder(dangling, other));
}

void TestFileProbes::nameTooLong_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("tooLong");
    const QString part = u'/' + QString(255, u'a'); // 256 bytes
    // The limit of 4,096 bytes for a path includes the closing NUL, so 4,095 remain: 15 × 256 + 1
    // + 254. One byte more is too long.
    QTest::newRow("4,095 bytes") << part.repeated(15) + u'/' + QString(254, u'b') << false;
    QTest::newRow("4,096 bytes") << part.repeated(15) + u'/' + QString(255, u'b') << true;
    QTest::newRow("a part of 255 bytes") << u'/' + QString(255, u'c') << false;
    QTest::newRow("a part of 256 bytes") << u'/' + QString(256, u'c') << true;
    // Two bytes each in the name, one unit each in the text.
    const QString wide = u'/' + QString(127, u'ż'); // 255 bytes
    // The last part has 128 characters but 256 bytes, one above the limit of 255 for a name, so
    // the length must be taken after encoding.
    QTest::newRow("a part of 128 two-byte letters") << wide + u'ż' << true;
    // 16 × 255 + 1 + 14 makes 4,095 bytes; the eighth letter in the next row adds two.
    QTest::newRow("4,095 bytes of two-byte letters")
        << wide.repeated(16) + u'/' + QString(7, u'ż') << false;
    QTest::newRow("4,097 bytes of two-byte letters")
        << wide.repeated(16) + u'/' + QString(8, u'ż') << true;
    QTest::newRow("a megabyte") << QStringLiteral("/x/") + QString(1 << 20, u'y') << true;
    // Only the folder of a pattern is named.
    QTest::newRow("a long pattern") << QStringLiteral("/tmp/") + QString(300, u'*') << false;
    // Although the pattern itself is short, its folder has a part of 300 bytes.
    QTest::newRow("a pattern in a long folder")
        << QStringLiteral("/tmp/") + QString(300, u'd') + QStringLiteral("/*") << true;
    QTest::newRow("empty") << QString() << false;
}

void TestFileProbes::nameTooLong()
{
    QFETCH(QString, path);
    QFETCH(bool, tooLong);
    QCOMPARE(IsNameTooLong(path), tooLong);
    // As the system sees it.
    if (!path.contains(u'*') && !path.isEmpty()) {
        struct stat st;
        // The paths need not exist: a missing file gives a different error, which counts as not
        // too long. errno is read only once lstat has failed.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENAMETOOLONG,
                 tooLong);
    }
}

void TestFileProbes::formOfPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<PathForm>("form");

    QTest::newRow("a file") << "/dane/raport.doc" << PathForm::Name;
    QTest::newRow("a bare name") << "raport.doc" << PathForm::Name;
    QTest::newRow("a folder without its separator") << "/dane" << PathForm::Name;
    QTest::newRow("a star in the last part") << "/dane/*.doc" << PathForm::Pattern;
    QTest::newRow("a question mark in the last part") << "/dane/r?port.doc" << PathForm::Pattern;
    QTest::newRow("a bare pattern") << "*" << PathForm::Pattern;
    // The folders before the last part are taken as written, wildcards and all; the read
    // ahead once took such a path for a pattern.
    QTest::newRow("a star in a folder's name") << "/dane/a*b/raport.doc" << PathForm::Name;
    QTest::newRow("a question mark in a folder's name") << "/d?ne/raport.doc" << PathForm::Name;
    // Nothing stands for an empty last part, whatever comes before the final separator.
    QTest::newRow("empty") << "" << PathForm::Nothing;
    QTest::newRow("the root") << "/" << PathForm::Nothing;
    QTest::newRow("a trailing separator") << "/dane/raport.doc/" << PathForm::Nothing;
    QTest::newRow("a pattern folder with its separator") << "/dane/*/" << PathForm::Nothing;
}

void TestFileProbes::formOfPath()
{
    QFETCH(QString, path);
    QFETCH(PathForm, form);
    QCOMPARE(FormOfPath(path), form);
    // Encoded for the system, the same.
    QCOMPARE(FormOfPath(QFile::encodeName(path)), form);
}

QTEST_GUILESS_MAIN(TestFileProbes)
#include "tst_fileprobes.moc"
