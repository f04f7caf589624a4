/*
 * Pins down how one line of a list splits into a source path and a copy's path in the container,
 * for a Windows and a Posix path style. Rows carry the style as text, and styleNamed turns it into
 * the PathStyle handed to the functions under test. mapEntry covers the split and the joined
 * result, fileNamePart the piece used when a line gives no name, and copyNameStaysInContainer the
 * judgement on names that would leave the container. nativeStyleIsPosix calls the same functions
 * without a style to check their defaults. No test lays a file, so the paths in the rows need not
 * exist.
 */
#include "entries/EntryMapping.h"

#include <QTest>

class TestEntryMapping : public QObject
{
    Q_OBJECT

private slots:
    void mapEntry_data();
    void mapEntry();
    void fileNamePart_data();
    void fileNamePart();
    void sameFileNameSameCopy_data();
    void sameFileNameSameCopy();
    void nativeStyleIsPosix();
    void copyNameStaysInContainer_data();
    void copyNameStaysInContainer();
};

namespace
{

// Returns a reference to one of the two shared styles. A row must spell "Windows" exactly, since
// other text gives Posix.
const PathStyle &styleNamed(const QString &name)
{
    return name == u"Windows" ? PathStyle::Windows : PathStyle::Posix;
}

} // namespace

void TestEntryMapping::mapEntry_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("workDir");
    QTest::addColumn<QString>("line");
    // Kept apart from name because a line ending in the divider has a name that is empty: true
    // with "" differs from false with "".
    QTest::addColumn<bool>("hasName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("container");

    const QString win = QStringLiteral("Windows");
    const QString zapas = QStringLiteral("D:\\Zapas");

    // The example table, as the old program mapped it.
    QTest::newRow("win: path alone") << win << zapas << "C:\\Dane\\raport.doc" << false << ""
                                     << "C:\\Dane\\raport.doc"
                                     << "D:\\Zapas\\raport.doc";
    QTest::newRow("win: space before the divider")
        << win << zapas << "C:\\Dane\\raport.doc /raport2022.doc" << true << "raport2022.doc"
        << "C:\\Dane\\raport.doc"
        << "D:\\Zapas\\raport2022.doc";
    QTest::newRow("win: space after the divider")
        << win << zapas << "C:\\Dane\\raport.doc/ kopia.doc" << true << " kopia.doc"
        << "C:\\Dane\\raport.doc"
        << "D:\\Zapas\\ kopia.doc";
    QTest::newRow("win: later dividers belong to the name")
        << win << zapas << "C:\\Dane\\a.txt/x/y.txt" << true << "x/y.txt"
        << "C:\\Dane\\a.txt"
        << "D:\\Zapas\\x/y.txt";
    // Blanks are trimmed before a divider only; here the blank belongs to the file name and stays
    // in both paths.
    QTest::newRow("win: trailing space without divider")
        << win << zapas << "C:\\Program\\config.ini " << false << ""
        << "C:\\Program\\config.ini "
        << "D:\\Zapas\\config.ini ";
    QTest::newRow("win: empty line") << win << zapas << "" << false << ""
                                     << ""
                                     << "D:\\Zapas\\";

    QTest::newRow("win: line starting with the divider")
        << win << zapas << "/raport.doc" << true << "raport.doc"
        << ""
        << "D:\\Zapas\\raport.doc";
    // A divider with nothing after it does not fall back to raport.doc: the container path ends at
    // the separator.
    QTest::newRow("win: line ending with the divider")
        << win << zapas << "C:\\Dane\\raport.doc /" << true << ""
        << "C:\\Dane\\raport.doc"
        << "D:\\Zapas\\";
    // A drive colon ends the folder part as a backslash does, so the copy is raport.doc and not
    // C:raport.doc.
    QTest::newRow("win: drive-relative path") << win << zapas << "C:raport.doc" << false << ""
                                              << "C:raport.doc"
                                              << "D:\\Zapas\\raport.doc";
    QTest::newRow("win: working folder ending in the separator")
        << win << "D:\\"
        << "C:\\Dane\\raport.doc" << false << ""
        << "C:\\Dane\\raport.doc"
        << "D:\\\\raport.doc";

    const QString posix = QStringLiteral("Posix");
    const QString srv = QStringLiteral("/srv/zapas");

    // The same table with the two characters swapped.
    QTest::newRow("posix: path alone") << posix << srv << "/home/dane/raport.doc" << false << ""
                                       << "/home/dane/raport.doc"
                                       << "/srv/zapas/raport.doc";
    QTest::newRow("posix: space before the divider")
        << posix << srv << "/home/dane/raport.doc \\raport2022.doc" << true << "raport2022.doc"
        << "/home/dane/raport.doc"
        << "/srv/zapas/raport2022.doc";
    QTest::newRow("posix: space after the divider")
        << posix << srv << "/home/dane/raport.doc\\ kopia.doc" << true << " kopia.doc"
        << "/home/dane/raport.doc"
        << "/srv/zapas/ kopia.doc";
    QTest::newRow("posix: later dividers belong to the name")
        << posix << srv << "/home/dane/a.txt\\x\\y.txt" << true << "x\\y.txt"
        << "/home/dane/a.txt"
        << "/srv/zapas/x\\y.txt";
    QTest::newRow("posix: trailing space without divider")
        << posix << srv << "/opt/program/config.ini " << false << ""
        << "/opt/program/config.ini "
        << "/srv/zapas/config.ini ";
    QTest::newRow("posix: empty line") << posix << srv << "" << false << ""
                                       << ""
                                       << "/srv/zapas/";

    QTest::newRow("posix: line starting with the divider")
        << posix << srv << "\\raport.doc" << true << "raport.doc"
        << ""
        << "/srv/zapas/raport.doc";
    QTest::newRow("posix: line ending with the divider")
        << posix << srv << "/home/dane/raport.doc \\" << true << ""
        << "/home/dane/raport.doc"
        << "/srv/zapas/";
    // A colon ends a folder part in the Windows style alone, so here it stays in the copy's name.
    QTest::newRow("posix: colon is an ordinary character")
        << posix << srv << "/home/dane/12:30 notatki.txt" << false << ""
        << "/home/dane/12:30 notatki.txt"
        << "/srv/zapas/12:30 notatki.txt";
    QTest::newRow("posix: working folder ending in the separator")
        << posix << "/"
        << "/home/dane/raport.doc" << false << ""
        << "/home/dane/raport.doc"
        << "//raport.doc";
    // A relative source is passed on as written and is not joined to the working folder.
    QTest::newRow("posix: relative path alone") << posix << srv << "raport.doc" << false << ""
                                                << "raport.doc"
                                                << "/srv/zapas/raport.doc";
    // Trimming walks back over the blank (32), code 1 and the tab (9) and stops at 't'.
    QTest::newRow("posix: tabs and control characters before the divider")
        << posix << srv << "/home/dane/a.txt\t\x01 \\b.txt" << true << "b.txt"
        << "/home/dane/a.txt"
        << "/srv/zapas/b.txt";
    // The other side of the limit: the blank goes, but '!' is code 33 and ends the trimming.
    QTest::newRow("posix: code 33 before the divider stays")
        << posix << srv << "/home/dane/a.txt! \\b.txt" << true << "b.txt"
        << "/home/dane/a.txt!"
        << "/srv/zapas/b.txt";
    // Trimming touches just the end of the path part; the blanks in front of it and both ends of
    // the name survive.
    QTest::newRow("posix: leading spaces stay, name never trimmed")
        << posix << srv << "  /home/dane/a.txt\\\tb.txt  " << true << "\tb.txt  "
        << "  /home/dane/a.txt"
        << "/srv/zapas/\tb.txt  ";
    QTest::newRow("posix: tab at the end without divider stays")
        << posix << srv << "/home/dane/a.txt\t" << false << ""
        << "/home/dane/a.txt\t"
        << "/srv/zapas/a.txt\t";
    // The mapping keeps a NUL where the line has it; the pass then refuses the entry.
    QTest::newRow("posix: NUL in the path")
        << posix << srv << QStringLiteral("/p/raport.txt%1x\\c.txt").arg(QChar(0)) << true
        << "c.txt" << QStringLiteral("/p/raport.txt%1x").arg(QChar(0)) << "/srv/zapas/c.txt";
    QTest::newRow("posix: NUL in the name")
        << posix << srv << QStringLiteral("/p/b.txt\\b.txt%1zzz").arg(QChar(0)) << true
        << QStringLiteral("b.txt%1zzz").arg(QChar(0)) << "/p/b.txt"
        << QStringLiteral("/srv/zapas/b.txt%1zzz").arg(QChar(0));
    // NUL is code 0, below the limit of 32, so it goes with the blank and neither path shows it; a
    // later check for NUL has to look at the line itself.
    QTest::newRow("posix: NUL before the divider is dropped with the blanks")
        << posix << srv << QStringLiteral("/p/a.txt %1\\c.txt").arg(QChar(0)) << true << "c.txt"
        << "/p/a.txt"
        << "/srv/zapas/c.txt";
    QTest::newRow("posix: NUL in a path alone")
        << posix << srv << QStringLiteral("/p/a%1.txt").arg(QChar(0)) << false << ""
        << QStringLiteral("/p/a%1.txt").arg(QChar(0))
        << QStringLiteral("/srv/zapas/a%1.txt").arg(QChar(0));
    // The mapping does not resolve or refuse '..'; StaysInContainer is the function that judges
    // it.
    QTest::newRow("posix: '..' in the name")
        << posix << srv << "/home/ola/a.txt\\../ofiara.txt" << true << "../ofiara.txt"
        << "/home/ola/a.txt"
        << "/srv/zapas/../ofiara.txt";
    QTest::newRow("posix: subfolder in the name")
        << posix << srv << "/home/ola/c.txt\\sub/c.txt" << true << "sub/c.txt"
        << "/home/ola/c.txt"
        << "/srv/zapas/sub/c.txt";
    QTest::newRow("posix: Polish letters")
        << posix << srv << QStringLiteral("/home/ola/Zażółć.txt\\gęślą jaźń.txt") << true
        << QStringLiteral("gęślą jaźń.txt") << QStringLiteral("/home/ola/Zażółć.txt")
        << QStringLiteral("/srv/zapas/gęślą jaźń.txt");
}

