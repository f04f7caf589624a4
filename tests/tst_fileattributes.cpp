#include "ExfatDisk.h"
#include "StagedFileTests.h"
#include "fakes/FailingModeChange.h"
#include "oracle/FileCopier.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <cstring>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// What a copy keeps of its source besides the bytes: owner, permission bits, times and
// extended attributes, by direction and on sticks that keep less.
class TestFileAttributes : public QObject, private CopyFolders
{
    Q_OBJECT

private slots:
    void init() { makeFolders(); }
    void replacementKeepsOwner_data();
    void replacementKeepsOwner();
    void permissionBits_data();
    void permissionBits();
    void modeChangeRefused_data();
    void modeChangeRefused();
    void readOnlyCopy_data();
    void readOnlyCopy();
    void attributesByDirection_data();
    void attributesByDirection();
    void attributesFromAStick_data();
    void attributesFromAStick();
    void copyOnAStickStaysInSync();
};

void TestFileAttributes::replacementKeepsOwner_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<int>("expectedMode");
    QTest::addColumn<bool>("keepsOwner");

    // Backing up, the copy takes the source's bits and is the running user's, whoever owned
    // the copy it replaces (another user may have planted it in a shared container);
    // restoring, it keeps the bits and owner of the file it replaces.
    QTest::newRow("backup") << Direction::ToContainer << 02755 << false;
    QTest::newRow("restore") << Direction::FromContainer << 0644 << true;
}

void TestFileAttributes::replacementKeepsOwner()
{
    QFETCH(Direction, direction);
    QFETCH(int, expectedMode);
    QFETCH(bool, keepsOwner);
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    // Restoring as root must not hand a user's file over to root; the special bits survive
    // the change of owner.
    constexpr uid_t user = 65534;
    constexpr gid_t group = 65534;
    const QString to = path("dst/a.txt");
    writeFile(to, "old", 0644);
    QCOMPARE(::chown(QFile::encodeName(to).constData(), user, group), 0);
    writeFile(path("src/a.txt"), "new", 02755);

    FileCopier copier;
    QVERIFY(copier.copy(path("src/a.txt"), to, direction));

    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(to).constData(), &st), 0);
    QCOMPARE(st.st_uid, keepsOwner ? user : ::geteuid());
    QCOMPARE(st.st_gid, keepsOwner ? group : ::getegid());
    QCOMPARE(st.st_mode & 07777, mode_t(expectedMode));
    QCOMPARE(stateOf(to).bytes, QByteArray("new"));
}

void TestFileAttributes::permissionBits_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("targetMode"); // -1: no file there yet
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("expectedMode");

    const auto backup = Direction::ToContainer;
    const auto restore = Direction::FromContainer;
    // A restore keeps the bits of the file it replaces: the person may have made it private
    // since, and the container's bits may be the mount's (FAT), not the file's.
    QTest::newRow("restore over 0600 from a 0644 copy") << restore << 0644 << 0600 << 022 << 0600;
    QTest::newRow("restore over 0755 from a 0644 copy") << restore << 0644 << 0755 << 022 << 0755;
    QTest::newRow("restore over 0640 from a 0777 copy") << restore << 0777 << 0640 << 0 << 0640;
    QTest::newRow("restore over 04755 from a 0644 copy")
        << restore << 0644 << 04755 << 022 << 04755;
    // A new file takes the copy's bits as any new file does, under the umask.
    QTest::newRow("restore, new from a 0644 copy, umask 022")
        << restore << 0644 << -1 << 022 << 0644;
    QTest::newRow("restore, new from a 0777 copy, umask 027")
        << restore << 0777 << -1 << 027 << 0750;
    QTest::newRow("restore, new from a 0666 copy, umask 077")
        << restore << 0666 << -1 << 077 << 0600;
    QTest::newRow("restore, new from a 0600 copy, umask 0") << restore << 0600 << -1 << 0 << 0600;
    // A backup takes the source's bits, whatever the umask.
    QTest::newRow("backup of a 0750 source") << backup << 0750 << -1 << 022 << 0750;
    QTest::newRow("backup of a 0644 source, umask 077") << backup << 0644 << -1 << 077 << 0644;
    QTest::newRow("backup of a 0750 source over a 0644 copy")
        << backup << 0750 << 0644 << 022 << 0750;
    QTest::newRow("backup of a 0600 source over a 0666 copy")
        << backup << 0600 << 0666 << 0 << 0600;
}

