/*
 * Checks when a command may use a list and its container, and when it must refuse because someone
 * else could change them. judge feeds made-up ownership and mode bits straight to JudgeTrust and
 * touches no files. The command, plantedCopy and stick tests build real folders, hand parts of
 * them to a second account and run PassRunner through record, which turns its signals into text.
 * That text is compared with the expected lines, and snapshots from stateOf show whether files
 * were left alone. Tests that need the second account skip when OtherUser gives a reason, and
 * stick also skips when ExfatDisk does.
 */
#include "ExfatDisk.h"
#include "OtherUser.h"
#include "OutcomeNames.h"
#include "transfer/ContainerTrust.h"
#include "transfer/PassRunner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Lets addColumn and QFETCH carry the enum as test data. The macro has to stand at global scope
// and ahead of the first use of the type as a column.
Q_DECLARE_METATYPE(TrustFault)

// Whether a command trusts its list and its container, judged on real folders, with files
// of a second user where root can make one.
class TestContainerTrust : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot ending in _data first and then calls its partner once per row. The
    // pairing is by name alone, so both must be renamed together.
    void judge_data();
    void judge();
    void privateGroup();
    void command_data();
    void command();
    void plantedCopy_data();
    void plantedCopy();
    void stick_data();
    void stick();
};

