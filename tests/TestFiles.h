#pragma once

// Files and trees laid on a real disk for the copy and pass tests, and the ways to look at them
// afterwards.

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QTest>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// What a file looks like from outside: a failed copy must leave all of it unchanged.
struct FileState {
    QByteArray bytes;
    mode_t mode = 0;
    timespec mtime{};
    ino_t inode = 0;
};

inline bool operator==(const FileState &a, const FileState &b)
{
    return a.bytes == b.bytes && a.mode == b.mode && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec && a.inode == b.inode;
}

inline FileState stateOf(const QString &path)
{
    FileState state;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return state;
    state.mode = st.st_mode;
    state.mtime = st.st_mtim;
    state.inode = st.st_ino;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        state.bytes = file.readAll();
    return state;
}

// Every name in a folder, hidden ones included: a temporary file left behind shows here. In the
// order of their bytes, so that names differing only in case stay apart, or as QDir sorts them
// (by name, case ignored).
enum class NameOrder { ByBytes, IgnoringCase };
inline QStringList listing(const QString &folder, NameOrder order = NameOrder::ByBytes)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    if (order == NameOrder::ByBytes)
        names.sort();
    return names;
}

inline QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char &c : bytes)
        c = static_cast<char>(generator.bounded(256));
    return bytes;
}

// A time with nanoseconds, so that a copy which keeps only seconds or microseconds shows.
constexpr timespec sourceMtime{1304665689, 123456789};
constexpr timespec sourceAtime{1304000000, 987654321};

// Writes bytes to path with these permission bits and times; false at the first step that
// fails, so that it serves another user's process too, where a failed check cannot end the test.
inline bool writeFileWith(const QString &path, const QByteArray &bytes, mode_t mode, timespec atime,
                          timespec mtime)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const timespec times[2] = {atime, mtime};
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() &&
                    ::futimens(fd, times) == 0 && ::fchmod(fd, mode) == 0;
    return ::close(fd) == 0 && ok;
}

inline void writeFile(const QString &path, const QByteArray &bytes, mode_t mode = 0644,
                      timespec mtime = sourceMtime)
{
    QVERIFY2(writeFileWith(path, bytes, mode, sourceAtime, mtime), qPrintable(path));
}

// What is at path: what a link leads to, or the link itself.
enum class Links { Followed, Itself };
inline struct stat statOf(const QString &path, Links links = Links::Followed)
{
    struct stat st = {};
    const QByteArray name = QFile::encodeName(path);
    if (links == Links::Followed)
        ::stat(name.constData(), &st);
    else
        ::lstat(name.constData(), &st);
    return st;
}

// Compares two files a piece at a time, so that large sparse files need no memory.
inline bool sameContent(const QString &a, const QString &b)
{
    QFile first(a), second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) ||
        first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        if (first.read(1024 * 1024) != second.read(1024 * 1024))
            return false;
    }
    return true;
}

const QDateTime BaseTime = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0), Qt::UTC);

// Sets the times of what is at path (a link itself, not what it leads to). Both of them: the
// exFAT FUSE driver ignores a modification time that comes without the access time.
inline void stamp(const QString &path, const QDateTime &time)
{
    const timespec times[2] = {{time.toSecsSinceEpoch(), 0}, {time.toSecsSinceEpoch(), 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW),
             0);
}

// A file "path=content@age" (age in seconds before the base time), a folder "path/", a
// link "path->target" or a second name of a file, "path=>target" (the target relative to the
// folder, as for a link), all relative to the tree. A link bears the base time, so that one
// leading nowhere counts with that time, not with the moment it was laid.
inline void lay(const QString &root, const QString &item)
{
    if (item.contains(QStringLiteral("->"))) {
        const QString path = root + u'/' + item.section(QStringLiteral("->"), 0, 0);
        const QString target = item.section(QStringLiteral("->"), 1);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QCOMPARE(
            ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
            0);
        stamp(path, BaseTime);
        return;
    }
    if (item.contains(QStringLiteral("=>"))) {
        const QString path = root + u'/' + item.section(QStringLiteral("=>"), 0, 0);
        const QString target =
            QFileInfo(path).path() + u'/' + item.section(QStringLiteral("=>"), 1);
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
                 0);
        return;
    }
    if (item.endsWith(u'/')) {
        QVERIFY(QDir().mkpath(root + u'/' + item));
        return;
    }
    const QString path = root + u'/' + item.section(u'=', 0, 0);
    const QString rest = item.section(u'=', 1);
    const qint64 age = rest.section(u'@', 1).toLongLong();
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(rest.section(u'@', 0, 0).toUtf8());
    file.close();
    // Once closed, so that nothing written later stamps it with the current time.
    stamp(path, BaseTime.addSecs(-age));
}

// Everything in the tree, hidden files included, as text that shows any difference.
inline QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString what;
        if (info.isSymLink()) {
            what = QStringLiteral("link to ") + info.symLinkTarget().remove(root);
        } else if (info.isDir()) {
            what = QStringLiteral("folder");
        } else {
            QFile file(path);
            const QByteArray content =
                file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
            what = QStringLiteral("%1 at %2, mode %3")
                       .arg(QString::fromUtf8(content))
                       .arg(info.lastModified().toSecsSinceEpoch())
                       .arg(int(info.permissions()));
        }
        entries.insert(path.mid(root.size()), what);
    }
    return entries;
}

// Files named "path=content" must hold that content; "path=<none>" must not exist.
inline void compareContents(const QString &root, const QStringList &contents)
{
    for (const QString &expected : contents) {
        const QString path = root + u'/' + expected.section(u'=', 0, 0);
        const QString content = expected.section(u'=', 1);
        QFile file(path);
        if (content == QStringLiteral("<none>")) {
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
            continue;
        }
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        QCOMPARE(QString::fromUtf8(file.readAll()), content);
    }
}

inline QStringList hiddenFiles(const QString &root)
{
    QStringList hidden;
    for (const QString &path : snapshot(root).keys()) {
        if (path.section(u'/', -1).startsWith(u'.'))
            hidden << path;
    }
    return hidden;
}
