#include "ExfatDisk.h"
#include "TestFiles.h"

#include "transfer/FileLook.h"
#include "transfer/FolderProbe.h"
#include "transfer/HiddenNames.h"
#include "transfer/PathIdentity.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// The probe of a folder that receives copies, on real folders: what it learns, that it
// learns without writing where it can, and that it leaves nothing behind.
class TestFolderProbe : public QObject
{
    Q_OBJECT

private slots:
    void plainFolder_data();
    void plainFolder();
    void twoSpellingsTwoFiles();
    void unwritableFolder();
    void flaggedFolder_data();
    void flaggedFolder();
    void foldingFolder_data();
    void foldingFolder();
    void exfatFolder();
    void killedProbeIsSwept();
    void learntOncePerFolder();
    void foldedNames_data();
    void foldedNames();
};

namespace
{

QByteArray bytes(const QString &path)
{
    return QFile::encodeName(path);
}

// Makes an empty file. A failure is recorded against the running test, but QVERIFY2 returns only
// from this helper.
void makeFile(const QString &path)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
}

// Gives the modification time with its nanoseconds, which is the field that moves when names are
// added or removed.
struct timespec changeTime(const QString &folder)
{
    struct stat st = {};
    ::stat(bytes(folder).constData(), &st);
    return st.st_mtim;
}

// A tmpfs of its own, mounted at folder, or the reason why not.
QString mountTmpfs(const QString &folder, unsigned long flags, const char *options)
{
    // An empty result means mounted. The text goes back to the caller because QSKIP leaves only
    // the function it stands in.
    if (::geteuid() != 0)
        return QStringLiteral("mounting needs root");
    if (::mount("tmpfs", bytes(folder).constData(), "tmpfs", flags, options) != 0)
        return QStringLiteral("cannot mount tmpfs with %1: %2")
            .arg(QLatin1String(options), QString::fromLocal8Bit(strerror(errno)));
    return QString();
}

} // namespace

void TestFolderProbe::plainFolder_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("knownName");
    QTest::addColumn<bool>("writes"); // whether the probe had to make a file

    // Files are written in the order in which listing returns them, as the test compares the two
    // lists directly.
    QTest::newRow("the list looked up in another case")
        << QStringList{"Brovena.ini"} << "Brovena.ini" << false;
    QTest::newRow("a listed name looked up in another case")
        << QStringList{"123", "notatki.txt"} << "" << false;
    // Digits and hyphens have no other case, so looking up an existing name can tell nothing and a
    // file has to be made.
    QTest::newRow("no name with a letter") << QStringList{"123", "4-5"} << "" << true;
    QTest::newRow("empty folder") << QStringList{} << "" << true;
}

void TestFolderProbe::plainFolder()
{
    QFETCH(QStringList, files);
    QFETCH(QString, knownName);
    QFETCH(bool, writes);

    QTemporaryDir dir;
    for (const QString &name : files)
        makeFile(dir.filePath(name));
    // A folder's time moves with every name made or removed in it.
    const struct timespec before = changeTime(dir.path());
    // File times advance in coarse steps of the kernel's clock; without the pause a write by the
    // probe could leave the same time and go unseen.
    QTest::qSleep(20);
    const FolderTraits traits = ProbeFolder(bytes(dir.path()), false, bytes(knownName));
    QCOMPARE(traits.foldsCase, false);
    // The probe's file is gone by now, so the folder's moved time is the only sign that it was
    // there.
    QCOMPARE(!SameTime(changeTime(dir.path()), before), writes);
    QCOMPARE(listing(dir.path(), NameOrder::IgnoringCase), files);

    // Modes need a file of the probe's own.
    const FolderTraits withModes = ProbeFolder(bytes(dir.path()), true, bytes(knownName));
    QCOMPARE(withModes.foldsCase, false);
    QCOMPARE(withModes.keepsModes, true);
    QCOMPARE(listing(dir.path(), NameOrder::IgnoringCase).size(), files.size());
}