namespace
{

// Plain numbers for judge: the facts are passed in directly, so no account with these ids has to
// exist.
constexpr uid_t User = 1000;
constexpr uid_t Other = 2000;
// Base for file times, in seconds. Files are dated as offsets from it, so which of two is newer
// depends on the offsets and not on the clock or the speed of the run.
constexpr time_t T = 1700000000;

const char *const OtherName = "brovena-mal2";

// An unreadable or absent file gives a marker text, so a failed comparison tells it apart from an
// empty file.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A pass's start as record writes it.
QString passEvent(Direction direction)
{
    // record and the expected lines both go through here, so they agree on the spelling whatever
    // DirectionName returns.
    return QStringLiteral("pass ") + DirectionName(direction);
}

// What a command over the list did, signal by signal, as text.
QStringList record(const QString &listPath, const QString &workDir,
                   const QList<Direction> &directions)
{
    // No event loop is spun here. The result holds just what was signalled by the time run
    // returned, so the helper relies on run finishing its work before it returns.
    PassRunner runner;
    QStringList events;
    // Declared after events, hence destroyed before it: the connections are gone before the list
    // their lambdas write to.
    QObject context;
    QObject::connect(&runner, &PassRunner::listFailed, &context, [&](const QString &message) {
        events << QStringLiteral("failed ") + message;
    });
    QObject::connect(&runner, &PassRunner::passStarted, &context,
                     [&](Direction direction, qint32) { events << passEvent(direction); });
    // The first list is ignored and just the settled entries are recorded, one line each, such as
    // "1 Copied /tmp/x/kont/a.txt". Outcome and path are filled in by one arg call, so a percent
    // sign in a path is not taken for a placeholder.
    QObject::connect(&runner, &PassRunner::linesReady, &context,
                     [&](const QList<PassEntry> &, const QList<PassEntry> &settled) {
                         for (const PassEntry &entry : settled)
                             events << QStringLiteral("%1 %2 %3")
                                           .arg(entry.number)
                                           .arg(OutcomeName(entry.outcome), entry.path);
                     });
    runner.run(listPath, workDir, directions);
    return events;
}

// Snapshot for showing that a file was not touched. The inode reveals a file replaced by an
// identical one, which the bytes alone would miss. The access time is left out, since reading the
// bytes may itself move it.
struct FileState {
    QByteArray bytes;
    struct stat st = {};
    bool operator==(const FileState &other) const
    {
        return bytes == other.bytes && st.st_ino == other.st.st_ino &&
               st.st_mode == other.st.st_mode && st.st_uid == other.st.st_uid &&
               st.st_gid == other.st.st_gid && st.st_mtim.tv_sec == other.st.st_mtim.tv_sec;
    }
};

// lstat describes a link itself, while the bytes are read through it. For a missing path the bytes
// are the marker and the stat stays zeroed, so two snapshots of nothing are equal.
FileState stateOf(const QString &path)
{
    FileState state{bytesOf(path), {}};
    ::lstat(QFile::encodeName(path).constData(), &state.st);
    return state;
}

// Returns false if opening, writing or dating the file fails. Rewriting an existing file truncates
// it in place, so its inode, owner and mode stay as they were.
bool writeAt(const QString &path, const QByteArray &bytes, time_t mtime = T)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    // Closing flushes what QFile still buffers. Were the time set first, that late write would
    // move the modification time to now.
    file.close();
    // Access time first, then modification time, both on a whole second.
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

void TestContainerTrust::judge_data()
{
    // Column types must match those named by QFETCH in judge exactly, or Qt Test aborts the run.
    // The mode is therefore a uint here and is cast to mode_t at the call.
    QTest::addColumn<uid_t>("owner");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<bool>("acl");
    // Given as a ready answer; how a group is found to be private is tested separately in
    // privateGroup.
    QTest::addColumn<bool>("privateGroup");
    QTest::addColumn<bool>("inShared");
    QTest::addColumn<bool>("list");
    QTest::addColumn<uid_t>("user");
    QTest::addColumn<TrustFault>("fault");
    QTest::addColumn<bool>("shared");

    using F = TrustFault;
    // The type bits are joined to the permissions because the same bits are judged differently by
    // type: 01777 on a folder passes, 01666 on a file does not, and 0777 on a link is ignored.
    const uint file = S_IFREG;
    const uint dir = S_IFDIR;
    const uint link = S_IFLNK;
    // owner, mode, acl, private group, in a shared folder, list, user: fault, shared
    QTest::newRow("own list") << User << (file | 0644) << false << false << false << true << User
                              << F::None << false;
    // Trust in root runs one way: a user accepts root's list, while root refuses a user's, as the
    // row "list of a user, run by root" shows.
    QTest::newRow("root's list, run by a user")
        << uid_t(0) << (file | 0644) << false << false << false << true << User << F::None << false;
    QTest::newRow("root's list, run by root") << uid_t(0) << (file | 0600) << false << true << false
                                              << true << uid_t(0) << F::None << false;
    QTest::newRow("list of another user") << Other << (file | 0644) << false << false << false
                                          << true << User << F::OwnedByOther << false;
    QTest::newRow("list of a user, run by root") << User << (file | 0600) << false << false << false
                                                 << true << uid_t(0) << F::OwnedByOther << false;
    // The private group is set on purpose: it excuses the group's write bit, not the one for
    // others, so 0666 is still a fault.
    QTest::newRow("list anyone may write") << User << (file | 0666) << false << true << false
                                           << true << User << F::WritableByAll << false;
    // 0602 gives others write without read and gives the group nothing, so the bit for others must
    // be tested by itself.
    QTest::newRow("list only others may write") << User << (file | 0602) << false << true << false
                                                << true << User << F::WritableByAll << false;
    // The same 0664 as in the next row; the private group flag alone turns the fault into none.
    QTest::newRow("list a shared group may write")
        << User << (file | 0664) << false << false << false << true << User << F::WritableByGroup
        << false;
    QTest::newRow("list the user's private group may write")
        << User << (file | 0664) << false << true << false << true << User << F::None << false;
    // With an ACL present the group bits of the mode are its mask, not the rights of the owning
    // group. A private group therefore excuses nothing here, and a w in the mask counts against
    // the file.
    QTest::newRow("list an ACL lets others write")
        << User << (file | 0664) << true << true << false << true << User << F::WritableThroughAcl
        << false;
    // 0644 means a mask without w, so no named user or group in the ACL can write, whatever its
    // entry says.
    QTest::newRow("list with an ACL that lets no one else write")
        << User << (file | 0644) << true << false << false << true << User << F::None << false;
    QTest::newRow("own list in a shared folder")
        << User << (file | 0644) << false << false << true << true << User << F::None << false;
    // Differs from "root's list, run by a user" in the shared folder alone: there, even root's
    // list is refused to a user, who must own it.
    QTest::newRow("root's list in a shared folder, run by a user")
        << uid_t(0) << (file | 0644) << false << false << true << true << User << F::NotOwnInShared
        << false;
    // Both faults could apply; the foreign owner is the one reported.
    QTest::newRow("other's list in a shared folder")
        << Other << (file | 0644) << false << false << true << true << User << F::OwnedByOther
        << false;
    // The sticky bit excuses others' writing on folders, not on a regular file.
    QTest::newRow("sticky list anyone may write")
        << User << (file | 01666) << false << false << false << true << User << F::WritableByAll
        << false;

    QTest::newRow("own folder") << User << (dir | 0755) << false << false << false << false << User
                                << F::None << false;
    QTest::newRow("root's folder, run by a user")
        << uid_t(0) << (dir | 0755) << false << false << false << false << User << F::None << false;
    QTest::newRow("folder of another user") << Other << (dir | 0700) << false << false << false
                                            << false << User << F::OwnedByOther << false;
    QTest::newRow("folder anyone may write") << uid_t(0) << (dir | 0777) << false << false << false
                                             << false << User << F::WritableByAll << false;
    // In a sticky folder others may add names but may not remove or rename what is not theirs. So
    // there is no fault, yet the verdict is marked shared.
    QTest::newRow("sticky folder anyone may write, as /tmp")
        << uid_t(0) << (dir | 01777) << false << false << false << false << User << F::None << true;
    // The sticky bit does not hold back the folder's own owner, who may still rename or delete
    // anything in it. Ownership therefore decides before the sticky bit can excuse the mode.
    QTest::newRow("sticky folder of another user")
        << Other << (dir | 01777) << false << false << false << false << User << F::OwnedByOther
        << false;
    QTest::newRow("folder a shared group may write")
        << User << (dir | 0775) << false << false << false << false << User << F::WritableByGroup
        << false;
    // Sticky works for a group as it does for everyone: 0775 is a fault, 01775 is accepted but
    // marked shared.
    QTest::newRow("sticky folder a shared group may write")
        << User << (dir | 01775) << false << false << false << false << User << F::None << true;
    QTest::newRow("folder the user's private group may write")
        << User << (dir | 0775) << false << true << false << false << User << F::None << false;
    QTest::newRow("folder an ACL lets others write")
        << User << (dir | 0770) << true << true << false << false << User << F::WritableThroughAcl
        << false;
    // The same facts as the row above plus the sticky bit, which turns the ACL fault into a shared
    // folder.
    QTest::newRow("sticky folder an ACL lets others write")
        << User << (dir | 01770) << true << true << false << false << User << F::None << true;
    // The stricter rule of shared folders is for lists: root's folder passes here, where root's
    // list gives NotOwnInShared.
    QTest::newRow("root's folder in a shared folder, run by a user")
        << uid_t(0) << (dir | 0700) << false << false << true << false << User << F::None << false;
    QTest::newRow("other's folder in a shared folder")
        << Other << (dir | 0700) << false << false << true << false << User << F::OwnedByOther
        << false;
    // With 01700 nobody else can write, so the sticky bit alone does not make a folder shared.
    QTest::newRow("sticky private folder")
        << User << (dir | 01700) << false << false << false << false << User << F::None << false;

    // Linux shows 0777 for symbolic links and does not use those bits. Reading them as permissions
    // would refuse every link, so the owner is what counts.
    QTest::newRow("own link: its bits mean nothing")
        << User << (link | 0777) << false << false << true << true << User << F::None << false;
    QTest::newRow("link of another user") << Other << (link | 0777) << false << false << false
                                          << true << User << F::OwnedByOther << false;
    QTest::newRow("root's link in a shared folder, run by a user")
        << uid_t(0) << (link | 0777) << false << false << true << true << User << F::NotOwnInShared
        << false;
}

void TestContainerTrust::judge()
{
    QFETCH(uid_t, owner);
    QFETCH(uint, mode);
    QFETCH(bool, acl);
    QFETCH(bool, privateGroup);
    QFETCH(bool, inShared);
    QFETCH(bool, list);
    QFETCH(uid_t, user);
    QFETCH(TrustFault, fault);
    QFETCH(bool, shared);

    // The 0 is the group id. Take care with the last two arguments: both are bool, so swapping
    // inShared and list would still compile.
    const TrustVerdict verdict =
        JudgeTrust({owner, 0, mode_t(mode), acl, privateGroup}, user, inShared, list);
    // The two are compared separately because a verdict can be free of faults and still shared.
    QCOMPARE(verdict.fault, fault);
    QCOMPARE(verdict.shared, shared);
}

// Root's own group is root's private one; the group made with another account is not, nor
// is the user's group for anyone else.
void TestContainerTrust::privateGroup()
{
    const OtherUser other(QString::fromLatin1(OtherName));
    if (!other.skipReason().isEmpty())
        QSKIP(qPrintable(other.skipReason()));
    // The group comes first and the user second. Both are unsigned ids, so the compiler would not
    // notice a swap, and this 0, 0 case could not show it either.
    QVERIFY(IsPrivateGroup(0, 0));
    QVERIFY(!IsPrivateGroup(other.gid(), 0));
    QVERIFY(!IsPrivateGroup(0, other.uid()));
    // Holds because the second account has a group of its own; the refusal texts likewise expect
    // that group to bear the account's name.
    QVERIFY(IsPrivateGroup(other.gid(), other.uid()));
}

// A layout of real folders, one step a line, the paths under the test's folder:
//   dir P MODE, list P MODE (the list, naming dane/a.txt), owner P (the other user's),
//   group P (the other user's group), link P TARGET, acl P (setfacl rwx for the other user).
// container: the working folder, which holds Brovena.ini. refusal: the message, {R} for the
// test's folder; empty when every command runs.
void TestContainerTrust::command_data()
{
    // Steps run in the order written, so a folder must come before what lies in it, and a file or
    // link before the owner or group step that changes it.
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("refusal");

    // {R} stays in the text for now: the temporary folder does not exist until command runs, which
    // then replaces it.
    const QString kontList = QStringLiteral("{R}/kont/Brovena.ini");
    // Ends with a space because the templates put the path directly after it.
    const QString takeOver = QStringLiteral("Sprawdź, co zawiera, i przejmij go: chown root: ");

    QTest::newRow("own container in a private folder")
        << QStringList{"dir kont 0755", "list kont/Brovena.ini 0644"} << "kont" << QString();
    QTest::newRow("own container in a sticky shared folder")
        << QStringList{"dir shared 1777", "dir shared/kont 0700",
                       "list shared/kont/Brovena.ini 0600"}
        << "shared/kont" << QString();
    QTest::newRow("sticky shared folder as the container, with the list its user's own")
        << QStringList{"dir shared 1777", "list shared/Brovena.ini 0644"} << "shared" << QString();
    QTest::newRow("list anyone may write")
        << QStringList{"dir kont 0755", "list kont/Brovena.ini 0666"} << "kont"
        << QStringLiteral("Plik listy %1 może zmieniać każdy użytkownik (prawa 0666). Odbierz "
                          "innym prawo zapisu: chmod go-w %1")
               .arg(kontList);
    // The group step matters: without it the file keeps root's group, which is root's private one,
    // and the same 0664 is accepted, as the next row shows.
    QTest::newRow("list the other user's group may write")
        << QStringList{"dir kont 0755", "list kont/Brovena.ini 0664", "group kont/Brovena.ini"}
        << "kont"
        << QStringLiteral("Plik listy %1 mogą zmieniać członkowie grupy %2 (prawa 0664). Odbierz "
                          "grupie prawo zapisu: chmod g-w %1")
               .arg(kontList, OtherName);
    QTest::newRow("list the user's private group may write")
        << QStringList{"dir kont 0755", "list kont/Brovena.ini 0664"} << "kont" << QString();
    QTest::newRow("list of the other user")
        << QStringList{"dir kont 0755", "list kont/Brovena.ini 0644", "owner kont/Brovena.ini"}
        << "kont"
        << QStringLiteral("Plik listy %1 należy do użytkownika %2. %3%1")
               .arg(kontList, OtherName, takeOver);
    QTest::newRow("list of the other user in a sticky shared container")
        << QStringList{"dir shared 1777", "list shared/Brovena.ini 0644",
                       "owner shared/Brovena.ini"}
        << "shared"
        << QStringLiteral("Plik listy {R}/shared/Brovena.ini należy do użytkownika %1. "
                          "%2{R}/shared/Brovena.ini")
               .arg(OtherName, takeOver);
    // The owner step changes the link and not its target. The file reached is root's own and 0644,
    // yet the list is refused, because the link's owner decides where it leads.
    QTest::newRow("link of the other user as the list in a sticky shared container")
        << QStringList{"dir shared 1777", "dir own 0755", "list own/lista.ini 0644",
                       "link shared/Brovena.ini ../own/lista.ini", "owner shared/Brovena.ini"}
        << "shared"
        << QStringLiteral("Dowiązanie {R}/shared/Brovena.ini należy do użytkownika %1. Sprawdź, "
                          "dokąd prowadzi, i przejmij je: chown -h root: {R}/shared/Brovena.ini")
               .arg(OtherName);
    // Two hops: kont/Brovena.ini leads to shared/dalej, and that to own/lista.ini. Both ends are
    // private, but anyone may swap the link in the middle, so the folder of each hop has to be
    // judged. Relative targets start from the folder holding the link.
    QTest::newRow("list linked through a link in a folder anyone may write")
        << QStringList{"dir kont 0755",
                       "dir shared 0777",
                       "dir own 0755",
                       "list own/lista.ini 0644",
                       "link shared/dalej ../own/lista.ini",
                       "link kont/Brovena.ini ../shared/dalej"}
        << "kont"
        << QStringLiteral("Folder {R}/shared na drodze do pliku listy może zmieniać każdy "
                          "użytkownik (prawa 0777). Odbierz innym prawo zapisu: chmod go-w "
                          "{R}/shared");
    // The sticky bit clears the folder this time, so the middle link is judged by its owner. The
    // next layout differs in that owner alone and passes.
    QTest::newRow("list linked through a link of the other user in a sticky folder")
        << QStringList{"dir kont 0755",
                       "dir shared 1777",
                       "dir own 0755",
                       "list own/lista.ini 0644",
                       "link shared/dalej ../own/lista.ini",
                       "owner shared/dalej",
                       "link kont/Brovena.ini ../shared/dalej"}
        << "kont"
        << QStringLiteral("Dowiązanie {R}/shared/dalej należy do użytkownika %1. Sprawdź, dokąd "
                          "prowadzi, i przejmij je: chown -h root: {R}/shared/dalej")
               .arg(OtherName);
    QTest::newRow("list linked through a link of the user's own in a sticky folder")
        << QStringList{"dir kont 0755",
                       "dir shared 1777",
                       "dir own 0755",
                       "list own/lista.ini 0644",
                       "link shared/dalej ../own/lista.ini",
                       "link kont/Brovena.ini ../shared/dalej"}
        << "kont" << QString();
    // The target steps into sub and out again through "..", so the walk along the path must go
    // back up to own to reach the list.
    QTest::newRow("list linked by an absolute path, back through ..")
        << QStringList{"dir kont 0755", "dir own 0755", "dir own/sub 0755",
                       "list own/lista.ini 0644", "link kont/Brovena.ini {R}/own/sub/../lista.ini"}
        << "kont" << QString();
    QTest::newRow("container reached through a link of the user's own")
        << QStringList{"dir kont 0755", "list kont/Brovena.ini 0644", "link k kont"} << "k"
        << QString();
    // The folder that holds the link is at fault, not kont, since whoever can replace the link
    // chooses the container.
    QTest::newRow("container reached through a link in a folder anyone may write")
        << QStringList{"dir kont 0755", "list kont/Brovena.ini 0644", "dir shared 0777",
                       "link shared/k ../kont"}
        << "shared/k"
        << QStringLiteral("Folder {R}/shared na drodze do kontenera może zmieniać każdy "
                          "użytkownik (prawa 0777). Odbierz innym prawo zapisu: chmod go-w "
                          "{R}/shared");
    QTest::newRow("container anyone may write")
        << QStringList{"dir kont 0777", "list kont/Brovena.ini 0644"} << "kont"
        << QStringLiteral("Folder kontenera {R}/kont może zmieniać każdy użytkownik (prawa 0777). "
                          "Odbierz innym prawo zapisu: chmod go-w {R}/kont");
    QTest::newRow("container of the other user")
        << QStringList{"dir kont 0755", "list kont/Brovena.ini 0644", "owner kont"} << "kont"
        << QStringLiteral("Folder kontenera {R}/kont należy do użytkownika %1. %2{R}/kont")
               .arg(OtherName, takeOver);
    // The rwx entry raises the ACL mask, which appears as the group bits of the mode. That is why
    // the advice is chmod g-w: it takes w out of the mask and so from the named user too.
    QTest::newRow("container an ACL lets the other user write")
        << QStringList{"dir kont 0755", "list kont/Brovena.ini 0644", "acl kont"} << "kont"
        << QStringLiteral(
               "Folder kontenera {R}/kont mogą zmieniać inni użytkownicy, którym "
               "pozwala na to jego lista ACL. Odbierz im prawo zapisu: chmod g-w {R}/kont");
    // kont itself is 0755, but in a folder that is writable and not sticky anyone can rename it
    // away and put another in its place.
    QTest::newRow("container in a folder anyone may write, not sticky")
        << QStringList{"dir shared 0777", "dir shared/kont 0755",
                       "list shared/kont/Brovena.ini 0644"}
        << "shared/kont"
        << QStringLiteral(
               "Folder {R}/shared na drodze do kontenera może zmieniać każdy "
               "użytkownik (prawa 0777). Odbierz innym prawo zapisu: chmod go-w {R}/shared");
    QTest::newRow("container in a sticky folder of the other user")
        << QStringList{"dir shared 1777", "owner shared", "dir shared/kont 0755",
                       "list shared/kont/Brovena.ini 0644"}
        << "shared/kont"
        << QStringLiteral("Folder {R}/shared na drodze do kontenera należy do użytkownika %1. "
                          "%2{R}/shared")
               .arg(OtherName, takeOver);
    QTest::newRow("list linked to a file of the user's own")
        << QStringList{"dir kont 0755", "dir own 0755", "list own/lista.ini 0644",
                       "link kont/Brovena.ini ../own/lista.ini"}
        << "kont" << QString();
    QTest::newRow("list linked into a folder anyone may write")
        << QStringList{"dir kont 0755", "dir shared 0777", "list shared/lista.ini 0644",
                       "link kont/Brovena.ini ../shared/lista.ini"}
        << "kont"
        << QStringLiteral(
               "Folder {R}/shared na drodze do pliku listy może zmieniać każdy "
               "użytkownik (prawa 0777). Odbierz innym prawo zapisu: chmod go-w {R}/shared");
    // The message names the file the link leads to, since that is the one whose mode must change.
    QTest::newRow("list linked to a file anyone may write")
        << QStringList{"dir kont 0755", "dir own 0755", "list own/lista.ini 0666",
                       "link kont/Brovena.ini ../own/lista.ini"}
        << "kont"
        << QStringLiteral("Plik listy {R}/own/lista.ini może zmieniać każdy użytkownik (prawa "
                          "0666). Odbierz innym prawo zapisu: chmod go-w {R}/own/lista.ini");
    // Steps are split at spaces, so a space within a path is written \040 and restored by command,
    // while the container column has it plainly. The message quotes the path just in the chmod
    // advice, which is meant for a shell.
    QTest::newRow("list with a space in its folder's name")
        << QStringList{"dir moje\\040kont 0755", "list moje\\040kont/Brovena.ini 0646"}
        << "moje kont"
        << QStringLiteral("Plik listy {R}/moje kont/Brovena.ini może zmieniać każdy użytkownik "
                          "(prawa 0646). Odbierz innym prawo zapisu: chmod go-w '{R}/moje "
                          "kont/Brovena.ini'");
}

void TestContainerTrust::command()
{
    QFETCH(QStringList, layout);
    QFETCH(QString, container);
    QFETCH(QString, refusal);

    const OtherUser other(QString::fromLatin1(OtherName));
    if (!other.skipReason().isEmpty())
        QSKIP(qPrintable(other.skipReason()));
    QTemporaryDir dir;
    const QString root = dir.path();
    QVERIFY(QDir(root).mkpath(QStringLiteral("dane")));
    const QString listed = root + QStringLiteral("/dane/a.txt");
    // The file that the list names. Its bytes and time are the reference for every command below.
    QVERIFY(writeAt(listed, "MOJE\n", T + 100));

    // Carries out the layout. A step with an unknown verb matches no branch and is passed over, so
    // a misspelt one shows up only through the result.
    for (const QString &step : layout) {
        const QStringList parts = step.split(u' ');
        const QString path =
            root + u'/' + QString(parts.at(1)).replace(QStringLiteral("\\040"), " ");
        const QByteArray name = QFile::encodeName(path);
        const QString &verb = parts.at(0);
        if (verb == QStringLiteral("dir")) {
            QVERIFY(QDir().mkpath(path));
            // The mode is set explicitly because the one mkpath gives depends on the umask. The
            // text is read as octal, so "1777" includes the sticky bit.
            QCOMPARE(::chmod(name.constData(), mode_t(parts.at(2).toUInt(nullptr, 8))), 0);
        } else if (verb == QStringLiteral("list")) {
            // One line with the absolute path and no copy name, so the copy is expected under the
            // file's own name, a.txt.
            QVERIFY(writeAt(path, listed.toUtf8() + '\n'));
            QCOMPARE(::chmod(name.constData(), mode_t(parts.at(2).toUInt(nullptr, 8))), 0);
        } else if (verb == QStringLiteral("owner")) {
            // lchown acts on a link rather than its target, and -1 leaves the group unchanged.
            QCOMPARE(::lchown(name.constData(), other.uid(), gid_t(-1)), 0);
        } else if (verb == QStringLiteral("group")) {
            QCOMPARE(::lchown(name.constData(), uid_t(-1), other.gid()), 0);
        } else if (verb == QStringLiteral("link")) {
            // Relative targets go in as written; only an absolute one contains {R}.
            const QString target = QString(parts.at(2)).replace(QStringLiteral("{R}"), root);
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), name.constData()), 0);
        } else if (verb == QStringLiteral("acl")) {
            const QString setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
            if (setfacl.isEmpty())
                QSKIP("setfacl is not installed (acl)");
            // The arguments are passed as a list without a shell, so a space in the path needs no
            // quoting.
            QCOMPARE(QProcess::execute(setfacl, {"-m", "u:" + other.name() + ":rwx", path}), 0);
        }
    }
    // Not resolved when the container is a link: the expected events carry the path through k, not
    // through kont.
    const QString workDir = root + u'/' + container;
    const QString listPath = workDir + QStringLiteral("/Brovena.ini");
    const QString copy = workDir + QStringLiteral("/a.txt");
    const FileState before = stateOf(listed);
    refusal.replace(QStringLiteral("{R}"), root);

    // Each command alike: refused before anything is read or written.
    for (const QList<Direction> &command :
         {QList<Direction>{Direction::FromContainer}, QList<Direction>{Direction::ToContainer},
          QList<Direction>{Direction::ToContainer, Direction::FromContainer}}) {
        // The order of the commands counts: the restore runs first, while there is no copy yet,
        // and the next one creates it.
        const QStringList events = record(listPath, workDir, command);
        if (!refusal.isEmpty()) {
            // The whole list is compared, so the refusal must be the sole event, with no pass
            // started before it.
            QCOMPARE(events, QStringList{QStringLiteral("failed ") + refusal});
            QVERIFY(!QFileInfo::exists(copy));
            QVERIFY(stateOf(listed) == before);
        } else if (command.constFirst() == Direction::FromContainer) {
            QCOMPARE(events, (QStringList{passEvent(Direction::FromContainer),
                                          QStringLiteral("1 MissingSource ") + copy}));
        } else {
            // Only the first two events are checked, because the synchronisation adds those of its
            // second pass. value gives an empty string for a missing event, so a short list fails
            // the comparison instead of asserting.
            QCOMPARE(events.value(0), passEvent(Direction::ToContainer));
            QCOMPARE(events.value(1), QStringLiteral("1 Copied ") + copy);
            QCOMPARE(bytesOf(copy), QByteArray("MOJE\n"));
        }
    }
}