void TestFileAttributes::permissionBits()
{
    QFETCH(Direction, direction);
    QFETCH(int, sourceMode);
    QFETCH(int, targetMode);
    QFETCH(int, umask);
    QFETCH(int, expectedMode);

    const QString from = path("src/a.txt");
    const QString to = path("dst/a.txt");
    writeFile(from, "new content", mode_t(sourceMode));
    if (targetMode >= 0)
        writeFile(to, "old content", mode_t(targetMode), timespec{1000000000, 5});

    const mode_t previous = ::umask(mode_t(umask));
    const auto restoreMask = qScopeGuard([&] { ::umask(previous); });
    FileCopier copier;
    QVERIFY(copier.copy(from, to, direction));

    const FileState state = stateOf(to);
    QCOMPARE(state.bytes, QByteArray("new content"));
    QCOMPARE(state.mode & 07777, mode_t(expectedMode));
    QCOMPARE(statOf(from).st_mode & 07777, mode_t(sourceMode));
    QCOMPARE(listing(path("dst")), QStringList{"a.txt"});
}

void TestFileAttributes::modeChangeRefused_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("copied");

    // What file systems without permission bits answer (FAT; FUSE drivers say ENOSYS).
    QTest::newRow("not implemented") << ENOSYS << true;
    QTest::newRow("not permitted") << EPERM << true;
    QTest::newRow("not supported") << ENOTSUP << true;
    // A real failure.
    QTest::newRow("input/output error") << EIO << false;
    QTest::newRow("read-only file system") << EROFS << false;
}

void TestFileAttributes::modeChangeRefused()
{
    QFETCH(int, error);
    QFETCH(bool, copied);

    writeFile(path("src/a.txt"), "new content");
    writeFile(path("dst/a.txt"), "old content", 0644, timespec{1000000000, 5});
    const FileState before = stateOf(path("dst/a.txt"));
    const auto operations = std::make_shared<FailingModeChange>(error);

    for (const Direction direction : {Direction::ToContainer, Direction::FromContainer}) {
        FileCopier copier(operations);
        QCOMPARE(copier.copy(path("src/a.txt"), path("dst/a.txt"), direction), copied);
        if (copied) {
            QCOMPARE(stateOf(path("dst/a.txt")).bytes, QByteArray("new content"));
            QCOMPARE(stateOf(path("dst/a.txt")).mtime.tv_nsec, sourceMtime.tv_nsec);
        } else {
            QVERIFY(stateOf(path("dst/a.txt")) == before);
        }
        QCOMPARE(listing(path("dst")), QStringList{"a.txt"});
    }
}

void TestFileAttributes::readOnlyCopy_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("copyMode");
    QTest::addColumn<bool>("replaced");

    const auto backup = Direction::ToContainer;
    const auto restore = Direction::FromContainer;
    // A read-only source makes a read-only backup, which later backups must still replace.
    QTest::newRow("backup, both read-only") << backup << 0444 << 0444 << true;
    QTest::newRow("backup, both owner-read only") << backup << 0400 << 0440 << true;
    QTest::newRow("backup, read-only source over a writable copy")
        << backup << 0444 << 0644 << true;
    // A copy made read-only by hand while its source is writable stays protected.
    QTest::newRow("backup, writable source over a read-only copy")
        << backup << 0644 << 0444 << false;
    QTest::newRow("backup, owner-writable source over a copy writable by others only")
        << backup << 0600 << 0466 << false;
    // Restoring, a read-only original is never replaced.
    QTest::newRow("restore, both read-only") << restore << 0444 << 0444 << false;
    QTest::newRow("restore, writable copy over a read-only file")
        << restore << 0644 << 0444 << false;
}

void TestFileAttributes::readOnlyCopy()
{
    QFETCH(Direction, direction);
    QFETCH(int, sourceMode);
    QFETCH(int, copyMode);
    QFETCH(bool, replaced);

    const QString from = path("src/a.txt");
    const QString to = path("dst/a.txt");
    writeFile(to, "old content", mode_t(copyMode), timespec{1000000000, 5});
    const FileState before = stateOf(to);

    // Twice, with the source changed between: every backup brings the latest content.
    for (const QByteArray &content : {QByteArray("first"), QByteArray("second")}) {
        ::chmod(QFile::encodeName(from).constData(), 0644); // writable for the test itself
        writeFile(from, content, mode_t(sourceMode));
        FileCopier copier;
        QCOMPARE(copier.copy(from, to, direction), replaced);
        if (replaced) {
            QCOMPARE(stateOf(to).bytes, content);
            QCOMPARE(stateOf(to).mode & 07777, mode_t(sourceMode));
        } else {
            QVERIFY(stateOf(to) == before);
        }
        QCOMPARE(listing(path("dst")), QStringList{"a.txt"});
    }
}