void TestFolderProbe::twoSpellingsTwoFiles()
{
    QTemporaryDir dir;
    makeFile(dir.filePath(QStringLiteral("Brovena.ini")));
    makeFile(dir.filePath(QStringLiteral("bROVENA.INI")));
    // A lookup of the name in swapped case succeeds here but finds a second file, so success alone
    // does not prove folding.
    QCOMPARE(ProbeFolder(bytes(dir.path()), false, "Brovena.ini").foldsCase, false);
}

void TestFolderProbe::unwritableFolder()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkdir(folder));
    // The mode set in the other branch would not stop root, and the mount in this one needs root,
    // so the two ways complement each other.
    if (::geteuid() == 0) {
        // Root writes through any mode: a read-only disk is the real case anyway.
        const QString why = mountTmpfs(folder, MS_RDONLY, "size=64k");
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    } else {
        // Read and execute remain, so the folder can be listed and entered but takes no new name.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // Unmounting uncovers the folder and the mode is then restored, so that the temporary folder
    // can be removed. Without a mount the first call simply fails.
    const auto undo = qScopeGuard([&] {
        ::umount2(bytes(folder).constData(), MNT_DETACH);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
    });
    for (const bool needModes : {false, true}) {
        const FolderTraits traits = ProbeFolder(bytes(folder), needModes);
        // When nothing can be learnt the answers are the cautious ones: names may clash by case,
        // and modes may be lost.
        QCOMPARE(traits.foldsCase, true);
        QCOMPARE(traits.keepsModes, false);
    }
}

void TestFolderProbe::flaggedFolder_data()
{
    QTest::addColumn<int>("flag");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("foldsCase");

    QTest::newRow("append-only, the list looked up")
        << int(FS_APPEND_FL) << QStringList{"Brovena.ini"} << false;
    // With no name to look up and no file allowed, folding stays unknown and is reported as true.
    QTest::newRow("append-only, no name to look up") << int(FS_APPEND_FL) << QStringList{} << true;
    QTest::newRow("immutable, the list looked up")
        << int(FS_IMMUTABLE_FL) << QStringList{"Brovena.ini"} << false;
}

// A name made in an append-only folder can never be removed: the probe makes none there.
void TestFolderProbe::flaggedFolder()
{
    QFETCH(int, flag);
    QFETCH(QStringList, files);
    QFETCH(bool, foldsCase);

    if (::geteuid() != 0)
        QSKIP("setting append-only or immutable flags needs root");
    QTemporaryDir dir;
    // The files come before the flag, since an immutable folder accepts no new names.
    for (const QString &name : files)
        makeFile(dir.filePath(name));
    const QByteArray folder = bytes(dir.path());
    // Modes are learnt from a file without a name where the file system makes one.
    const int unnamed = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Found out before the flag is set, so it tells what the file system can do and not what the
    // flag forbids.
    const bool makesUnnamed = unnamed >= 0;
    if (makesUnnamed)
        ::close(unnamed);
    // Replaces the whole set of flags, so passing 0 clears them. The result is kept in a variable
    // so that the descriptor is closed on both outcomes.
    const auto setFlags = [&](int flags) {
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return set;
    };
    if (!setFlags(flag))
        QSKIP("this file system keeps no such flags");
    // While either flag is set the names inside cannot be removed, so it has to be cleared before
    // the temporary folder cleans up.
    const auto undo = qScopeGuard([&] { setFlags(0); });

    for (const bool needModes : {false, true}) {
        const FolderTraits traits = ProbeFolder(folder, needModes);
        QCOMPARE(traits.foldsCase, foldsCase);
        // An unnamed file can still be made in an append-only folder but not in an immutable one.
        // Where modes were not asked for, the answer is false.
        QCOMPARE(traits.keepsModes, needModes && makesUnnamed && flag == FS_APPEND_FL);
        QCOMPARE(listing(dir.path(), NameOrder::IgnoringCase), files);
    }
}

void TestFolderProbe::foldingFolder_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("knownName");
    QTest::addColumn<bool>("needModes");

    QTest::newRow("the list looked up") << QStringList{"Brovena.ini"} << "Brovena.ini" << false;
    QTest::newRow("a listed name looked up") << QStringList{"Notatki.txt"} << "" << false;
    QTest::newRow("probe file") << QStringList{} << "" << false;
    // The list's name already settles the case question, but modes still call for a file of the
    // probe's own.
    QTest::newRow("probe file for modes") << QStringList{"Brovena.ini"} << "Brovena.ini" << true;
}