// The other user plants a newer copy in a shared container; root's list names the file it
// would replace. owner: the copy's owner, "other" or "root".
void TestContainerTrust::plantedCopy_data()
{
    // results leaves out the pass starts and writes {K} for the container and {R} for the test's
    // folder.
    QTest::addColumn<QString>("copyName");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QList<Direction>>("command");
    QTest::addColumn<QStringList>("results");

    const QList<Direction> restore{Direction::FromContainer};
    const QList<Direction> both{Direction::ToContainer, Direction::FromContainer};
    // The copy is 1000 seconds newer than the listed file, so by time alone it would be restored.
    // Its owner is what stops it.
    QTest::newRow("restore of a copy the other user planted")
        << "bashrc"
        << "other" << restore << QStringList{"1 NotCopied {K}/bashrc"};
    // The first pass finds the listed file older than the copy and leaves the copy in place; the
    // second then refuses to bring that copy back.
    QTest::newRow("synchronisation over a copy the other user planted")
        << "bashrc"
        << "other" << both << QStringList{"1 OlderFile {R}/p/.bashrc", "1 NotCopied {K}/bashrc"};
    QTest::newRow("restore of a copy planted in a folder the other user made")
        << "sub/bashrc"
        << "other" << restore << QStringList{"1 NotCopied {K}/sub/bashrc"};
    // The counterpart of the first row: same time, same mode 0666, another owner. It shows that
    // the refusal comes from the owner.
    QTest::newRow("restore of root's own copy")
        << "bashrc"
        << "root" << restore << QStringList{"1 Copied {R}/p/.bashrc"};
}

