#include "transfer/FileCopy.h"

#include "transfer/Descriptor.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Follows a chain of symbolic links at the last component, so that the file a link points
// to is the one replaced and the link itself stays. Leaves the final path in path and its
// lstat in st (exists false when nothing is there yet). False when the chain cannot be
// followed.
bool resolveTarget(QByteArray &path, struct stat &st, bool &exists)
{
    for (int hops = 0;; ++hops) {
        if (::lstat(path.constData(), &st) != 0) {
            exists = false;
            return errno == ENOENT;
        }
        exists = true;
        if (!S_ISLNK(st.st_mode))
            return true;
        if (hops == 40) // the kernel's own limit on a chain of links
            return false;
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer);
        if (length <= 0 || length == sizeof buffer)
            return false;
        const QByteArray link(buffer, length);
        // A relative link is relative to the folder holding it; keeping that folder's path
        // as written lets the kernel resolve it the same way it resolves the link.
        path = link.startsWith('/') ? link : FolderOf(path) + '/' + link;
    }
}

// Starts writing a large file out while its copy goes on, so that the disk writes the
// beginning while the rest is still being read; the sync at the end then waits for the tail
// alone.
class EarlyWriteback
{
public:
    explicit EarlyWriteback(int fd) : m_fd(fd) {}
    void wrote(off_t bytes)
    {
        m_written += bytes;
        if (m_written - m_started >= Step) {
            ::sync_file_range(m_fd, m_started, m_written - m_started, SYNC_FILE_RANGE_WRITE);
            m_started = m_written;
        }
    }

    static constexpr off_t Step = 8 * 1024 * 1024;

private:
    int m_fd;
    off_t m_written = 0;
    off_t m_started = 0;
};

bool copyByReadWrite(int from, int to, off_t sizeHint, EarlyWriteback &writeback)
{
    // Small files are the common case: a buffer near their size stays off the mmap path.
    constexpr off_t smallest = 64 * 1024;
    constexpr off_t largest = 1024 * 1024;
    const auto size = static_cast<size_t>(qBound(smallest, sizeHint + 1, largest));
    const std::unique_ptr<char[]> buffer(new char[size]);
    for (;;) {
        const ssize_t got = retryOnInterrupt([&] { return ::read(from, buffer.get(), size); });
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = retryOnInterrupt(
                [&] { return ::write(to, buffer.get() + done, static_cast<size_t>(got - done)); });
            if (put <= 0)
                return false;
            done += put;
        }
        writeback.wrote(got);
    }
}

// Copies the whole content from the current offsets on; the kernel copies in place where
// it can, otherwise the data goes through a buffer.
bool copyContent(int from, int to, off_t sizeHint)
{
    EarlyWriteback writeback(to);
    off_t copied = 0;
    for (;;) {
        const ssize_t n = retryOnInterrupt(
            [&] { return ::copy_file_range(from, nullptr, to, nullptr, EarlyWriteback::Step, 0); });
        if (n > 0) {
            copied += n;
            writeback.wrote(n);
            continue;
        }
        if (n == 0) {
            // Some file systems (/proc, /sys) report nothing to the kernel's copy although
            // they have content; reading finds it, or finds the file really empty.
            return copied > 0 || copyByReadWrite(from, to, sizeHint, writeback);
        }
        switch (errno) {
        case EXDEV:
        case ENOSYS:
        case EINVAL:
        case EOPNOTSUPP:
        case EPERM:
        case ETXTBSY:
            // Both offsets have moved past what was copied, so the buffer carries on there.
            return copyByReadWrite(from, to, sizeHint, writeback);
        default:
            return false;
        }
    }
}

// The temporary file is ours, so a refused mode change means a file system that keeps no
// permission bits of its own (FAT on a USB stick): the copy is still whole there.
bool modesUnsupported(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP;
}

} // namespace

QByteArray FolderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

QByteArray NameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

namespace
{
int syncFolder(int fd, const QByteArray &)
{
    return ::fsync(fd);
}

std::atomic<FolderSync> folderSync{&syncFolder};
} // namespace

void SetFolderSync(FolderSync sync)
{
    folderSync = sync ? sync : &syncFolder;
}

bool FlushFolder(const QByteArray &folder)
{
    Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return false;
    const FolderSync sync = folderSync;
    return retryOnInterrupt([&] { return sync(dir.get(), folder); }) == 0;
}

StagedFile::~StagedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temporary.isEmpty())
        ::unlink(m_temporary.constData());
}

StagedFile::Result StagedFile::failed(int error)
{
    m_error = error;
    return Result::Failed;
}