void TestFolderProbe::foldingFolder()
{
    QFETCH(QStringList, files);
    QFETCH(QString, knownName);
    QFETCH(bool, needModes);

    // ext4 and tmpfs fold case in the folders marked for it (chattr +F), on a file system
    // made or mounted for it.
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkdir(disk));
    const QString why = mountTmpfs(disk, 0, "size=1m,casefold");
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    // Detaches the disk even if something still holds it open, before the temporary folder is
    // deleted.
    const auto unmount = qScopeGuard([&] { ::umount2(bytes(disk).constData(), MNT_DETACH); });
    const QString folder = disk + QStringLiteral("/folds");
    QVERIFY(QDir().mkdir(folder));
    {
        const int fd = ::open(bytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        int flags = 0;
        // Reads the present flags first and adds the folding mark to them, because setting
        // replaces them all. The comma runs both steps only if the read worked.
        const bool marked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                            (flags |= FS_CASEFOLD_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        ::close(fd);
        if (!marked)
            QSKIP("this kernel's tmpfs cannot mark a folder for case folding");
    }
    // Made after the marking, as the mark is accepted only on an empty folder.
    for (const QString &name : files)
        makeFile(folder + u'/' + name);

    const FolderTraits traits = ProbeFolder(bytes(folder), needModes, bytes(knownName));
    QCOMPARE(traits.foldsCase, true);
    QCOMPARE(traits.keepsModes, needModes);
    QCOMPARE(listing(folder, NameOrder::IgnoringCase), files);
    // The same disk's folders that are not marked do not fold.
    QCOMPARE(ProbeFolder(bytes(disk), needModes).foldsCase, false);
}

void TestFolderProbe::exfatFolder()
{
    // The FUSE driver gives each spelling of one name its own inode, and shows every file
    // with the mount's mode.
    QTemporaryDir dir;
    const QString stick = dir.filePath(QStringLiteral("stick"));
    // Declared after dir, so it is destroyed before the folder that holds its image and mount
    // point.
    const ExfatDisk disk(dir.filePath(QStringLiteral("exfat.img")), stick);
    if (!disk.skipReason().isEmpty())
        QSKIP(qPrintable(disk.skipReason()));
    makeFile(stick + QStringLiteral("/Brovena.ini"));
    QVERIFY(QDir().mkdir(stick + QStringLiteral("/pusty")));
    const struct timespec before = changeTime(stick);
    QTest::qSleep(20);

    const FolderTraits known = ProbeFolder(bytes(stick), false, "Brovena.ini");
    // Comparing inode numbers would make the two spellings look like two files here, yet the
    // answer must be that the folder folds.
    QCOMPARE(known.foldsCase, true);
    QVERIFY(SameTime(changeTime(stick), before));
    // Without a known name, one from the folder's own listing has to do.
    QCOMPARE(ProbeFolder(bytes(stick), false).foldsCase, true);
    // The empty folder offers no name to look up, so this run needs a probe file. That file shows
    // the mount's mode whatever it was given, hence no kept modes.
    const FolderTraits probed = ProbeFolder(bytes(stick + QStringLiteral("/pusty")), true);
    QCOMPARE(probed.foldsCase, true);
    QCOMPARE(probed.keepsModes, false);
    QCOMPARE(listing(stick + QStringLiteral("/pusty"), NameOrder::IgnoringCase), QStringList());
}

void TestFolderProbe::killedProbeIsSwept()
{
    QTemporaryDir dir;
    // Stands for the file that a probe leaves when it is killed before removing it.
    makeFile(dir.filePath(QFile::decodeName(HiddenName("Brovena-probe"))));
    // A hidden name of the same make but for another file; the sweep must tell it from the probe's
    // and leave it.
    const QString other = QFile::decodeName(HiddenName("inny.txt"));
    makeFile(dir.filePath(other));
    // A person's own file of the look once used stays.
    makeFile(dir.filePath(QStringLiteral(".Brovena-probe.brovena-Ab12Cd")));
    ProbeFolder(bytes(dir.path()), true);
    QStringList expected{other, QStringLiteral(".Brovena-probe.brovena-Ab12Cd")};
    expected.sort();
    QCOMPARE(listing(dir.path(), NameOrder::IgnoringCase), expected);
}

void TestFolderProbe::learntOncePerFolder()
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a"));
    const QString b = dir.filePath(QStringLiteral("b"));
    QVERIFY(QDir().mkdir(a));
    QVERIFY(QDir().mkdir(b));
    QVERIFY(QFile::link(a, dir.filePath(QStringLiteral("link-to-a"))));

    QStringList asked;
    // Replaces the real probe and notes each call, so that asked shows which questions were not
    // answered from memory.
    FolderProbe probe([&](const QByteArray &folder, bool needModes, const QByteArray &) {
        asked << QFile::decodeName(folder).remove(dir.path()) + (needModes ? "+modes" : "");
        return FolderTraits{folder.endsWith("/a"), true};
    });
    QCOMPARE(probe.traits(bytes(a)).foldsCase, true);
    // The link and the trailing dot lead to the same folder, so it must be recognised by identity.
    // Asked anew, it would appear in the list under this spelling.
    QCOMPARE(probe.traits(bytes(dir.filePath(QStringLiteral("link-to-a/.")))).foldsCase, true);
    QCOMPARE(probe.traits(bytes(b)).foldsCase, false);
    // The first answer for this folder was given without modes, so modes need a second probe; the
    // repeat on the next line does not.
    QCOMPARE(probe.traits(bytes(a), true).keepsModes, true);
    QCOMPARE(probe.traits(bytes(a), true).keepsModes, true);
    QCOMPARE(asked, (QStringList{"/a", "/b", "/a+modes"}));
    // No folder, nothing to learn: the cautious answers.
    const FolderTraits none = probe.traits(bytes(dir.filePath(QStringLiteral("none"))));
    // The function above would have given the opposite of both values, so these come from
    // FolderProbe itself, and the count stays at three.
    QCOMPARE(none.foldsCase, true);
    QCOMPARE(none.keepsModes, false);
    QCOMPARE(asked.size(), 3);
}