void TestEntryMapping::mapEntry()
{
    QFETCH(QString, style);
    QFETCH(QString, workDir);
    QFETCH(QString, line);
    QFETCH(bool, hasName);
    QFETCH(QString, name);
    QFETCH(QString, source);
    QFETCH(QString, container);

    const PathStyle &s = styleNamed(style);
    // The three parts are checked before the whole mapping, so a failure points at the part that
    // differs.
    QCOMPARE(HasContainerName(line, s), hasName);
    QCOMPARE(ContainerNamePart(line, s), name);
    QCOMPARE(SourcePathPart(line, s), source);

    const EntryPaths paths = MapEntry(line, workDir, s);
    QCOMPARE(paths.source, source);
    QCOMPARE(paths.container, container);
}

// The file name is what follows the last folder end: backslash or colon for Windows, slash for
// Posix. A path ending in one gives an empty name, and a path without one is the name as a whole.
void TestEntryMapping::fileNamePart_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("win: after the last backslash") << "Windows"
                                                   << "C:\\a\\b.txt"
                                                   << "b.txt";
    QTest::newRow("win: after a drive colon") << "Windows"
                                              << "C:b.txt"
                                              << "b.txt";
    // Whichever folder end comes last counts: the backslash gives x:b.txt, and the later colon
    // cuts it to b.txt.
    QTest::newRow("win: colon after the backslash") << "Windows"
                                                    << "C:\\a\\x:b.txt"
                                                    << "b.txt";
    // In the Windows style '/' is the divider, so a slash left in the text is part of the name.
    QTest::newRow("win: slash is not a folder end") << "Windows"
                                                    << "a/b.txt"
                                                    << "a/b.txt";
    QTest::newRow("win: ending in a backslash") << "Windows"
                                                << "C:\\a\\"
                                                << "";
    QTest::newRow("win: no folder") << "Windows"
                                    << "b.txt"
                                    << "b.txt";
    QTest::newRow("posix: after the last slash") << "Posix"
                                                 << "/a/b/c.txt"
                                                 << "c.txt";
    QTest::newRow("posix: colon is ordinary") << "Posix"
                                              << "/a/C:b.txt"
                                              << "C:b.txt";
    QTest::newRow("posix: backslash is not a folder end") << "Posix"
                                                          << "a\\b.txt"
                                                          << "a\\b.txt";
    QTest::newRow("posix: ending in a slash") << "Posix"
                                              << "/a/"
                                              << "";
    QTest::newRow("posix: no folder") << "Posix"
                                      << " c.txt "
                                      << " c.txt ";
}

