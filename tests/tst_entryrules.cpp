/*
 * Lays small file trees, runs whole passes over them and compares results, files and metadata with
 * what the rows expect or with TransferEntry run line by line. Trees are written as text: an item
 * is path=content@age, where the greater age is the older file, a path ending in '/' is a folder
 * and name->target is a link. Lines hold {root} where the temporary folder goes, and results come
 * back as outcome and path without that folder, so two trees can be compared. A PassBatch takes
 * its lines in order, and TakeResults must be called before the batch goes away.
 */
#include "PassBatchTests.h"
#include "fakes/RefusingAnonymous.h"
#include "oracle/FileCopier.h"
#include "oracle/TransferEntry.h"
#include "transfer/PathLength.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// A whole pass through PassBatch, against the same entries run one at a time through
// TransferEntry: the rules of one entry and their order give the same results and leave the
// same files, however the entries depend on each other.
class TestEntryRules : public QObject
{
    Q_OBJECT

private slots:
    void sameAsOneAtATime_data();
    void sameAsOneAtATime();
    void linesRefusedByTheirText_data();
    void linesRefusedByTheirText();
    void everyCheckSpeaksBeforeARefusal_data();
    void everyCheckSpeaksBeforeARefusal();
    void directionReachesCopies_data();
    void directionReachesCopies();
    void pathsTheSystemCannotName_data();
    void pathsTheSystemCannotName();
    void secondSynchronisationChangesNothing_data();
    void secondSynchronisationChangesNothing();
};

// Rows give no expected results: the one-at-a-time run supplies them. Several lists are built so
// that a later entry depends on what an earlier one leaves, which a batch that prepares entries
// together could get wrong.
void TestEntryRules::sameAsOneAtATime_data()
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
        // Starts a row with the hiddenNames column already filled, so a caller streams the
        // remaining columns from direction on.
        const auto row = [&](const char *tag) -> QTestData & {
            return QTest::addRow("%s%s", tag, form) << hidden;
        };
        // The second entry copies the copy that the first has just made.
        row("copy of a new copy") << to << QStringList{"dane/a.txt=a@0", "zapas/"}
                                  << QStringList{"{root}/dane/a.txt", "{root}/zapas/a.txt\\b.txt"}
                                  << 0;
        // The pattern a* has a match only once the first entry has made its copy; a look at the
        // folder taken before that would find nothing.
        row("wildcard finds a new copy")
            << to << QStringList{"dane/a.txt=a@0", "zapas/"}
            << QStringList{"{root}/dane/a.txt", "{root}/zapas/a*\\c.txt"} << 0;
        // The link leads nowhere until the first entry is done, so what it leads to must be looked
        // up after that.
        row("link to a new copy") << to
                                  << QStringList{"dane/a.txt=a@0", "zapas/",
                                                 "dane/link->../zapas/a.txt"}
                                  << QStringList{"{root}/dane/a.txt", "{root}/dane/link\\b.txt"}
                                  << 0;
        // Both lines restore into dane/x.txt. The second copy is newer than the first, so it
        // replaces what the first line put there.
        row("restore twice into one place, newer second")
            << back << QStringList{"zapas/a.txt=a@20", "zapas/b.txt=b@10", "dane/"}
            << QStringList{"{root}/dane/x.txt\\a.txt", "{root}/dane/x.txt\\b.txt"} << 0;
        // Here the first line puts down the newer file, so the second must be judged against that
        // and not against the empty place found before the pass.
        row("restore twice into one place, older second")
            << back << QStringList{"zapas/a.txt=a@10", "zapas/b.txt=b@20", "dane/"}
            << QStringList{"{root}/dane/x.txt\\a.txt", "{root}/dane/x.txt\\b.txt"} << 0;
        // The results are taken after the first entry, so the second finds its source on the far
        // side of a take, and the third needs the second's copy.
        row("dependent entries across a take")
            << to << QStringList{"dane/a.txt=a@0", "zapas/"}
            << QStringList{"{root}/dane/a.txt", "{root}/zapas/a.txt\\b.txt",
                           "{root}/zapas/b.txt\\c.txt"}
            << 1;
        // The seven lines bring, in order, a new copy, a missing file, a source older than its
        // copy, a folder, an empty line, an empty file and a second copy of the first file under
        // another name.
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
        // The ages run in cycles of seven and five, so both orders occur among odd i: for 5 the
        // source has age 5 and the copy 0, so the source is older; for 7 it is 0 against 2, so the
        // source is newer.
        for (int i = 0; i < 300; ++i) {
            const QString name = QStringLiteral("p%1.txt").arg(i);
            files << QStringLiteral("dane/%1=content %2@%3").arg(name).arg(i).arg(i % 7);
            if (i % 2)
                files << QStringLiteral("zapas/%1=old %2@%3").arg(name).arg(i).arg(i % 5);
            lines << QStringLiteral("{root}/dane/") + name;
            // Six missing files are mixed in, at 0, 50 and so on to 250, which makes 306 lines and
            // puts failures among good entries.
            if (i % 50 == 0)
                lines << QStringLiteral("{root}/dane/brak-%1.txt").arg(i);
        }
        row("many entries") << to << files << lines << 100;
    }
}