void TestContainerTrust::plantedCopy()
{
    QFETCH(QString, copyName);
    QFETCH(QString, owner);
    QFETCH(QList<Direction>, command);
    QFETCH(QStringList, results);

    const OtherUser other(QString::fromLatin1(OtherName));
    if (!other.skipReason().isEmpty())
        QSKIP(qPrintable(other.skipReason()));
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString kont = root + QStringLiteral("/kont");
    QVERIFY(QDir(root).mkpath(QStringLiteral("p")));
    QVERIFY(QDir(root).mkpath(QStringLiteral("kont")));
    // Sticky and owned by root, so the container itself is accepted and the command gets as far as
    // judging the copy.
    QCOMPARE(::chmod(QFile::encodeName(kont).constData(), 01777), 0);
    const QString listed = root + QStringLiteral("/p/.bashrc");
    QVERIFY(writeAt(listed, "MOJE USTAWIENIA\n", T));
    // The backslash parts the listed file from the name of its copy in the container, as in
    // "/tmp/x/p/.bashrc\bashrc".
    QVERIFY(writeAt(kont + QStringLiteral("/Brovena.ini"),
                    (listed + u'\\' + copyName + u'\n').toUtf8()));

    // Planted as the other user would: in a folder of its own where the name has one.
    const uid_t plantedBy = owner == QStringLiteral("other") ? other.uid() : 0;
    if (copyName.contains(u'/')) {
        QVERIFY(QDir(kont).mkpath(QStringLiteral("sub")));
        QCOMPARE(::chown(QFile::encodeName(kont + QStringLiteral("/sub")).constData(), plantedBy,
                         gid_t(-1)),
                 0);
    }
    const QString copy = kont + u'/' + copyName;
    // Dated T + 1000 against T for the listed file, which makes the copy the newer one.
    QVERIFY(writeAt(copy, "PODRZUCONE\n", T + 1000));
    QCOMPARE(::chmod(QFile::encodeName(copy).constData(), 0666), 0);
    QCOMPARE(::chown(QFile::encodeName(copy).constData(), plantedBy, gid_t(-1)), 0);
    const FileState before = stateOf(listed);
    const FileState copyBefore = stateOf(copy);

    const QStringList events = record(kont + QStringLiteral("/Brovena.ini"), kont, command);
    QStringList seen;
    for (const QString &event : events) {
        // The container must be replaced first, because its path begins with root. The other way
        // round, /tmp/x/kont/bashrc would become {R}/kont/bashrc and never match {K}.
        if (!event.startsWith(QStringLiteral("pass ")))
            seen << QString(event).replace(kont, QStringLiteral("{K}")).replace(root, "{R}");
    }
    QCOMPARE(seen, results);
    // Neither side may change: a refusal must not overwrite the listed file, nor remove, replace
    // or re-own the copy.
    if (plantedBy != 0) {
        QVERIFY(stateOf(listed) == before);
        QVERIFY(stateOf(copy) == copyBefore);
    } else {
        QCOMPARE(bytesOf(listed), QByteArray("PODRZUCONE\n"));
    }
}