void TestFolderProbe::foldedNames_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("same"); // in a folder that folds case

    QTest::newRow("ASCII case") << QByteArray("Notatki.TXT") << QByteArray("notatki.txt") << true;
    QTest::newRow("Polish letters") << QByteArray("ŻÓŁĆ.txt") << QByteArray("żółć.txt") << true;
    // One letter folds to two, so comparing names letter by letter would not be enough.
    QTest::newRow("sharp s") << QByteArray("Straße") << QByteArray("STRASSE") << true;
    // A single code point for the accented letter against a capital with a combining accent:
    // composition has to be evened out as well as case.
    QTest::newRow("accent apart") << QByteArray("\xC3\xA9") << QByteArray("E\xCC\x81") << true;
    QTest::newRow("Kelvin sign") << QByteArray("\xE2\x84\xAA") << QByteArray("k") << true;
    // The byte 0xFF cannot be decoded, but the ASCII letter beside it still folds.
    QTest::newRow("not UTF-8, ASCII case") << QByteArray("A\xFF") << QByteArray("a\xFF") << true;
    QTest::newRow("other letters") << QByteArray("a.txt") << QByteArray("b.txt") << false;
    QTest::newRow("other accents") << QByteArray("\xC3\xA9") << QByteArray("\xC3\xA8") << false;
    // If undecodable bytes were turned into one replacement character, these two different names
    // would become equal.
    QTest::newRow("not UTF-8, other bytes") << QByteArray("\xFF") << QByteArray("\xFE") << false;
}

void TestFolderProbe::foldedNames()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, same);
    QCOMPARE(FoldedName(a) == FoldedName(b), same);
}

QTEST_GUILESS_MAIN(TestFolderProbe)
#include "tst_folderprobe.moc"