void TestEntryRules::sameAsOneAtATime()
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
    // Guards the premise: if the two trees differed from the start, equal or unequal results would
    // prove nothing.
    QCOMPARE(snapshot(batched), snapshot(one));

    const auto operations = std::make_shared<RefusingAnonymous>(hiddenNames);
    QList<EntryResult> expected;
    {
        // The copier has a block of its own, so it is gone before the batch runs, and its folders
        // are flushed after the last entry.
        FileCopier copier(operations);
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
                        PathStyle::Native(), operations);
        // All the lines are announced before the first is added. What is read ahead must not show
        // in the results when an earlier entry changes the files of a later one.
        batch.readAhead(batchLines);
        for (qsizetype i = 0; i < batchLines.size(); ++i) {
            // With takeAfter 0 the first take comes before any entry is added and has to give
            // nothing; with 3 it comes after entries 0 to 2.
            if (i == takeAfter)
                results << TakeResults(batch);
            batch.add(batchLines[i]);
        }
        results << TakeResults(batch);
    }

    // The folder names differ, so the results are compared as texts with each root taken off.
    QCOMPARE(resultTexts(results, batched), resultTexts(expected, one));
    QCOMPARE(snapshot(batched), snapshot(one));
}

void TestEntryRules::linesRefusedByTheirText_data()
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
    // Cut at the NUL, both names would be b.txt and two entries would land on one file.
    QTest::newRow("NUL in the copy's names")
        << to << QStringList{"dane/b.txt=b@0", "dane/c.txt=c@0", "zapas/"}
        << QStringList{"{root}/dane/b.txt\\b.txt{nul}zzz", "{root}/dane/c.txt\\b.txt{nul}yyy"}
        << QStringList{"NotCopied /dane/b.txt", "NotCopied /dane/c.txt"}
        << QStringList{"zapas/b.txt=<none>"};
    QTest::newRow("NUL in a path alone")
        << to << QStringList{"dane/a.txt=a@0", "zapas/"} << QStringList{"{root}/dane/a.txt{nul}"}
        << QStringList{"NotCopied /dane/a.txt{nul}"} << QStringList{"zapas/a.txt=<none>"};
    // The mapping trims this NUL with the blank, and the path in the result shows none. The entry
    // is refused all the same, so the line has to be checked as it was before the split.
    QTest::newRow("NUL among the blanks before the divider")
        << to << QStringList{"dane/a.txt=a@0", "zapas/"}
        << QStringList{"{root}/dane/a.txt {nul}\\c.txt"} << QStringList{"NotCopied /dane/a.txt"}
        << QStringList{"zapas/c.txt=<none>"};
    // A file whose name holds U+FFFD is another file.
    QTest::newRow("undefined Windows-1250 byte")
        << to << QStringList{"dane/a\uFFFD.txt=zastepczy@0", "zapas/"}
        << QStringList{"{root}/dane/a{x81}.txt"} << QStringList{"MissingSource /dane/a\uFFFD.txt"}
        << QStringList{"zapas/a\uFFFD.txt=<none>"};
    // Restoring, the from-path is the copy, so the result names zapas. The file with a real U+FFFD
    // in its name is there and must not be taken for it.
    QTest::newRow("undefined Windows-1250 byte, restoring")
        << back << QStringList{"dane/", "zapas/a\uFFFD.txt=kopia@0"}
        << QStringList{"{root}/dane/a{x81}.txt"} << QStringList{"MissingSource /zapas/a\uFFFD.txt"}
        << QStringList{"dane/a\uFFFD.txt=<none>"};
    // The counterpart: a Windows-1250 line whose bytes are all defined is copied under its decoded
    // name.
    QTest::newRow("Windows-1250 line")
        << to << QStringList{"dane/zażółć.txt=tekst@0", "zapas/"}
        << QStringList{"{root}/dane/{zazolc}.txt"} << QStringList{"Copied /zapas/zażółć.txt"}
        << QStringList{"zapas/zażółć.txt=tekst"};
}

