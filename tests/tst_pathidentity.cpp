/*
 * Runs backup and restore passes over small file trees in a temporary folder and checks which
 * entries are copied and which are refused. Most tests are tables: a data slot gives the files to
 * lay out, the lines of the list and the expected result for each line, and the test slot of the
 * same name runs one pass per row. A result text names the destination when the entry was copied,
 * and the source when it was refused or its file was missing. The files' ages are mostly chosen so
 * that age alone would allow the copy, which leaves the identity rules as the reason for a
 * refusal. Some tests change the working directory, because relative paths in the list start
 * there.
 */
#include "PassBatchTests.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/inotify.h>
#include <unistd.h>

// Which file an entry and its copy are, whatever their spelling or case: one file has one
// copy, the list is not copied over, and nothing leaves the container.
class TestPathIdentity : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests and calls the slot with the _data suffix first, so
    // each pair of names has to stay matched.
    void sameCopyNameTwice_data();
    void sameCopyNameTwice();
    void entryOntoTheList_data();
    void entryOntoTheList();
    void theListMayBeBackedUp();
    void copiesStayInTheContainer_data();
    void copiesStayInTheContainer();
    void oneFileOneCopy_data();
    void oneFileOneCopy();
    void nothingOutsideIsOpened_data();
    void nothingOutsideIsOpened();
};

// Files are written as path=content@age, where a larger age is older; a trailing slash makes a
// folder, "->" a symbolic link and "=>" a second name for a file. In a list line the part before
// the backslash is the listed path and the part after it the copy's name inside zapas. Without a
// backslash the copy takes the last part of the listed path.
void TestPathIdentity::sameCopyNameTwice_data()
{
    // The names given here are what QFETCH looks up in the test slot, so a column has to be
    // renamed in both places.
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
    // The copy, at age 0, is newer than both listed files at age 10, so age alone would restore it
    // to both. Only the first line may claim the name, and b/settings.ini keeps its B. In the row
    // above, the second file is even newer than the first and is still refused: order in the list
    // decides, not age.
    QTest::newRow("two places, one name, restoring")
        << back
        << QStringList{"dane/a/settings.ini=A@10", "dane/b/settings.ini=B@10",
                       "zapas/settings.ini=copy@0"}
        << QStringList{"{root}/dane/a/settings.ini", "{root}/dane/b/settings.ini"}
        << QStringList{"Copied /dane/a/settings.ini", "NotCopied /zapas/settings.ini"}
        << QStringList{"dane/a/settings.ini=copy", "dane/b/settings.ini=B"};
    // A repeated line is refused even though it names the same pair of files, because the first
    // line has already claimed the copy.
    QTest::newRow("same entry twice") << to << QStringList{"dane/a.txt=a@0", "zapas/a.txt=old@30"}
                                      << QStringList{"{root}/dane/a.txt", "{root}/dane/a.txt"}
                                      << QStringList{"Copied /zapas/a.txt", "NotCopied /dane/a.txt"}
                                      << QStringList{"zapas/a.txt=a"};
    // Both sub//x.txt and sub/./x.txt come down to sub/x.txt, so the names have to be compared in
    // a normalised form. The result text still shows the spelling from the line, with its double
    // slash.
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
    // Three lines with nothing before or after the separator must each report a missing source. If
    // an empty name counted as claimed, the second and third would come out as NotCopied.
    QTest::newRow("blank lines name no copy")
        << to << QStringList{"zapas/"} << QStringList{"", "", "\\"}
        << QStringList{"MissingSource ", "MissingSource ", "MissingSource "} << QStringList{};
    // The whole path inside the container is the name, not its last part: x.txt and sub/x.txt are
    // two copies.
    QTest::newRow("names that differ stay apart")
        << to << QStringList{"dane/a/x.txt=a@0", "dane/b/x.txt=b@0", "zapas/sub/"}
        << QStringList{"{root}/dane/a/x.txt", "{root}/dane/b/x.txt\\sub/x.txt"}
        << QStringList{"Copied /zapas/x.txt", "Copied /zapas/sub/x.txt"}
        << QStringList{"zapas/x.txt=a", "zapas/sub/x.txt=b"};
}

// Lays out the row's files, runs the pass and compares the results in list order, then runs it
// again on the tree the first pass left behind.
void TestPathIdentity::sameCopyNameTwice()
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
    // Only the results from the second line on are compared, which leaves open what the first
    // entry reports on a repeat. A refused second line must stay refused although the first copy
    // now exists, and in "names that differ stay apart" the second line must report Copied again.
    QCOMPARE(resultTexts(runPass(direction, root, lines), root).mid(1), results.mid(1));
    QCOMPARE(snapshot(root), after);
}

