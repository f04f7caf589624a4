#include "BatchResults.h"
#include "ExfatDisk.h"
#include "OtherUser.h"
#include "TestFiles.h"
#include "fakes/OnSourceOpened.h"
#include "transfer/HeldFolder.h"
#include "transfer/HiddenNames.h"
#include "transfer/PassBatch.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

// A container in a folder that another user may write to, as /tmp is (sticky, 1777), with a
// second local user acting against the pass: what the pass checks is what it writes, the
// copies are the running user's, files with other names outside stay as they are, and the
// sweep takes only what a killed pass left.
class TestSharedContainer : public QObject
{
    Q_OBJECT
private slots:
    void againstAnotherUser_data();
    void againstAnotherUser();
    void leftoversOnly_data();
    void leftoversOnly();
    void beneathTheContainer();
};

namespace
{

constexpr time_t T = 1700000000;
const QString MalloryName = QStringLiteral("brovena-mal1");

QByteArray bytes(const QString &path)
{
    return QFile::encodeName(path);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// What a file outside is, to be compared before and after: bytes, owner, bits, inode, links
// and time.
QString lookOf(const QString &path)
{
    const struct stat st = statOf(path, Links::Itself);
    return QStringLiteral("%1 uid %2 gid %3 mode %4 inode %5 links %6 mtime %7")
        .arg(QString::fromLatin1(readFile(path).toHex()))
        .arg(st.st_uid)
        .arg(st.st_gid)
        .arg(st.st_mode & 07777, 0, 8)
        .arg(st.st_ino)
        .arg(st.st_nlink)
        .arg(st.st_mtim.tv_sec);
}

// True while this process holds a file open in folder (the new file, named or not).
bool holdsFileIn(const QString &folder)
{
    const QByteArray prefix = bytes(folder) + '/';
    for (const QString &fd :
         QDir(QStringLiteral("/proc/self/fd"))
             .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t length = ::readlink(bytes(QStringLiteral("/proc/self/fd/") + fd).constData(),
                                          target, sizeof target);
        if (length > 0 && QByteArray(target, length).startsWith(prefix))
            return true;
    }
    return false;
}

QList<EntryResult> runPass(Direction direction, const QString &container, const QStringList &lines,
                           std::shared_ptr<const FileOperations> operations)
{
    PassBatch batch(direction, container, container + QStringLiteral("/Brovena.ini"),
                    PathStyle::Native(), std::move(operations));
    for (const QString &line : lines)
        batch.add(line);
    return TakeResults(batch);
}

// A pass killed while it copies under a hidden name, in a process of its own: what it leaves
// is a leftover, as a power cut or a kill leaves one.
bool killedPass(Direction direction, const QString &container, const QString &line)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        runPass(direction, container, {line},
                std::make_shared<OnSourceOpened>([](int) { ::raise(SIGKILL); }, true));
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGKILL;
}

enum class Repro {
    FolderSwappedForLink,   // the copy's folder swapped for a link out while the copy is made
    FolderSwappedForFolder, // swapped for another folder of the container
    PlantedCopy,            // a copy planted by another user
    OtherNames,             // a copy with another name outside
};

} // namespace

void TestSharedContainer::againstAnotherUser_data()
{
    QTest::addColumn<Repro>("repro");
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<bool>("hiddenNames"); // a file system without anonymous files
    QTest::addColumn<bool>("exfat");       // the container on an exFAT stick

    const auto backup = Direction::ToContainer;
    const auto restore = Direction::FromContainer;
    for (const bool hidden : {false, true}) {
        const char *form = hidden ? ", hidden name" : "";
        QTest::addRow("folder swapped for a link out, backup%s", form)
            << Repro::FolderSwappedForLink << backup << hidden << false;
        QTest::addRow("folder swapped for a link out, restore%s", form)
            << Repro::FolderSwappedForLink << restore << hidden << false;
        QTest::addRow("folder swapped for another, backup%s", form)
            << Repro::FolderSwappedForFolder << backup << hidden << false;
    }
    // exFAT keeps no links: a folder can only be swapped for another one there.
    QTest::newRow("folder swapped for another, backup, exFAT")
        << Repro::FolderSwappedForFolder << backup << true << true;
    QTest::newRow("planted copy, backup") << Repro::PlantedCopy << backup << false << false;
    QTest::newRow("another user's listed file, restore")
        << Repro::PlantedCopy << restore << false << false;
    QTest::newRow("copy with a name outside, backup")
        << Repro::OtherNames << backup << false << false;
    QTest::newRow("listed file with another name, restore")
        << Repro::OtherNames << restore << false << false;
}