// A stick is judged by what its mount shows. options: exfat-fuse's; "{other}" the other
// user's id. refusal: the message, {S} the mount point, {D} its device; empty when it works.
void TestContainerTrust::stick_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("refusal");

    // Begins with a space because it is appended to a finished sentence.
    const QString remount =
        QStringLiteral(" Odmontuj go i zamontuj tylko dla siebie: udisksctl mount -b {D} "
                       "albo mount -o uid=0,umask=022 {D} {S}");
    // Without options the mount shows 0777 for everything, and chmod cannot be the advice, so the
    // message proposes mounting again with other options.
    QTest::newRow("as FUSE mounts it by default: every file 0777")
        << QString()
        << QStringLiteral("Folder kontenera {S} leży na dysku {D} zamontowanym tak, że każdy "
                          "użytkownik może w nim zapisywać (prawa 0777).") +
               remount;
    QTest::newRow("for anyone to write, for the user")
        << QStringLiteral("uid=0,umask=0")
        << QStringLiteral("Folder kontenera {S} leży na "
                          "dysku {D} zamontowanym tak, że "
                          "każdy użytkownik może w nim "
                          "zapisywać (prawa 0777).") +
               remount;
    // No uid is given, yet this is accepted: the files then show the user who mounted the disk as
    // their owner.
    QTest::newRow("for the user, umask=022") << QStringLiteral("umask=022") << QString();
    QTest::newRow("for the user, as desktops mount it")
        << QStringLiteral("uid=0,gid=0,umask=077") << QString();
    // umask=022 keeps others from writing, so the owner alone is the reason, and the message names
    // the user instead of the mode.
    QTest::newRow("for the other user")
        << QStringLiteral("uid={other},umask=022")
        << QStringLiteral("Folder kontenera {S} leży na dysku {D} zamontowanym dla użytkownika "
                          "%1.")
                   .arg(OtherName) +
               remount;
}