// The column "from" is the path a refused result names: the copy when restoring, the listed file
// when backing up. "folding" lists folders, relative to the root, that the pass is to treat as
// ignoring case.
void TestPathIdentity::entryOntoTheList_data()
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
    // The relative path resolves to the list only because the test makes zapas the working
    // directory first.
    QTest::newRow("restoring onto the list, relative") << back << "Brovena.ini\\kopia.ini"
                                                       << "/zapas/kopia.ini" << QStringList();
    QTest::newRow("restoring onto the list, written with a dot")
        << back << "{root}/zapas/./Brovena.ini\\kopia.ini"
        << "/zapas/kopia.ini" << QStringList();
    // The listed path lies in dane, but lista.ini there is a link to the list, so comparing path
    // texts would not notice that the restore lands on it.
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
    // There is no backslash, so the copy's name is the last part, Brovena.ini, which inside zapas
    // is the list itself. The file has age 0 and the list 50, so by age the list would be
    // overwritten.
    QTest::newRow("file named like the list") << to << "{root}/dane/Brovena.ini"
                                              << "/dane/Brovena.ini" << QStringList();
    QTest::newRow("copy named like the list") << to << "{root}/dane/y.txt\\Brovena.ini"
                                              << "/dane/y.txt" << QStringList();
    QTest::newRow("copy named like the list, written otherwise")
        << to << "{root}/dane/y.txt\\.//Brovena.ini"
        << "/dane/y.txt" << QStringList();
    QTest::newRow("link to the list") << to << "{root}/dane/y.txt\\dowiazanie.ini"
                                      << "/dane/y.txt" << QStringList();
    // A hard link has no target to follow, so resolving the path does not lead to the list's name.
    // The match has to come from the two names being the same file.
    QTest::newRow("second name of the list") << to << "{root}/dane/y.txt\\twardy.ini"
                                             << "/dane/y.txt" << QStringList();
    // In this direction the list would be the source. nowe.txt does not exist beforehand, so a
    // wrongly made copy shows up as an extra file in the snapshot.
    QTest::newRow("restoring the list") << back << "{root}/dane/nowe.txt\\Brovena.ini"
                                        << "/zapas/Brovena.ini" << QStringList();
    QTest::newRow("restoring through a link") << back << "{root}/dane/nowe.txt\\dowiazanie.ini"
                                              << "/zapas/dowiazanie.ini" << QStringList();
    QTest::newRow("restoring a second name") << back << "{root}/dane/nowe.txt\\twardy.ini"
                                             << "/zapas/twardy.ini" << QStringList();
}

// Builds one tree that serves all the rows, runs the row's line followed by an ordinary one, and
// requires that nothing but the ordinary copy has changed.
void TestPathIdentity::entryOntoTheList()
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
    // The list has to be laid out before this call, since a hard link needs an existing file. The
    // system call takes bytes, hence the encoded names.
    QCOMPARE(::link(QFile::encodeName(listOf(root)).constData(),
                    QFile::encodeName(root + QStringLiteral("/zapas/twardy.ini")).constData()),
             0);
    // A folding folder finds the list under any case of its name, as a second name would.
    if (!folding.isEmpty())
        lay(root, QStringLiteral("zapas/BROVENA.INI=>Brovena.ini"));
    // Taken after the last file is laid out, so that a later difference can only come from the
    // pass.
    const auto before = snapshot(root);
    // The program runs in its container, where a relative path starts.
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root + QStringLiteral("/zapas")));
    // Declared after the temporary folder, so it runs before that folder is removed and the
    // process does not stay in a deleted directory. It also runs when a failed check returns
    // early.
    const auto back = qScopeGuard([&] { QDir::setCurrent(saved); });

    const QStringList lines{line, QStringLiteral("{root}/dane/y.txt\\inny.txt")};
    QStringList expected{QStringLiteral("NotCopied ") + from};
    if (direction == Direction::ToContainer)
        expected << QStringLiteral("Copied /zapas/inny.txt"); // the rest of the list goes on
    // When restoring, only the first result is compared, as no zapas/inny.txt was laid out for the
    // second line to restore. When backing up, both are compared, so a refusal must not stop the
    // lines after it.
    QCOMPARE(
        resultTexts(runFoldingPass(direction, root, lines, folding), root).first(expected.size()),
        expected);
    auto after = snapshot(root);
    // This is the one change a backup may make. When restoring the file is not there, and removing
    // the missing key does nothing.
    after.remove(QStringLiteral("/zapas/inny.txt"));
    QCOMPARE(after, before);
}