void TestEntryRules::linesRefusedByTheirText()
{
    QFETCH(Direction, direction);
    QFETCH(QStringList, files);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, results);
    QFETCH(QStringList, contents);
    checkPass(direction, files, lines, {}, results, contents);
}

// An entry that is going to be refused still goes through the usual checks. A missing from-path
// gives MissingSource, one older than its target gives OlderFile, and NotCopied is left for when
// neither applies. A path that may not be looked at, such as one outside the container, takes no
// part in these checks.
void TestEntryRules::everyCheckSpeaksBeforeARefusal_data()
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
    // The first copy carries the time of p1, age 50. p2 has age 100 and is older than that, so the
    // age rule answers before the clash does.
    QTest::newRow("shared copy, second source older than the first one's copy")
        << to << QStringList{"p1/a.txt=p1@50", "p2/a.txt=p2@100", "zapas/"} << twoPlaces
        << QString() << false << QStringList{"Copied /zapas/a.txt", older + "/p2/a.txt"}
        << QStringList{"zapas/a.txt=p1"};
    // Age 0 passes the age rule, so the shared copy is what refuses the second line, and the first
    // one's content stays.
    QTest::newRow("shared copy, second source newer")
        << to << QStringList{"p1/a.txt=p1@50", "p2/a.txt=p2@0", "zapas/"} << twoPlaces << QString()
        << false << QStringList{"Copied /zapas/a.txt", refused + "/p2/a.txt"}
        << QStringList{"zapas/a.txt=p1"};
    // Restoring turns the comparison round: the copy of age 50 is newer than p1 at 100 and older
    // than p2 at 0.
    QTest::newRow("shared copy, restoring over a newer second place")
        << back << QStringList{"p1/a.txt=p1@100", "p2/a.txt=p2@0", "zapas/a.txt=kopia@50"}
        << twoPlaces << QString() << false
        << QStringList{"Copied /p1/a.txt", older + "/zapas/a.txt"}
        << QStringList{"p1/a.txt=kopia", "p2/a.txt=p2"};
    // With no file in the second place there is no age to compare, so the refusal is what is left,
    // and the place stays empty.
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
    // The container path of this line is the list file itself. With no source, the missing file is
    // reported and not the clash.
    QTest::newRow("copy named the list, source missing")
        << to << QStringList{list, "dane/x/"} << QStringList{"{root}/dane/x/Brovena.ini"}
        << QString() << false << QStringList{missing + "/dane/x/Brovena.ini"} << QStringList{};
    QTest::newRow("copy named the list, source older than the list")
        << to << QStringList{list, "dane/x/Brovena.ini=x@100"}
        << QStringList{"{root}/dane/x/Brovena.ini"} << QString() << false
        << QStringList{older + "/dane/x/Brovena.ini"} << QStringList{"zapas/Brovena.ini=lista"};
    // Age 0 against 50 would pass the age rule and replace the list with another file, so the
    // entry is refused.
    QTest::newRow("copy named the list, source newer")
        << to << QStringList{list, "dane/x/Brovena.ini=x@0"}
        << QStringList{"{root}/dane/x/Brovena.ini"} << QString() << false
        << QStringList{refused + "/dane/x/Brovena.ini"} << QStringList{"zapas/Brovena.ini=lista"};
    // Here the list is the from-path: at 50 it is older than the file at 0, and that is what gets
    // reported.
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
    // The copy's path zapas/../z.txt is z.txt beside the container. The source may still be looked
    // at, so its absence is reported.
    QTest::newRow("'..' backing up, source missing")
        << to << QStringList{"dane/", "z.txt=z@0", "zapas/"} << QStringList{out} << QString()
        << true << QStringList{missing + "/dane/a.txt"} << QStringList{"z.txt=z"};
    // z.txt is newer than a.txt, so OlderFile here would show that the outside file had been
    // looked at.
    QTest::newRow("'..' backing up, newer file outside")
        << to << QStringList{"dane/a.txt=a@100", "z.txt=z@0", "zapas/"} << QStringList{out}
        << QString() << true << QStringList{refused + "/dane/a.txt"} << QStringList{"z.txt=z"};
    // The from-path lies outside and does not exist, yet the answer is NotCopied, the same as in
    // the next row where it does exist; the result gives away nothing about it.
    QTest::newRow("'..' restoring, nothing outside")
        << back << QStringList{"dane/a.txt=a@0", "zapas/"} << QStringList{out} << QString() << true
        << QStringList{refused + "/zapas/../z.txt"} << QStringList{"dane/a.txt=a"};
    QTest::newRow("'..' restoring, older file outside")
        << back << QStringList{"dane/a.txt=a@0", "z.txt=z@100", "zapas/"} << QStringList{out}
        << QString() << true << QStringList{refused + "/zapas/../z.txt"}
        << QStringList{"dane/a.txt=a"};
    const QString throughLink = QStringLiteral("{root}/dane/a.txt\\out/z.txt");
    // The name holds no '..'; only following the link zapas/out on disk shows that it leaves the
    // container. The one-at-a-time run is not compared here.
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
    // The pattern matches b.txt, whose time stands for the copy's: age 0 against 100 makes the
    // listed file the older one.
    QTest::newRow("wildcard copy name, newer match")
        << to << QStringList{"dane/a.txt=a@100", "zapas/b.txt=b@0"} << QStringList{pattern}
        << QString() << true << QStringList{older + "/dane/a.txt"} << QStringList{"zapas/b.txt=b"};
    // The match is older, so the age rule has no objection, but a pattern is no name to write to
    // and b.txt keeps its content.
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
    // A pattern without a match counts as a missing file.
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
    // The copy can be looked at, so its absence is reported before the NUL in the target.
    QTest::newRow("NUL in the listed path, restoring a missing copy")
        << back << QStringList{"dane/a.txt=a@0", "zapas/"}
        << QStringList{"{root}/dane/a.txt{nul}x\\b.txt"} << QString() << true
        << QStringList{missing + "/zapas/b.txt"} << QStringList{"dane/a.txt=a"};
    // Backing up, the from-path itself holds the NUL. It is refused and not called missing, and
    // a.txt is not copied in its place.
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
    // The undefined byte is in the target folder; the from-path zapas/a.txt is a good name and is
    // missing.
    QTest::newRow("undefined byte in the listed folder, restoring")
        << back << QStringList{"dane/", "zapas/"} << QStringList{"{root}/dane{x81}/a.txt"}
        << QString() << true << QStringList{missing + "/zapas/a.txt"} << QStringList{};
    // One character more than the 255 that Linux allows in a name.
    const QString longName = QString(256, u'n');
    QTest::newRow("copy's name too long, source missing")
        << to << QStringList{"dane/", "zapas/"} << QStringList{"{root}/dane/a.txt\\" + longName}
        << QString() << true << QStringList{missing + "/dane/a.txt"} << QStringList{};
    QTest::newRow("listed name too long, restoring a missing copy")
        << back << QStringList{"dane/", "zapas/"}
        << QStringList{"{root}/dane/" + longName + "\\a.txt"} << QString() << true
        << QStringList{missing + "/zapas/a.txt"} << QStringList{};
    // dane/sub does not exist, so the path cannot be followed to its '..'.
    QTest::newRow("listed path ending in '..', missing")
        << to << QStringList{"zapas/x.txt=x@0"} << QStringList{"{root}/dane/sub/..\\x.txt"}
        << QString() << true << QStringList{missing + "/dane/sub/.."} << QStringList{};
    // A folder's time is never compared: a newer copy makes no older-file line.
    QTest::newRow("listed path ending in '..'")
        << to << QStringList{"dane/sub/", "zapas/x.txt=x@0"}
        << QStringList{"{root}/dane/sub/..\\x.txt"} << QString() << true
        << QStringList{refused + "/dane/sub/.."} << QStringList{"zapas/x.txt=x"};
    // An empty line has an empty from-path, hence the outcome with nothing after it. Restoring,
    // the from-path is the container and a separator, as the next row shows.
    QTest::newRow("line naming nothing")
        << to << QStringList{"zapas/"} << QStringList{""} << QString() << true
        << QStringList{missing} << QStringList{};
    QTest::newRow("line naming nothing, restoring")
        << back << QStringList{"zapas/"} << QStringList{""} << QString() << true
        << QStringList{missing + "/zapas/"} << QStringList{};

    // Times the stamps cannot hold compare by the real times, in two-second slots. listed: how
    // the listed file's slot compares with the copy's.
    enum class Slot { Earlier, Same, Later };
    // Adds two rows from one pair of times, a backup and a restore. Earlier stops the backup,
    // Later stops the restore, and Same lets both copy.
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
    // Seconds since 1970, at midnight UTC on the first day of the year named; times before 1970
    // are negative.
    const qint64 in1960 = -315619200, in1975 = 157766400;
    const qint64 in2200 = 7258118400, in2300 = 10413792000;
    // Has to be the first second of a slot, or the rows with inside + 1 below would not hold.
    const qint64 inside = BaseTime.toSecsSinceEpoch();
    ages("1960 against 1975", in1960, in1975, Slot::Earlier);
    ages("1975 against 1960", in1975, in1960, Slot::Later);
    ages("2300 against 2200", in2300, in2200, Slot::Later);
    ages("2200 against 2300", in2200, in2300, Slot::Earlier);
    ages("1975 against 1985", in1975, 504921600, Slot::Earlier);
    ages("2200 against 2100", in2200, 4102444800, Slot::Later);
    // 0 is a time like any other and must not be taken for a missing one.
    ages("mtime 0 against the range", 0, inside, Slot::Earlier);
    ages("mtime 1 against the range", 1, inside, Slot::Earlier);
    ages("the range against mtime 0", inside, 0, Slot::Later);
    // Seconds 0 and 1 share a slot and 2 begins the next, so 1 and 2 differ though they are just
    // as close.
    ages("mtime 1 against 0", 1, 0, Slot::Same);
    ages("mtime 2 against 1", 2, 1, Slot::Later);
    // Slots before 1970 must be found by rounding down. Half of -315619199 is -157809599.5, which
    // goes to -157809600, the slot of -315619200; rounding towards zero would give -157809599 and
    // tear the pair apart.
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
    // The file saved anew is on the from-side again, here the copy. Both files must end with the
    // new text, so what was read first is not what stays.
    QTest::newRow("copy saved anew while restored")
        << back << QStringList{"zapas/notatki.txt=stara tresc@0", "dane/"}
        << QStringList{"{root}/dane/notatki.txt"} << QString("zapas/notatki.txt") << true
        << QStringList{"Copied /dane/notatki.txt"}
        << QStringList{"dane/notatki.txt=nowa tresc\n", "zapas/notatki.txt=nowa tresc\n"};
}