StagedFile::Result StagedFile::stage(const QString &from, const QString &to)
{
    m_error = 0;
    const QByteArray fromPath = QFile::encodeName(from);
    QByteArray toPath = QFile::encodeName(to);
    if (fromPath.isEmpty() || toPath.isEmpty())
        return failed(0);

    // Non-blocking, so that a named pipe given as the source cannot hang the pass.
    Descriptor source(retryOnInterrupt(
        [&] { return ::open(fromPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    if (source.get() < 0)
        return failed(errno);
    struct stat fromStat;
    if (::fstat(source.get(), &fromStat) != 0)
        return failed(errno);
    if (!S_ISREG(fromStat.st_mode))
        return failed(0);
    if (::fcntl(source.get(), F_SETFL, 0) != 0)
        return failed(errno);

    struct stat toStat;
    bool toExists = false;
    if (!resolveTarget(toPath, toStat, toExists))
        return failed(errno);
    const QByteArray name = NameOf(toPath);
    if (name.isEmpty() || name == "." || name == "..")
        return failed(0);
    if (toExists) {
        // Only an ordinary file is replaced, and only one its owner may write; the owner's
        // bit decides so that running as root does not overwrite a protected copy.
        if (!S_ISREG(toStat.st_mode) || !(toStat.st_mode & S_IWUSR))
            return failed(0);
        // The same file under another name already holds exactly this content.
        if (toStat.st_dev == fromStat.st_dev && toStat.st_ino == fromStat.st_ino)
            return Result::InPlace;
    }

    // The hidden temporary name keeps to the name limit of the folder: long names are cut,
    // on a character boundary.
    qsizetype keep = qMin<qsizetype>(name.size(), NAME_MAX - 16);
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    m_folder = FolderOf(toPath);
    QByteArray temporary = m_folder + "/." + name.left(keep) + ".XXXXXX";
    // Created exclusively, readable by its owner only, until it is whole.
    m_fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (m_fd < 0)
        return failed(errno);
    m_temporary = temporary;
    m_target = toPath;
    m_replaces = toExists;
    if (toExists)
        m_targetBefore = toStat;

    errno = 0;
    if (!copyContent(source.get(), m_fd, fromStat.st_size))
        return failed(errno);
    if (toExists && (toStat.st_uid != ::geteuid() || toStat.st_gid != ::getegid())) {
        // The replacement keeps the owner of the file it replaces where the system allows
        // it (as root), or at least its group; changing the owner first keeps the mode bits
        // set below.
        if (::fchown(m_fd, toStat.st_uid, toStat.st_gid) != 0) {
            [[maybe_unused]] const int groupOnly =
                ::fchown(m_fd, static_cast<uid_t>(-1), toStat.st_gid);
        }
    }
    if (::fchmod(m_fd, fromStat.st_mode & 07777) != 0 && !modesUnsupported(errno))
        return failed(errno);
    const struct timespec times[2] = {fromStat.st_atim, fromStat.st_mtim};
    if (::futimens(m_fd, times) != 0)
        return failed(errno);
    return Result::Staged;
}

bool StagedFile::sync() const
{
    return retryOnInterrupt([&] { return ::fsync(m_fd); }) == 0;
}

bool StagedFile::place(Over over)
{
    m_error = 0;
    if (m_fd >= 0) {
        const int fd = std::exchange(m_fd, -1);
        // On some file systems the last write error only shows at the close.
        if (::close(fd) != 0) {
            m_error = errno;
            // What it holds may not be whole: it must never be placed.
            ::unlink(m_temporary.constData());
            m_temporary.clear();
            return false;
        }
    }
    if (m_temporary.isEmpty())
        return false;
    int renamed = -1;
    if (over == Over::NothingThere) {
        renamed = ::renameat2(AT_FDCWD, m_temporary.constData(), AT_FDCWD, m_target.constData(),
                              RENAME_NOREPLACE);
        // The caller has just looked: without the flag's support, a plain rename is as
        // close as it gets.
        if (renamed != 0 && errno != EINVAL && errno != ENOSYS) {
            m_error = errno;
            return false;
        }
    }
    if (renamed != 0 && ::rename(m_temporary.constData(), m_target.constData()) != 0) {
        m_error = errno;
        return false;
    }
    m_temporary.clear();
    return true;
}

FileCopier::~FileCopier()
{
    flushFolders();
}

bool FileCopier::copy(const QString &from, const QString &to)
{
    StagedFile staged;
    switch (staged.stage(from, to)) {
    case StagedFile::Result::Failed:
        return false;
    case StagedFile::Result::InPlace:
        return true;
    case StagedFile::Result::Staged:
        break;
    }
    if (!staged.sync() || !staged.place())
        return false;

    const QString folderName = QFile::decodeName(staged.folder());
    if (QFile::encodeName(folderName) == staged.folder()) {
        m_touchedFolders.insert(folderName);
        return true;
    }
    // A folder name that is not valid text cannot wait in the set; flush it now.
    return FlushFolder(staged.folder());
}

bool FileCopier::flushFolders()
{
    bool flushed = true;
    for (const QString &folder : std::as_const(m_touchedFolders))
        flushed = FlushFolder(QFile::encodeName(folder)) && flushed;
    m_touchedFolders.clear();
    return flushed;
}
