#pragma once

// What the tests of the copy of one file share: its two folders, the calls its copiers make and
// the changes a test makes to them.

#include "TestFiles.h"
#include "transfer/FileOperations.h"

#include <QTemporaryDir>

#include <csignal>
#include <memory>

#include <sys/inotify.h>

inline bool isSymLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The calls that one test's copiers make: the system's own, where the test changes none.
class Seams
{
public:
    FileOperations *operator->() { return &m_operations; }
    operator const FileOperations &() const { return m_operations; }

private:
    FileOperations m_operations = FileOperations::System();
};

inline int modeError = 0;
inline int failModeChange(int, mode_t)
{
    errno = modeError;
    return -1;
}

// The copy is killed once the new file holds all the data, before it has a name.
inline int killAtModeChange(int, mode_t)
{
    ::raise(SIGKILL);
    return 0;
}

inline QByteArray growingPath;
inline void growSource(int)
{
    const int fd = ::open(growingPath.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const QByteArray more(1024 * 1024, 'g');
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, more.constData(), more.size());
        ::close(fd);
    }
}

using Pieces = QList<QPair<int, int>>;

// Writes the given pieces of data ("offset:length" pairs, in KiB) into a file of size KiB,
// holes everywhere else.
inline void writeSparse(const QString &path, const Pieces &pieces, int size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    for (const auto &[offset, length] : pieces) {
        const QByteArray bytes = randomBytes(length * 1024);
        QCOMPARE(::pwrite(fd, bytes.constData(), bytes.size(), off_t(offset) * 1024),
                 ssize_t(bytes.size()));
    }
    QCOMPARE(::ftruncate(fd, off_t(size) * 1024), 0);
    QCOMPARE(::close(fd), 0);
}

// Opens of a file seen from outside: a source that must not be opened at all shows none.
class OpenWatch
{
public:
    explicit OpenWatch(const QString &path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_watch(::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN))
    {
    }
    ~OpenWatch() { ::close(m_fd); }
    bool watching() const { return m_watch >= 0; }
    bool opened() const
    {
        alignas(inotify_event) char events[4096];
        return ::read(m_fd, events, sizeof events) > 0;
    }

private:
    int m_fd;
    int m_watch;
};
// A fresh temporary folder with "src" and "dst" for every test function.
class CopyFolders
{
protected:
    void makeFolders()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir(m_dir->path()).mkpath("src"));
        QVERIFY(QDir(m_dir->path()).mkpath("dst"));
    }
    QString path(const QString &relative) const
    {
        return relative.startsWith('/') ? relative : m_dir->filePath(relative);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};