void TestEntryRules::everyCheckSpeaksBeforeARefusal()
{
    QFETCH(Direction, direction);
    QFETCH(QStringList, files);
    QFETCH(QStringList, lines);
    QFETCH(QString, savedAnew);
    QFETCH(bool, alone);
    QFETCH(QStringList, results);
    QFETCH(QStringList, contents);

    // This run has its own folder, since checkPass must start from files that have not been copied
    // yet.
    if (alone) {
        QTemporaryDir dir;
        const QString one = dir.path();
        for (const QString &item : files)
            lay(one, withRoot(item, one));
        QList<EntryResult> expected;
        // SavingAnew gets the full path of the one file to save again during its copy; the other
        // rows use the system's operations.
        FileCopier copier(savedAnew.isEmpty()
                              ? FileOperations::System()
                              : std::make_shared<SavingAnew>(one + u'/' + savedAnew));
        for (const QString &line : std::as_const(lines))
            expected << TransferEntry(lineOf(line, one), one + QStringLiteral("/zapas"), direction,
                                      copier);
        copier.flushFolders();
        // A NUL in a path is written as {nul}, the form the rows use.
        QCOMPARE(resultTexts(expected, one).replaceInStrings(QChar(u'\0'), QStringLiteral("{nul}")),
                 results);
        compareContents(one, contents);
    }
    checkPass(direction, files, lines, {}, results, contents, savedAnew);
}