namespace
{

// An access ACL as the kernel keeps it, from "tag:id:perm" entries (tags u, U, g, G, m, o
// for the owner, a named user, the owning group, a named group, the mask and others).
QByteArray aclOf(const QStringList &entries)
{
    QByteArray acl;
    const auto put32 = [&](quint32 v) { acl.append(reinterpret_cast<const char *>(&v), 4); };
    const auto put16 = [&](quint16 v) { acl.append(reinterpret_cast<const char *>(&v), 2); };
    put32(2);
    for (const QString &entry : entries) {
        const QStringList parts = entry.split(u':');
        const QString tag = parts[0];
        put16(tag == "u"   ? 0x01
              : tag == "U" ? 0x02
              : tag == "g" ? 0x04
              : tag == "G" ? 0x08
              : tag == "m" ? 0x10
                           : 0x20);
        put16(quint16(parts[2].toUInt(nullptr, 8)));
        put32(parts[1].isEmpty() ? quint32(-1) : parts[1].toUInt());
    }
    return acl;
}

// The named entries of a file's access ACL as "U:id:perm", "none" without one.
QString namedAclEntries(const QString &path)
{
    char value[1024];
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), "system.posix_acl_access",
                                    value, sizeof value);
    if (size < 0)
        return QStringLiteral("none");
    QStringList named;
    for (ssize_t at = 4; at + 8 <= size; at += 8) {
        quint16 tag, perm;
        quint32 id;
        std::memcpy(&tag, value + at, 2);
        std::memcpy(&perm, value + at + 2, 2);
        std::memcpy(&id, value + at + 4, 4);
        if (tag == 0x02 || tag == 0x08)
            named << QStringLiteral("%1:%2:%3").arg(tag == 0x02 ? "U" : "G").arg(id).arg(perm);
    }
    return named.join(u',');
}

QString userAttributes(const QString &path)
{
    char names[4096];
    const QByteArray name = QFile::encodeName(path);
    const ssize_t size = ::listxattr(name.constData(), names, sizeof names);
    QStringList found;
    for (ssize_t at = 0; at < size;) {
        const QByteArray attribute(names + at);
        at += attribute.size() + 1;
        if (!attribute.startsWith("user."))
            continue;
        char value[1024];
        const ssize_t length = ::getxattr(name.constData(), attribute, value, sizeof value);
        found << QString::fromUtf8(attribute) + u'=' +
                     QString::fromUtf8(value, qMax<ssize_t>(length, 0));
    }
    found.sort();
    return found.join(u',');
}

bool setAttribute(const QString &path, const char *name, const QByteArray &value)
{
    return ::setxattr(QFile::encodeName(path).constData(), name, value.constData(),
                      size_t(value.size()), 0) == 0;
}

} // namespace

void TestFileAttributes::attributesByDirection_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QString>("target");     // "none", "other" content or "same" content
    QTest::addColumn<bool>("folderDefault"); // the target's folder has a default ACL
    QTest::addColumn<QString>("expectedAcl");
    QTest::addColumn<QString>("expectedUser");

    const auto backup = Direction::ToContainer;
    const auto restore = Direction::FromContainer;
    // The source denies nobody (65534) and is tagged; the old target lets user 1001 read and
    // carries a tag of its own; the folder's default ACL lets user 1002 read.
    const QString source = "U:65534:0";
    const QString target = "U:1001:4";
    const QString sourceTag = "user.tag=source";
    // Backing up, the copy takes all of the source's.
    for (const char *kind : {"none", "other", "same"}) {
        QTest::addRow("backup, target %s", kind) << backup << kind << false << source << sourceTag;
        QTest::addRow("backup into a folder with a default ACL, target %s", kind)
            << backup << kind << true << source << sourceTag;
    }
    // Restoring, a file keeps who may read it and takes the copy's tags.
    QTest::newRow("restore over another content")
        << restore << "other" << false << target << sourceTag;
    QTest::newRow("restore over the same content")
        << restore << "same" << false << target << sourceTag;
    QTest::newRow("restore of a new file") << restore << "none" << false << "none" << sourceTag;
    QTest::newRow("restore of a new file into a folder with a default ACL")
        << restore << "none" << true << "U:1002:4" << sourceTag;
}