void TestSharedContainer::againstAnotherUser()
{
    QFETCH(Repro, repro);
    QFETCH(Direction, direction);
    QFETCH(bool, hiddenNames);
    QFETCH(bool, exfat);
    const OtherUser mallory(MalloryName);
    if (!mallory.skipReason().isEmpty())
        QSKIP(qPrintable(mallory.skipReason()));

    QTemporaryDir dir;
    const QString R = dir.path();
    QCOMPARE(::chmod(bytes(R).constData(), 0755), 0);
    const QString kont = R + QStringLiteral("/kont");
    const bool backup = direction == Direction::ToContainer;
    for (const char *folder : {"/kont", "/wspolne", "/src", "/etc", "/dom", "/prywatne"})
        QVERIFY(QDir().mkdir(R + QString::fromUtf8(folder)));
    std::unique_ptr<ExfatDisk> disk;
    if (exfat) {
        disk = std::make_unique<ExfatDisk>(R + "/exfat.img", kont, QStringLiteral("umask=022"));
        if (!disk->skipReason().isEmpty())
            QSKIP(qPrintable(disk->skipReason()));
    }
    // Shared with everyone, as /tmp is; on the stick, only root acts.
    if (!exfat)
        QCOMPARE(::chmod(bytes(kont).constData(), 01777), 0);
    const auto asSubOwner = [&](const std::function<bool()> &what) {
        return exfat ? what() : mallory.run(what);
    };
    QCOMPARE(::chmod(bytes(R + "/wspolne").constData(), 01777), 0);
    // The file the other user is after.
    QVERIFY(writeFileWith(R + "/etc/passwd", "root:x:0:0:OFIARA\n", 0644, {T, 0}, {T, 0}));
    const QStringList outside{R + "/etc/passwd", R + "/dom/sekret.txt", R + "/prywatne/a.txt",
                              R + "/dom/b-kopia.txt"};

    QString line;
    QStringList expected;
    std::atomic<int> swaps = 0;
    // Called at every reading of a source's content, on the pass's thread.
    std::function<void(int)> atSourceRead;
    switch (repro) {
    case Repro::FolderSwappedForLink:
    case Repro::FolderSwappedForFolder: {
        // The other user's folder, in the shared one: the copy goes into it.
        const QString shared = backup ? kont : R + "/wspolne";
        QVERIFY(asSubOwner([&] { return ::mkdir(bytes(shared + "/sub").constData(), 0755) == 0; }));
        const QByteArray big = "EVIL" + QByteArray(1536 * 1024, 'x');
        const QString from = backup ? R + "/src/passwd" : kont + "/passwd";
        QVERIFY(writeFileWith(from, big, 0644, {T + 100, 0}, {T + 100, 0}));
        line = backup ? from + "\\sub/passwd" : shared + "/sub/passwd\\passwd";
        const bool toLink = repro == Repro::FolderSwappedForLink;
        // While the copy is being made, its folder is swapped from another thread, by the
        // other user.
        // The content's size by value: the lambda runs after this block has ended.
        atSourceRead = [&, shared, toLink, size = big.size()](int fd) {
            struct stat st;
            if (::fstat(fd, &st) != 0 || st.st_size != size || swaps++ > 0)
                return;
            QVERIFY(holdsFileIn(shared + "/sub"));
            std::thread swap([&] {
                QVERIFY(asSubOwner([&] {
                    return ::rename(bytes(shared + "/sub").constData(),
                                    bytes(shared + "/sub.x").constData()) == 0 &&
                           (toLink ? ::symlink(bytes(R + "/etc").constData(),
                                               bytes(shared + "/sub").constData())
                                   : ::mkdir(bytes(shared + "/sub").constData(), 0755)) == 0;
                }));
            });
            swap.join();
        };
        expected << "NotCopied " + QString(from).remove(R);
        break;
    }
    case Repro::PlantedCopy:
        if (backup) {
            // The other user plants an old copy that anyone may write; root's own is private.
            QVERIFY(mallory.run([&] {
                return writeFileWith(kont + "/sekret.txt", "x\n", 0666, {T, 0}, {T, 0});
            }));
            QVERIFY(writeFileWith(R + "/dom/sekret.txt", "TAJNE HASLO\n", 0600, {T + 100, 0},
                                  {T + 100, 0}));
            line = R + "/dom/sekret.txt";
            expected << "Copied /kont/sekret.txt";
        } else {
            // A listed file of the other user's, restored by root, stays hers.
            QVERIFY(mallory.run([&] {
                return writeFileWith(R + "/wspolne/notatka.txt", "stare\n", 0640, {T, 0}, {T, 0});
            }));
            QVERIFY(
                writeFileWith(kont + "/notatka.txt", "nowe\n", 0644, {T + 100, 0}, {T + 100, 0}));
            line = R + "/wspolne/notatka.txt";
            expected << "Copied /wspolne/notatka.txt";
        }
        break;
    case Repro::OtherNames:
        if (backup) {
            // The copy is the same file as a private one outside, holding the same bytes.
            QVERIFY(writeFileWith(R + "/prywatne/a.txt", "TE SAME\n", 0600, {T, 0}, {T, 0}));
            QCOMPARE(::link(bytes(R + "/prywatne/a.txt").constData(),
                            bytes(kont + "/a.txt").constData()),
                     0);
            QVERIFY(writeFileWith(R + "/src/a.txt", "TE SAME\n", 0644, {T + 100, 0}, {T + 100, 0}));
            ::setxattr(bytes(R + "/src/a.txt").constData(), "user.tag", "src", 3, 0);
            line = R + "/src/a.txt";
            expected << "Copied /kont/a.txt";
        } else {
            // Restoring, a listed file keeps its links.
            QVERIFY(writeFileWith(R + "/dom/b.txt", "TE SAME\n", 0644, {T, 0}, {T, 0}));
            QCOMPARE(::link(bytes(R + "/dom/b.txt").constData(),
                            bytes(R + "/dom/b-kopia.txt").constData()),
                     0);
            QVERIFY(writeFileWith(kont + "/b.txt", "TE SAME\n", 0644, {T + 100, 0}, {T + 100, 0}));
            line = R + "/dom/b.txt";
            expected << "Copied /dom/b.txt";
        }
        break;
    }
    QStringList before;
    for (const QString &path : outside)
        before << lookOf(path);

    const QList<EntryResult> results = runPass(
        direction, kont, {line}, std::make_shared<OnSourceOpened>(atSourceRead, hiddenNames));

    QStringList after;
    for (const QString &path : outside)
        after << lookOf(path);
    switch (repro) {
    case Repro::FolderSwappedForLink:
    case Repro::FolderSwappedForFolder: {
        QCOMPARE(swaps.load(), 1);
        QCOMPARE(after, before);
        // Nothing anywhere: neither in the folder swapped away nor in what took its place.
        const QString shared = backup ? kont : R + "/wspolne";
        QCOMPARE(listing(shared + "/sub.x", NameOrder::IgnoringCase), QStringList());
        QCOMPARE(listing(shared + "/sub", NameOrder::IgnoringCase),
                 repro == Repro::FolderSwappedForLink ? QStringList{"passwd"} : QStringList());
        QCOMPARE(listing(R + "/etc", NameOrder::IgnoringCase), QStringList{"passwd"});
        break;
    }
    case Repro::PlantedCopy:
        if (backup) {
            // The copy is root's, with the source's bits; the other user cannot read it.
            const struct stat copy = statOf(kont + "/sekret.txt", Links::Itself);
            QCOMPARE(copy.st_uid, ::geteuid());
            QCOMPARE(copy.st_gid, ::getegid());
            QCOMPARE(copy.st_mode & 07777, mode_t(0600));
            QCOMPARE(readFile(kont + "/sekret.txt"), QByteArray("TAJNE HASLO\n"));
            QVERIFY(!mallory.run(
                [&] { return ::open(bytes(kont + "/sekret.txt").constData(), O_RDONLY) >= 0; }));
        } else {
            const struct stat restored = statOf(R + "/wspolne/notatka.txt", Links::Itself);
            QCOMPARE(restored.st_uid, mallory.uid());
            QCOMPARE(restored.st_gid, mallory.gid());
            QCOMPARE(restored.st_mode & 07777, mode_t(0640));
            QCOMPARE(readFile(R + "/wspolne/notatka.txt"), QByteArray("nowe\n"));
        }
        break;
    case Repro::OtherNames:
        if (backup) {
            // The file outside is as it was, with only one name now; the copy is a file of
            // its own, with the source's bits and time.
            QCOMPARE(after[2],
                     before[2].replace(QStringLiteral("links 2"), QStringLiteral("links 1")));
            char value[16];
            QVERIFY(::getxattr(bytes(R + "/prywatne/a.txt").constData(), "user.tag", value,
                               sizeof value) < 0);
            const struct stat copy = statOf(kont + "/a.txt", Links::Itself);
            QVERIFY(copy.st_ino != statOf(R + "/prywatne/a.txt", Links::Itself).st_ino);
            QCOMPARE(copy.st_mode & 07777, mode_t(0644));
            QCOMPARE(copy.st_mtim.tv_sec, T + 100);
            QCOMPARE(readFile(kont + "/a.txt"), QByteArray("TE SAME\n"));
        } else {
            // Kept in place: both names show the restored time.
            const struct stat restored = statOf(R + "/dom/b.txt", Links::Itself);
            QCOMPARE(restored.st_nlink, nlink_t(2));
            QCOMPARE(restored.st_ino, statOf(R + "/dom/b-kopia.txt", Links::Itself).st_ino);
            QCOMPARE(statOf(R + "/dom/b-kopia.txt", Links::Itself).st_mtim.tv_sec, T + 100);
        }
        break;
    }
    QCOMPARE(resultTexts(results, R), expected);
    // No hidden file left anywhere.
    for (const QString &folder : {kont, R + "/wspolne", R + "/dom", R + "/etc"}) {
        for (const QString &name : listing(folder, NameOrder::IgnoringCase))
            QVERIFY2(!name.startsWith(u'.'), qPrintable(folder + u'/' + name));
    }
}