void TestEntryRules::directionReachesCopies_data()
{
    QTest::addColumn<bool>("batched"); // through PassBatch, or entry by entry

    QTest::newRow("batch") << true;
    QTest::newRow("one at a time") << false;
}

// Permission bits show whether the direction arrives at the copying itself: a backup takes the
// bits of the source, a restore keeps those of the file it replaces.
void TestEntryRules::directionReachesCopies()
{
    QFETCH(bool, batched);

    QTemporaryDir dir;
    const QString root = dir.path();
    const QString container = root + QStringLiteral("/zapas");
    // Each call opens a batch or a copier of its own, so one pass hands no object on to the next
    // and meets just the files it left.
    const auto pass = [&](Direction direction, const QStringList &lines) {
        QList<EntryResult> results;
        if (batched) {
            PassBatch batch(direction, container, listOf(root));
            for (const QString &line : lines)
                batch.add(root + line);
            results = TakeResults(batch);
        } else {
            FileCopier copier;
            for (const QString &line : lines)
                results << TransferEntry(root + line, container, direction, copier);
        }
        return resultTexts(results, root);
    };
    // Returns the permission bits without the file type. st starts zeroed, so a missing file gives
    // 0 and fails the comparison.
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
    // Writing is allowed for a moment so that the new content can be laid, then taken away again.
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/dane/ro.txt"),
                                  readOnly | QFileDevice::WriteOwner));
    // Age 10 is newer than the first copy's 20, so the age rule lets the second backup through.
    lay(root, QStringLiteral("dane/ro.txt=second@10"));
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/dane/ro.txt"), readOnly));
    // The target now has mode 0444, which an ordinary user cannot open for writing as it stands,
    // so the backup must not depend on doing so.
    QCOMPARE(pass(Direction::ToContainer, {"/dane/ro.txt"}), QStringList{"Copied /zapas/ro.txt"});
    // The content comes first in a snapshot value, up to a blank, so the texts here are single
    // words.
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