// The list may be a source but not a destination. The backup copies it under two names, one line
// absolute and one relative, and the same two lines must then be refused as a restore.
void TestPathIdentity::theListMayBeBackedUp()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("zapas/Brovena.ini=lista@0"));
    lay(root, QStringLiteral("zapas/kopia.ini=stara kopia@100"));
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root + QStringLiteral("/zapas")));
    const auto back = qScopeGuard([&] { QDir::setCurrent(saved); });

    // The first copy exists and is older, at age 100 against 0, and the second does not exist yet,
    // so both an overwrite and a new file are covered.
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

// Rows expecting NotCopied reach outside zapas, or name a folder instead of a file. The rows
// expecting Copied or MissingSource show that ordinary subfolders and links that stay inside are
// not refused along with them.
void TestPathIdentity::copiesStayInTheContainer_data()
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
    // If this were followed, the content of prywatne/klucz, which is newer, would end up in the
    // public file.
    QTest::newRow("'..' restoring")
        << back
        << QStringList{"zapas/", "dane/publiczny.txt=publiczny@100", "prywatne/klucz=klucz@0"}
        << QStringList{"{root}/dane/publiczny.txt\\../prywatne/klucz"}
        << QStringList{"NotCopied /zapas/../prywatne/klucz"} << QStringList{};
    // The path sub/../a.txt would end at zapas/a.txt, inside the container, and is refused all the
    // same: a '..' part is enough by itself.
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
    // Without a backslash the copy's name is the last part of the listed path, here '..', so the
    // check has to cover names derived that way too.
    QTest::newRow("copy named '..' after its path")
        << to << QStringList{"dane/sub/", "zapas/"} << QStringList{"{root}/dane/sub/.."}
        << QStringList{"NotCopied /dane/sub/.."} << QStringList{};
    QTest::newRow("copy named '.' in a subfolder")
        << to << QStringList{"dane/a.txt=a@100", "zapas/sub/"}
        << QStringList{"{root}/dane/a.txt\\sub/."} << QStringList{"NotCopied /dane/a.txt"}
        << QStringList{};
    // Here it is the listed path that ends in '.', which would make a folder the destination of
    // the restore.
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
    // The name out/passwd has no '..' in it; the way out is the link zapas/out, which leads to etc
    // beside the container. Checking the text of the name is not enough.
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
    // etc/nowy does not exist, so the full path cannot be resolved to a real file. The part that
    // does exist, zapas/out, already leads outside and has to settle it.
    QTest::newRow("folder link leading out to a missing folder")
        << to << QStringList{"dane/x.txt=x@0", "etc/", "zapas/out->../etc"}
        << QStringList{"{root}/dane/x.txt\\out/nowy/x.txt"} << QStringList{"NotCopied /dane/x.txt"}
        << QStringList{};
    // The counterpart of the rows above: the missing folder lies inside zapas, so the entry is
    // reported as missing its source and not as refused.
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
    // The target does not exist, so the copy may look absent, yet writing through the link would
    // create nowy.txt outside the container.
    QTest::newRow("dangling link out")
        << to << QStringList{"dane/a.txt=a@0", "zapas/a.txt->../nowy.txt"}
        << QStringList{"{root}/dane/a.txt"} << QStringList{"NotCopied /dane/a.txt"}
        << QStringList{"nowy.txt=<none>"};
    // The first link leads to b.txt, still inside, and only the second leaves the container.
    // Following a single step would miss it.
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
    // The link resolves to zapas, which is inside but is a folder, so it cannot be an entry's
    // copy.
    QTest::newRow("link to the container itself")
        << to << QStringList{"dane/a.txt=a@100", "zapas/tu->."}
        << QStringList{"{root}/dane/a.txt\\tu"} << QStringList{"NotCopied /dane/a.txt"}
        << QStringList{};
}

void TestPathIdentity::copiesStayInTheContainer()
{
    QFETCH(Direction, direction);
    QFETCH(QStringList, files);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, results);
    QFETCH(QStringList, contents);
    // The empty folding argument means that names differing only in case count as different here.
    checkPass(direction, files, lines, {}, results, contents);
}