void TestSharedContainer::leftoversOnly_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<bool>("exfat");

    QTest::newRow("ext4, backup") << Direction::ToContainer << false;
    QTest::newRow("ext4, restore") << Direction::FromContainer << false;
    QTest::newRow("exFAT, backup") << Direction::ToContainer << true;
    QTest::newRow("exFAT, restore") << Direction::FromContainer << true;
}

void TestSharedContainer::leftoversOnly()
{
    QFETCH(Direction, direction);
    QFETCH(bool, exfat);
    QTemporaryDir dir;
    const QString R = dir.path();
    const QString kont = R + QStringLiteral("/kont");
    std::unique_ptr<ExfatDisk> disk;
    if (exfat) {
        disk = std::make_unique<ExfatDisk>(R + "/exfat.img", kont, QStringLiteral("umask=022"));
        if (!disk->skipReason().isEmpty())
            QSKIP(qPrintable(disk->skipReason()));
    } else {
        QVERIFY(QDir().mkdir(kont));
    }
    QVERIFY(QDir().mkdir(R + "/dom"));
    const bool backup = direction == Direction::ToContainer;
    // The source and the listed file, older: each pass copies it again.
    QVERIFY(writeFileWith(R + "/dom/a.txt", "a\n", 0644, {backup ? T + 100 : T, 0},
                          {backup ? T + 100 : T, 0}));
    // Of another size, so that no comparison of contents reads the source first.
    QVERIFY(writeFileWith(kont + "/a.txt", "bb\n", 0644, {backup ? T : T + 100, 0},
                          {backup ? T : T + 100, 0}));
    const QString line = R + "/dom/a.txt";

    // The person's own files, of the look that copies once gave their hidden files.
    const QStringList own{".a.txt.brovena-AbC123", ".moje.brovena-XyZ789", ".a.txt.brovena-1"};
    for (const QString &name : own)
        QVERIFY(writeFileWith(kont + u'/' + name, "moje\n", 0644, {T, 0}, {T, 0}));
    // What a killed pass leaves.
    const QStringList before = listing(kont, NameOrder::IgnoringCase);
    const bool killed = killedPass(direction, kont, line);
    QVERIFY(killed);
    QStringList left = listing(kont, NameOrder::IgnoringCase);
    for (const QString &name : before)
        left.removeOne(name);
    // Restoring, the hidden file is beside the listed file.
    const QString leftIn = backup ? kont : R + "/dom";
    if (!backup) {
        left = listing(leftIn, NameOrder::IgnoringCase);
        left.removeOne("a.txt");
    }
    QCOMPARE(left.size(), 1);
    QVERIFY(IsHiddenName(bytes(left.first())));
    // Another instance at work, in a process of its own, holds its hidden file locked.
    int ready[2], finish[2];
    QCOMPARE(::pipe(ready), 0);
    QCOMPARE(::pipe(finish), 0);
    const pid_t other = ::fork();
    QVERIFY(other >= 0);
    if (other == 0) {
        ::close(ready[0]);
        ::close(finish[1]);
        QByteArray hidden;
        const HeldFolder folder = HeldFolder::open(bytes(kont));
        const int fd = MakeHiddenFile(folder, "b.txt", hidden);
        const char made = fd >= 0 ? 'y' : 'n';
        [[maybe_unused]] const ssize_t told = ::write(ready[1], &made, 1);
        char done;
        [[maybe_unused]] const ssize_t waited = ::read(finish[0], &done, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(finish[0]);
    bool otherRuns = true;
    const auto stopOther = qScopeGuard([&] {
        ::close(ready[0]);
        if (otherRuns) {
            ::close(finish[1]);
            ::waitpid(other, nullptr, 0);
        }
    });
    char made = 0;
    QCOMPARE(::read(ready[0], &made, 1), ssize_t(1));
    QCOMPARE(made, 'y');
    QStringList live =
        listing(kont, NameOrder::IgnoringCase).filter(QStringLiteral(".b.txt.brovena-"));
    QCOMPARE(live.size(), 1);

    // The next pass, another one than the killed one, removes what the killed one left and
    // nothing else; a backup sweeps the container, a restore the listed file's folder for
    // its target.
    const QList<EntryResult> results = runPass(direction, kont, {line}, FileOperations::System());
    QCOMPARE(resultTexts(results, R), QStringList{backup ? QStringLiteral("Copied /kont/a.txt")
                                                         : QStringLiteral("Copied /dom/a.txt")});
    QVERIFY(!listing(leftIn, NameOrder::IgnoringCase).contains(left.first()));
    for (const QString &name : own) {
        QVERIFY2(listing(kont, NameOrder::IgnoringCase).contains(name), qPrintable(name));
        QCOMPARE(readFile(kont + u'/' + name), QByteArray("moje\n"));
    }
    QVERIFY(listing(kont, NameOrder::IgnoringCase).contains(live.first()));

    // Once that instance is gone, its file is a leftover too.
    otherRuns = false;
    ::close(finish[1]);
    QCOMPARE(::waitpid(other, nullptr, 0), other);
    QVERIFY(writeFileWith(R + "/dom/a.txt", "a\n", 0644, {backup ? T + 200 : T, 0},
                          {backup ? T + 200 : T, 0}));
    QVERIFY(writeFileWith(kont + "/a.txt", "bb\n", 0644, {backup ? T : T + 200, 0},
                          {backup ? T : T + 200, 0}));
    runPass(direction, kont, {line}, FileOperations::System());
    QVERIFY(!listing(kont, NameOrder::IgnoringCase).contains(live.first()));
    QStringList expected = own + QStringList{"a.txt"};
    expected.sort();
    QCOMPARE(listing(kont, NameOrder::IgnoringCase), expected);
}

void TestSharedContainer::beneathTheContainer()
{
    QTemporaryDir dir;
    const QString R = dir.path();
    for (const char *folder : {"/kont/a/b", "/obok"})
        QVERIFY(QDir().mkpath(R + QString::fromUtf8(folder)));
    const auto link = [&](const QString &target, const QString &at) {
        return ::symlink(bytes(target).constData(), bytes(R + at).constData()) == 0;
    };
    QVERIFY(link("a/b", "/kont/inside"));
    QVERIFY(link("../obok", "/kont/out"));
    QVERIFY(link(R + "/kont/a", "/kont/absolute-inside"));
    QVERIFY(link(R + "/obok", "/kont/absolute-out"));
    const HeldFolder kont = HeldFolder::open(bytes(R + "/kont"));
    QVERIFY(kont.isOpen());
    const auto idOf = [&](const QString &path) {
        const struct stat st = statOf(R + path, Links::Itself);
        return FolderIdentity{st.st_dev, st.st_ino};
    };
    // Links that stay inside are followed, wherever they are written.
    QVERIFY(HeldFolder::openBeneath(kont, "a/b").id() == idOf("/kont/a/b"));
    QVERIFY(HeldFolder::openBeneath(kont, "inside").id() == idOf("/kont/a/b"));
    QVERIFY(HeldFolder::openBeneath(kont, "a/b/../..").id() == idOf("/kont"));
    QVERIFY(HeldFolder::openBeneath(kont, "absolute-inside/b").id() == idOf("/kont/a/b"));
    // Nothing outside is reached.
    for (const char *out : {"out", "absolute-out", "..", "a/../..", "inside/../../.."}) {
        const HeldFolder opened = HeldFolder::openBeneath(kont, out);
        QVERIFY2(!opened.isOpen() || opened.id() == idOf("/kont"), out);
        if (!opened.isOpen())
            QCOMPARE(errno, EXDEV);
    }
}

QTEST_GUILESS_MAIN(TestSharedContainer)
#include "tst_sharedcontainer.moc"