void TestEntryMapping::fileNamePart()
{
    QFETCH(QString, style);
    QFETCH(QString, path);
    QFETCH(QString, fileName);

    QCOMPARE(FileNamePart(path, styleNamed(style)), fileName);
}

// Two sources with one file name map to one container path. The mapping adds nothing to tell them
// apart, so whoever copies must notice the clash.
void TestEntryMapping::sameFileNameSameCopy_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("workDir");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("container");

    QTest::newRow("win") << "Windows"
                         << "D:\\Zapas"
                         << "C:\\Dane\\raport.doc"
                         << "E:\\Stare\\raport.doc"
                         << "D:\\Zapas\\raport.doc";
    QTest::newRow("posix") << "Posix"
                           << "/srv/zapas"
                           << "/home/ola/raport.doc"
                           << "/media/usb/stare/raport.doc"
                           << "/srv/zapas/raport.doc";
}

void TestEntryMapping::sameFileNameSameCopy()
{
    QFETCH(QString, style);
    QFETCH(QString, workDir);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, container);

    const PathStyle &s = styleNamed(style);
    const EntryPaths a = MapEntry(first, workDir, s);
    const EntryPaths b = MapEntry(second, workDir, s);
    QCOMPARE(a.source, first);
    QCOMPARE(b.source, second);
    QCOMPARE(a.container, container);
    QCOMPARE(b.container, container);
}