// Which side is too long decides the outcome: a from-path that cannot be named cannot exist and is
// MissingSource, while a to-path that cannot be named is NotCopied.
void TestEntryRules::pathsTheSystemCannotName_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QString>("line");
    QTest::addColumn<Outcome>("outcome");

    // 2100 times two characters plus five make 4205, over the PATH_MAX of 4096, while each part
    // stays far below NAME_MAX.
    const QString deep = QStringLiteral("a/").repeated(2100) + QStringLiteral("x.txt");
    const QString longPart = QString(256, u'n');
    const auto to = Direction::ToContainer;
    const auto back = Direction::FromContainer;
    QTest::newRow("from-path over PATH_MAX")
        << to << QStringLiteral("{root}/dane/") + deep << Outcome::MissingSource;
    QTest::newRow("from-path with a part over NAME_MAX")
        << to << QStringLiteral("{root}/dane/") + longPart + QStringLiteral("/a.txt")
        << Outcome::MissingSource;
    // Without a divider the file name also names the copy, so both sides are too long; the
    // from-path decides the outcome.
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

void TestEntryRules::pathsTheSystemCannotName()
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

    // Taken before the pass, so that the last comparison can show that no file came, went or
    // changed.
    const auto before = snapshot(batched);
    FileCopier copier;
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
    // A path in a result is cut at 8192 characters: the megabyte path has 1048579 and loses its
    // end, while the one a little over 4200 stays whole.
    QCOMPARE(named.size(), qMin<qsizetype>(from.size(), 2 * 4096));
    // Ties the length check to the outcome in both directions. The pattern of 300 asterisks must
    // not count as too long, though a name of that length would.
    QCOMPARE(IsNameTooLong(from), outcome == Outcome::MissingSource);
    QCOMPARE(snapshot(batched), before);
}

