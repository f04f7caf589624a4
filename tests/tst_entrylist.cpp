/*
 * Checks how the bytes of a list file turn into entries, and which error a file that cannot be
 * read gives. A _data slot declares columns and rows, and the slot of the same name runs once per
 * row and fetches the columns by name and type. Files go into one temporary folder that lives as
 * long as the test object, so a later row meets what earlier rows left there, and the set-up steps
 * must cope with that. undefinedBytesNameNothing needs no file and hands its bytes straight to
 * ParseEntryList. A failed load is expected as a thrown LoadError, with both code and message
 * compared.
 */
#include "entries/EntryList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

class TestEntryList : public QObject
{
    Q_OBJECT

private slots:
    void linesOfTheFile_data();
    void linesOfTheFile();
    void longLineIsKeptWhole();
    void undefinedBytesNameNothing_data();
    void undefinedBytesNameNothing();
    void loadFailures_data();
    void loadFailures();
    void unreadableFile();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    // Removed with its contents when the test object is destroyed; a forked child must therefore
    // not run that destructor.
    QTemporaryDir m_dir;
};

QString TestEntryList::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    // Rows reuse file names, so the old contents must go. A file that cannot be opened ends the
    // whole run, as no later comparison would mean anything.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    return path;
}

void TestEntryList::linesOfTheFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries");

    const QString nul(QChar(u'\0'));
    // No bytes at all still make one empty entry, not an empty list. A line end closes a line and
    // does not open another, so a lone LF gives the same single entry.
    QTest::newRow("empty file") << QByteArray() << QStringList{""};
    QTest::newRow("CR LF only") << QByteArray("\r\n") << QStringList{""};
    QTest::newRow("LF only") << QByteArray("\n") << QStringList{""};
    QTest::newRow("two lines CR LF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("no final line end") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("blank line in the middle")
        << QByteArray("a\r\n\r\nb\r\n") << QStringList{"a", "", "b"};
    // The first LF closes 'a', the second closes an empty line, and nothing follows it: two
    // entries, not three.
    QTest::newRow("two LF at the end") << QByteArray("a\n\n") << QStringList{"a", ""};
    QTest::newRow("LF without CR") << QByteArray("a\nb") << QStringList{"a", "b"};
    QTest::newRow("lone CR dropped") << QByteArray("a\rb\r\n") << QStringList{"ab"};
    // At a line start Ctrl-Z ends the list; inside a line it drops just the rest of that line, as
    // the next row shows with 'c'. The literals are split because \x1Ab would be read as one
    // longer hex number.
    QTest::newRow("Ctrl-Z at a line start") << QByteArray("a\r\n\x1A"
                                                          "b\r\n")
                                            << QStringList{"a"};
    QTest::newRow("Ctrl-Z inside a line") << QByteArray("a\x1A"
                                                        "b\r\nc\r\n")
                                          << QStringList{"a", "c"};
    // The list ends at the second Ctrl-Z inside the skipped rest, so 'd' is not reached.
    QTest::newRow("second Ctrl-Z in the skipped rest") << QByteArray("a\x1A"
                                                                     "b\x1A"
                                                                     "c\r\nd")
                                                       << QStringList{"a"};
    QTest::newRow("Ctrl-Z as the very first byte") << QByteArray("\x1A"
                                                                 "a\nb\n")
                                                   << QStringList{""};
    QTest::newRow("spaces and tabs stay")
        << QByteArray(" a\t \r\n\tb ") << QStringList{" a\t ", "\tb "};
    // The length is given because a QByteArray made from a plain C string stops at the first NUL.
    QTest::newRow("NUL stays") << QByteArray("a\0b\n", 4) << QStringList{"a" + nul + "b"};
    QTest::newRow("UTF-8 Polish letters")
        << QByteArray("/home/ola/Zażółć gęślą jaźń.txt\n")
        << QStringList{QStringLiteral("/home/ola/Zażółć gęślą jaźń.txt")};
    QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBF"
                                                        "a\nb")
                                          << QStringList{QStringLiteral("\uFEFFa"), "b"};
    // A line that is not UTF-8 is Windows-1250, as a Polish editor of the older platform
    // saves it; a line that is UTF-8 stays UTF-8.
    QTest::newRow("Windows-1250 line") << QByteArray("/home/ola/za\xBF\xF3\xB3\xE6.txt\r\n")
                                       << QStringList{QStringLiteral("/home/ola/zażółć.txt")};
    QTest::newRow("Windows-1250 Polish letters")
        << QByteArray("\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF \xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF")
        << QStringList{QStringLiteral("ĄĆĘŁŃÓŚŹŻ ąćęłńóśźż")};
    // The encoding is chosen line by line, so the same word in two encodings gives the same text
    // twice.
    QTest::newRow("Windows-1250 beside a UTF-8 line")
        << QByteArray("za\xBF\xF3\xB3\xE6\nza\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87\n")
        << QStringList{QStringLiteral("zażółć"), QStringLiteral("zażółć")};
    // One stray byte makes the whole line Windows-1250, the UTF-8 letter beside it included.
    QTest::newRow("UTF-8 letter and a stray byte")
        << QByteArray("\xC5\xBC\xB3") << QStringList{QStringLiteral("ĹĽł")};
    QTest::newRow("stray byte does not spill into the next line")
        << QByteArray("a\xC5\nb\n") << QStringList{QStringLiteral("aĹ"), "b"};
    QTest::newRow("NUL in a Windows-1250 line stays")
        << QByteArray("a\0\xBF", 3) << QStringList{QStringLiteral("a%1ż").arg(QChar(0))};
    // These three bytes are valid UTF-8, so finding U+FFFD in decoded text is no sign that the
    // line must be read as Windows-1250.
    QTest::newRow("U+FFFD written in UTF-8 stays") << QByteArray("a\xEF\xBF\xBD"
                                                                 "b")
                                                   << QStringList{QStringLiteral("a\uFFFDb")};
}