void TestEntryMapping::nativeStyleIsPosix()
{
    const PathStyle &native = PathStyle::Native();
    // The Posix values are written out here rather than compared with PathStyle::Posix, so a
    // change to that style shows as well.
    QCOMPARE(native.separator, QChar(u'/'));
    QCOMPARE(native.divider, QChar(u'\\'));
    QCOMPARE(native.folderEnds, QStringLiteral("/"));

    // The defaults follow the native style.
    const EntryPaths paths = MapEntry("/home/ola/a:b.txt \\kopia", "/srv/zapas");
    // The colon stays in the source, the blank before the divider goes, and kopia is taken as the
    // name without an extension.
    QCOMPARE(paths.source, QStringLiteral("/home/ola/a:b.txt"));
    QCOMPARE(paths.container, QStringLiteral("/srv/zapas/kopia"));
    QCOMPARE(FileNamePart("/home/ola/a:b.txt"), QStringLiteral("a:b.txt"));
    // JoinPath adds its separator even after one, hence the double slash.
    QCOMPARE(JoinPath("/srv/zapas/", u"x"), QStringLiteral("/srv/zapas//x"));
}

// The copy's name is judged by its text, part by part. A '..' anywhere refuses it, and '.' refuses
// it as the last part, where it would name a folder.
void TestEntryMapping::copyNameStaysInContainer_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("stays");
    QTest::addColumn<bool>("namesFolder"); // the listed path's last part is "." or ".."

    QTest::newRow("path alone") << "Posix"
                                << "/home/ola/a.txt" << true << false;
    QTest::newRow("own name") << "Posix"
                              << "/home/ola/a.txt\\b.txt" << true << false;
    QTest::newRow("subfolder") << "Posix"
                               << "/home/ola/c.txt\\sub/c.txt" << true << false;
    // A '.' before further parts changes nothing, so it is let through.
    QTest::newRow("'.' folder inside the name")
        << "Posix"
        << "/home/ola/a.txt\\./sub/./a.txt" << true << false;
    // Parts are compared whole: "...txt" begins with dots but is neither '.' nor '..'.
    QTest::newRow("dots in a name") << "Posix"
                                    << "/home/ola/a.txt\\...txt" << true << false;
    QTest::newRow("'..' part") << "Posix"
                               << "/home/ola/a.txt\\../ofiara.txt" << false << false;
    // Refused although it ends inside, since no part may step upwards, whatever the net result.
    QTest::newRow("'..' that comes back") << "Posix"
                                          << "/home/ola/a.txt\\sub/../a.txt" << false << false;
    QTest::newRow("'..' at the end") << "Posix"
                                     << "/home/ola/a.txt\\sub/.." << false << false;
    QTest::newRow("name '.'") << "Posix"
                              << "/home/ola/a.txt\\." << false << false;
    QTest::newRow("ending in '.'") << "Posix"
                                   << "/home/ola/a.txt\\sub/." << false << false;
    QTest::newRow("name '..'") << "Posix"
                               << "/home/ola/a.txt\\.." << false << false;
    // Without a name of its own the copy takes '..' from the path, so both answers turn.
    QTest::newRow("path alone ending in '..'") << "Posix"
                                               << "/home/ola/.." << false << true;
    QTest::newRow("path alone ending in '.'") << "Posix"
                                              << "/home/ola/." << false << true;
    // The two answers part here: x.txt is a good copy name, while the listed path still names a
    // folder.
    QTest::newRow("path ending in '.' with a name") << "Posix"
                                                    << "/home/ola/.\\x.txt" << true << true;
    // The '/' is the divider, and the name splits at the backslash into '..' and ofiara.txt.
    QTest::newRow("win: '..' part") << "Windows"
                                    << "C:\\Dane\\a.txt/..\\ofiara.txt" << false << false;
    QTest::newRow("win: subfolder") << "Windows"
                                    << "C:\\Dane\\a.txt/sub\\a.txt" << true << false;
}

void TestEntryMapping::copyNameStaysInContainer()
{
    QFETCH(QString, style);
    QFETCH(QString, line);
    QFETCH(bool, stays);
    QFETCH(bool, namesFolder);

    QCOMPARE(StaysInContainer(line, styleNamed(style)), stays);
    QCOMPARE(NamesFolderPart(line, styleNamed(style)), namesFolder);
}

QTEST_GUILESS_MAIN(TestEntryMapping)
#include "tst_entrymapping.moc"