void TestEntryRules::secondSynchronisationChangesNothing_data()
{
    QTest::addColumn<bool>("hiddenNames");

    QTest::newRow("anonymous files") << false;
    QTest::newRow("hidden names") << true;
}

// A backup and a restore are run, then run again. The second round must give the same texts and
// leave every file untouched, down to its inode and times.
void TestEntryRules::secondSynchronisationChangesNothing()
{
    QFETCH(bool, hiddenNames);
    const auto operations = std::make_shared<RefusingAnonymous>(hiddenNames);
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
    // Backup first, then restore, with the results of both in one list: 41 lines each way, 82
    // texts in all.
    const auto synchronise = [&] {
        QStringList texts =
            resultTexts(runPass(Direction::ToContainer, root, lines, operations), root);
        return texts +
               resultTexts(runPass(Direction::FromContainer, root, lines, operations), root);
    };
    // Everything a write would move: the inode, the change time, the times.
    const auto looks = [&] {
        // Keyed by the path below root. lstat looks at a link itself, and the nanoseconds catch a
        // rewrite within the same second.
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

    // The same Copied texts come back though nothing may be written, so the outcome speaks of the
    // state reached and not of a write.
    QCOMPARE(synchronise(), first);
    QMap<QString, QString> after = looks();
    // The change time moves with a write, a rename or a change of mode or times, so equal maps
    // show that none took place.
    QCOMPARE(after, before);
    QCOMPARE(snapshot(root), contents);

    // A file touched without a change of content: only the times follow it, both ways.
    lay(root, QStringLiteral("dane/p7.txt=content 7@-100"));
    // Inodes from before the touch. Finding them again afterwards shows that neither file was
    // replaced by a new one.
    const ino_t listed = after.value("/dane/p7.txt").section(u' ', 0, 0).toULongLong();
    const ino_t copy = after.value("/zapas/p7.txt").section(u' ', 0, 0).toULongLong();
    QCOMPARE(synchronise(), first);
    after = looks();
    QCOMPARE(after.value("/dane/p7.txt").section(u' ', 0, 0).toULongLong(), listed);
    QCOMPARE(after.value("/zapas/p7.txt").section(u' ', 0, 0).toULongLong(), copy);
    QCOMPARE(after.value("/zapas/p7.txt").section(u' ', 3, 3),
             after.value("/dane/p7.txt").section(u' ', 3, 3));
    // No working file under a hidden name may be left behind, in either mode.
    QCOMPARE(hiddenFiles(root), QStringList());
}

QTEST_GUILESS_MAIN(TestEntryRules)
#include "tst_entryrules.moc"