void TestFileAttributes::attributesByDirection()
{
    QFETCH(Direction, direction);
    QFETCH(QString, target);
    QFETCH(bool, folderDefault);
    QFETCH(QString, expectedAcl);
    QFETCH(QString, expectedUser);

    const QString from = path("src/a.txt");
    const QString to = path("dst/a.txt");
    writeFile(from, "content");
    if (!setAttribute(from, "user.tag", "source"))
        QSKIP("no user. attributes on this file system");
    if (!setAttribute(from, "system.posix_acl_access",
                      aclOf({"u::6", "U:65534:0", "g::4", "m::4", "o::4"})))
        QSKIP("no ACLs on this file system");
    if (folderDefault)
        QVERIFY(setAttribute(path("dst"), "system.posix_acl_default",
                             aclOf({"u::7", "U:1002:4", "g::5", "m::5", "o::5"})));
    if (target != "none") {
        writeFile(to, target == "same" ? "content" : "old", 0644, timespec{1000000000, 5});
        QVERIFY(setAttribute(to, "user.old", "target"));
        QVERIFY(setAttribute(to, "system.posix_acl_access",
                             aclOf({"u::6", "U:1001:4", "g::4", "m::4", "o::4"})));
    }
    const ino_t inode = statOf(to).st_ino;

    FileCopier copier;
    QVERIFY(copier.copy(from, to, direction));

    QCOMPARE(namedAclEntries(to), expectedAcl);
    QCOMPARE(userAttributes(to), expectedUser);
    QCOMPARE(stateOf(to).bytes, QByteArray("content"));
    if (target == "same")
        QCOMPARE(statOf(to).st_ino, inode);
    if (direction == Direction::ToContainer)
        QCOMPARE(statOf(to).st_mode & 07777, mode_t(0644));
    QCOMPARE(userAttributes(from), QStringLiteral("user.tag=source"));
    QCOMPARE(listing(path("dst")), QStringList{"a.txt"});
}

void TestFileAttributes::attributesFromAStick_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<bool>("sameContent");

    for (const auto direction : {Direction::FromContainer, Direction::ToContainer})
        for (const bool same : {true, false})
            QTest::addRow("%s, %s content",
                          direction == Direction::FromContainer ? "restore" : "backup",
                          same ? "same" : "other")
                << direction << same;
}

// A stick's file system keeps no attributes: a file copied from it onto one that has them
// leaves them as they are, tags and ACL alike.
void TestFileAttributes::attributesFromAStick()
{
    QFETCH(Direction, direction);
    QFETCH(bool, sameContent);

    const QString stick = path("stick");
    // Mounted for the one who copies: a file there that another user owns is never restored.
    const ExfatDisk disk(path("exfat.img"), stick,
                         QStringLiteral("uid=%1,umask=077").arg(::geteuid()));
    if (!disk.skipReason().isEmpty())
        QSKIP(qPrintable(disk.skipReason()));
    const QString from = stick + QStringLiteral("/a.txt");
    const QString to = path("dst/a.txt");
    writeFile(from, "content");
    writeFile(to, sameContent ? "content" : "old", 0644, timespec{1000000000, 5});
    if (!setAttribute(to, "user.tag", "own"))
        QSKIP("no user. attributes on this file system");
    QVERIFY(setAttribute(to, "system.posix_acl_access",
                         aclOf({"u::6", "U:65534:0", "g::4", "m::4", "o::4"})));

    FileCopier copier;
    QVERIFY(copier.copy(from, to, direction));

    QCOMPARE(stateOf(to).bytes, QByteArray("content"));
    QCOMPARE(userAttributes(to), QStringLiteral("user.tag=own"));
    QCOMPARE(namedAclEntries(to), QStringLiteral("U:65534:0"));
    QCOMPARE(listing(path("dst")), QStringList{"a.txt"});
}

// A stick takes a chmod without keeping it and rounds the times it keeps: a copy there that
// holds its source's bytes already needs nothing at the next backup, and is not written again.
void TestFileAttributes::copyOnAStickStaysInSync()
{
    const QString stick = path("stick");
    const ExfatDisk disk(path("exfat.img"), stick);
    if (!disk.skipReason().isEmpty())
        QSKIP(qPrintable(disk.skipReason()));
    const QString from = path("src/a.txt");
    const QString to = stick + QStringLiteral("/a.txt");
    writeFile(from, "content", 0640);

    FileCopier copier;
    QVERIFY(copier.copy(from, to, Direction::ToContainer));
    QCOMPARE(stateOf(to).bytes, QByteArray("content"));
    const struct stat kept = statOf(to);

    StagedFile again;
    QCOMPARE(again.stage(from, to, Direction::ToContainer), StagedFile::Result::InPlace);
    QVERIFY(again.keptWhole());
    const struct stat after = statOf(to);
    QCOMPARE(after.st_ino, kept.st_ino);
    QCOMPARE(after.st_mtim.tv_sec, kept.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, kept.st_mtim.tv_nsec);
}

QTEST_GUILESS_MAIN(TestFileAttributes)
#include "tst_fileattributes.moc"