void TestEntryList::linesOfTheFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, entries);
    const QString path = writeFile(QStringLiteral("Brovena.ini"), bytes);
    QCOMPARE(LoadEntryList(path), entries);
}

void TestEntryList::longLineIsKeptWhole()
{
    const QByteArray line(300000, 'x');
    const QString path = writeFile(QStringLiteral("long.ini"), line + "\r\nb\r\n");
    const QStringList entries = LoadEntryList(path);
    // Checked first, as at(1) needs two entries. The lengths can be compared because 'x' is one
    // byte and one QChar.
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).size(), line.size());
    QCOMPARE(entries.at(1), QStringLiteral("b"));
}

void TestEntryList::undefinedBytesNameNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("namesNothing");
    QTest::addColumn<QString>("shown");

    // The five bytes that Windows-1250 leaves undefined.
    for (const char *byte : {"\x81", "\x83", "\x88", "\x90", "\x98"})
        QTest::addRow("undefined 0x%02X", static_cast<unsigned char>(*byte))
            << QByteArray("/home/ola/za") + byte + "\xBF.txt" << true
            << QStringLiteral("/home/ola/za\uFFFDż.txt");
    QTest::newRow("defined bytes only")
        << QByteArray("/home/ola/za\xBF.txt") << false << QStringLiteral("/home/ola/zaż.txt");
    // The low half of a pair is part of a character, not a byte.
    QTest::newRow("UTF-8 beyond the first plane")
        << QByteArray("/home/ola/\xF0\x9F\x93\x81.txt") << false
        << QStringLiteral("/home/ola/\U0001F4C1.txt");
    QTest::newRow("UTF-8 U+FFFD") << QByteArray("/home/ola/\xEF\xBF\xBD.txt") << false
                                  << QStringLiteral("/home/ola/\uFFFD.txt");
}