void TestContainerTrust::stick()
{
    QFETCH(QString, options);
    QFETCH(QString, refusal);

    const OtherUser other(QString::fromLatin1(OtherName));
    if (!other.skipReason().isEmpty())
        QSKIP(qPrintable(other.skipReason()));
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString stick = root + QStringLiteral("/stick");
    options.replace(QStringLiteral("{other}"), QString::number(other.uid()));
    // Declared after dir, so it is destroyed first, before the folder holding the image and the
    // mount point is removed. The {other} option has to be filled in above, as the options are
    // passed on here.
    const ExfatDisk disk(root + QStringLiteral("/exfat.img"), stick, options);
    if (!disk.skipReason().isEmpty())
        QSKIP(qPrintable(disk.skipReason()));
    QVERIFY(QDir(root).mkpath(QStringLiteral("dane")));
    const QString listed = root + QStringLiteral("/dane/a.txt");
    QVERIFY(writeAt(listed, "MOJE\n", T + 100));
    const QString listPath = stick + QStringLiteral("/Brovena.ini");
    // No chmod or chown follows: owner and mode on the stick come from the mount options, which
    // are what is being tested.
    QVERIFY(writeAt(listPath, listed.toUtf8() + '\n'));
    // The device is known only now that the disk exists, so the table could not contain it.
    refusal.replace(QStringLiteral("{S}"), stick).replace(QStringLiteral("{D}"), disk.device());

    const QStringList events = record(listPath, stick, {Direction::ToContainer});
    if (!refusal.isEmpty()) {
        QCOMPARE(events, QStringList{QStringLiteral("failed ") + refusal});
        QVERIFY(!QFileInfo::exists(stick + QStringLiteral("/a.txt")));
        return;
    }
    QCOMPARE(events, (QStringList{passEvent(Direction::ToContainer),
                                  QStringLiteral("1 Copied ") + stick + QStringLiteral("/a.txt")}));
    QCOMPARE(bytesOf(stick + QStringLiteral("/a.txt")), QByteArray("MOJE\n"));
    // And back: the copy on the stick shows the user as its owner.
    QVERIFY(writeAt(stick + QStringLiteral("/a.txt"), "ZE STICKA\n", T + 200));
    // The copy now dates from T + 200 and the listed file from T + 100, so the restore has a newer
    // copy to bring back.
    QCOMPARE(
        record(listPath, stick, {Direction::FromContainer}),
        (QStringList{passEvent(Direction::FromContainer), QStringLiteral("1 Copied ") + listed}));
    QCOMPARE(bytesOf(listed), QByteArray("ZE STICKA\n"));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestContainerTrust)
#include "tst_containertrust.moc"