// Two lines may reach one copy by differing case, by Unicode spelling or through links. The first
// line gets the copy and the later one is refused, in both directions.
void TestPathIdentity::oneFileOneCopy_data()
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
    // The second pattern expects no notatki.txt. The row below lays out both spellings as separate
    // names, so on such a disk a wrongly made second copy would show up beside the first.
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
    // The same files and lines as in the first row, but with no folding folder: both must be
    // copied, so case may be ignored only where the folder does so.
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
    // Full case folding turns the sharp s into ss, so both names become strasse.txt. Comparing
    // letter by letter in lower case would keep them apart, as they differ in length.
    QTest::newRow("sharp s and ss, folding")
        << to << QStringList{"p1/Straße.txt=p1@0", "p2/STRASSE.TXT=p2@0", "zapas/"}
        << QStringList{"{root}/p1/Straße.txt", "{root}/p2/STRASSE.TXT"} << folds
        << QStringList{"Copied /zapas/Straße.txt", "NotCopied /p2/STRASSE.TXT"}
        << QStringList{"zapas/Straße.txt=p1"};
    // One name holds a single é, the other an e followed by a combining accent. They are
    // canonically equivalent, so they match only once both are normalised to one form.
    QTest::newRow("composed and decomposed, folding")
        << to << QStringList{"p1/\u00e9.txt=p1@0", "p2/e\u0301.txt=p2@0", "zapas/"}
        << QStringList{"{root}/p1/\u00e9.txt", "{root}/p2/e\u0301.txt"} << folds
        << QStringList{"Copied /zapas/\u00e9.txt", "NotCopied /p2/e\u0301.txt"}
        << QStringList{"zapas/\u00e9.txt=p1"};
    // zapas/tu is zapas itself, so tu/a.txt and a.txt are the same copy. Both listed files are
    // older than it, and only the first may receive it.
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
    // Nothing called a.txt is in zapas at the start, so the link dangles until the first line is
    // copied. The second line then resolves from b.txt to a.txt and finds it taken.
    QTest::newRow("link as the last part counts as its target")
        << to << QStringList{"p1/a.txt=p1@0", "p2/b.txt=p2@0", "zapas/b.txt->a.txt"}
        << QStringList{"{root}/p1/a.txt", "{root}/p2/b.txt"} << QStringList{}
        << QStringList{"Copied /zapas/a.txt", "NotCopied /p2/b.txt"}
        << QStringList{"zapas/a.txt=p1"};
    // This needs both steps: b.txt is followed to A.TXT, and that is then folded to match a.txt.
    // Folding the name b.txt alone would not show the clash.
    QTest::newRow("link to another case, folding")
        << to << QStringList{"p1/a.txt=p1@0", "p2/b.txt=p2@0", "zapas/b.txt->A.TXT"}
        << QStringList{"{root}/p1/a.txt", "{root}/p2/b.txt"} << folds
        << QStringList{"Copied /zapas/a.txt", "NotCopied /p2/b.txt"}
        << QStringList{"zapas/a.txt=p1"};
}

void TestPathIdentity::oneFileOneCopy()
{
    QFETCH(Direction, direction);
    QFETCH(QStringList, files);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, folding);
    QFETCH(QStringList, results);
    QFETCH(QStringList, contents);
    checkPass(direction, files, lines, folding, results, contents);
}

// The two directions use the copy differently, as source when restoring and as destination when
// backing up, so both have to leave the outside file alone.
void TestPathIdentity::nothingOutsideIsOpened_data()
{
    QTest::addColumn<Direction>("direction");

    QTest::newRow("restoring") << Direction::FromContainer;
    QTest::newRow("backing up") << Direction::ToContainer;
}

// Neither the pass nor its read-ahead opens a file outside the container for an entry that
// is refused, nor one whose line holds a NUL.
void TestPathIdentity::nothingOutsideIsOpened()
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
    // Non-blocking, so that reading an empty queue returns at once instead of hanging the test.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([&] { ::close(watch); });
    // Added after the files are laid out, so that creating them raises no events. The watch is on
    // the file itself, not on its name, so an open through '..' or through a link is reported as
    // well.
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(secret).constData(),
                                IN_OPEN | IN_ACCESS | IN_MODIFY) >= 0);

    // The last line's copy is there, of its listed file's age: only the NUL keeps it back.
    QStringList lines{"{root}/dane/a.txt\\../prywatne/klucz", "{root}/dane/a.txt\\out/klucz",
                      "{root}/dane/a.txt\\klucz", "{root}/prywatne/klucz{nul}\\x.txt"};
    for (QString &line : lines)
        line = lineOf(line, root);
    {
        // The batch lives in its own block, so it is destroyed before the events are read, and an
        // open made during its destruction would be caught too.
        PassBatch batch(direction, root + QStringLiteral("/zapas"), listOf(root));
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
    // A result of -1 with EAGAIN means that the queue is empty: the file was not opened, read or
    // modified while it was watched.
    QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1));
    QCOMPARE(errno, EAGAIN);
    // Comes after the queue is read, since looking at the content opens the watched file.
    compareContents(root, {"prywatne/klucz=klucz"});
}

// These tests need an event-loop application object but no windows, hence the main function
// without a GUI. The moc output is included below because the Q_OBJECT class is declared in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestPathIdentity)
#include "tst_pathidentity.moc"