// An entry keeps an undefined byte apart from a written U+FFFD: for 0x81 the shown text has U+FFFD
// and the entry has none, while for EF BF BD both have it and the entry still names a file.
void TestEntryList::undefinedBytesNameNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, namesNothing);
    QFETCH(QString, shown);

    const QStringList entries = ParseEntryList(bytes);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(NamesNothing(entries[0]), namesNothing);
    QCOMPARE(ShownEntry(entries[0]), shown);
    // The entry itself never holds U+FFFD for a byte.
    QCOMPARE(entries[0].contains(QChar::ReplacementCharacter),
             shown.contains(u"\uFFFD") && !namesNothing);
}

void TestEntryList::loadFailures_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<int>("code");
    // %1 stands for the full path, filled in by loadFailures; a message without it must match as
    // it is.
    QTest::addColumn<QString>("message");

    QTest::newRow("file missing") << "nothing.ini" << 2 << "The specified file was not found";
    QTest::newRow("folder missing") << "no-folder/Brovena.ini" << 3 << "Invalid file name - %1";
    QTest::newRow("part of the path is a file")
        << "plain.txt/Brovena.ini" << 3 << "Invalid file name - %1";
    QTest::newRow("path names a folder") << "folder" << 5 << "File access denied";
    // Neither may be waited on or read: a pipe without a writer, a device without an end.
    QTest::newRow("named pipe") << "pipe.ini" << 5 << "File access denied";
    QTest::newRow("link to a device") << "zero.ini" << 5 << "File access denied";
    QTest::newRow("socket") << "socket.ini" << 5 << "File access denied";
}

void TestEntryList::loadFailures()
{
    QFETCH(QString, relativePath);
    QFETCH(int, code);
    QFETCH(QString, message);
    // This set-up runs again for every row. Writing over plain.txt works each time; mkdir and link
    // just return false once their names exist, so their results are not checked.
    writeFile(QStringLiteral("plain.txt"), "x\n");
    QDir(m_dir.path()).mkdir(QStringLiteral("folder"));
    const QByteArray pipe = QFile::encodeName(m_dir.filePath(QStringLiteral("pipe.ini")));
    // mkfifo fails on a name that is taken, so the pipe is made once.
    if (!QFileInfo::exists(QString::fromUtf8(pipe)))
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
    QFile::link(QStringLiteral("/dev/zero"), m_dir.filePath(QStringLiteral("zero.ini")));
    const QByteArray socketPath = QFile::encodeName(m_dir.filePath(QStringLiteral("socket.ini")));
    if (!QFileInfo::exists(QString::fromUtf8(socketPath))) {
        const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(listening >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly less leaves one byte for the closing NUL, which comes from the zeroed address,
        // as memcpy does not copy it.
        QVERIFY(size_t(socketPath.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
        // bind makes the socket's file, and closing the descriptor leaves it in the folder for the
        // row that loads it.
        QCOMPARE(::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(listening);
    }

    const QString path = m_dir.filePath(relativePath);
    try {
        LoadEntryList(path);
        QFAIL("the load should have failed");
    } catch (const LoadError &error) {
        QCOMPARE(error.code(), code);
        QCOMPARE(error.message(), message.contains(u"%1") ? message.arg(path) : message);
    }
}

void TestEntryList::unreadableFile()
{
    const QString path = writeFile(QStringLiteral("secret.ini"), "a\n");
    QFile::setPermissions(path, QFileDevice::WriteOwner);
    // Gives a bool instead of using test macros, because it may run in a forked child whose
    // failures the parent would not see. A load that succeeds gives false.
    const auto deniedAsExpected = [&path] {
        try {
            LoadEntryList(path);
        } catch (const LoadError &error) {
            return error.code() == 5 && error.message() == QStringLiteral("File access denied");
        }
        return false;
    };
    if (::geteuid() != 0) {
        QVERIFY(deniedAsExpected());
        return;
    }
    // Root reads any file: let an ordinary user try, from a folder that user may enter.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther);
    // The child gives up root for good, so the parent keeps the rights it needs to remove the
    // folder.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The group goes first: after setuid the process may no longer change it. If either step
        // fails the child exits with 1 and the test fails.
        const bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && deniedAsExpected();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

QTEST_GUILESS_MAIN(TestEntryList)
#include "tst_entrylist.moc"
