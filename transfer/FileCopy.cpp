#include "FileCopy.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Retries a system call that a signal interrupted.
template <typename Call> auto retryOnInterrupt(Call call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Closes a descriptor on every way out of a copy.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now and reports whether the close succeeded: on some file systems the last
    // write error only shows here.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// The temporary file of a copy in progress; removed unless it was renamed into place.
class TemporaryName
{
public:
    explicit TemporaryName(QByteArray path) : m_path(std::move(path)) {}
    TemporaryName(const TemporaryName &) = delete;
    TemporaryName &operator=(const TemporaryName &) = delete;
    ~TemporaryName()
    {
        if (!m_kept)
            ::unlink(m_path.constData());
    }
    char *data() { return m_path.data(); }
    const char *constData() const { return m_path.constData(); }
    void keep() { m_kept = true; }

private:
    QByteArray m_path;
    bool m_kept = false;
};

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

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
        path = link.startsWith('/') ? link : folderOf(path) + '/' + link;
    }
}

bool copyByReadWrite(int from, int to, off_t sizeHint)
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
    }
}

// Copies the whole content from the current offsets on; the kernel copies in place where
// it can, otherwise the data goes through a buffer.
bool copyContent(int from, int to, off_t sizeHint)
{
    constexpr size_t chunk = size_t(1) << 30;
    off_t copied = 0;
    for (;;) {
        const ssize_t n = retryOnInterrupt(
            [&] { return ::copy_file_range(from, nullptr, to, nullptr, chunk, 0); });
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0) {
            // Some file systems (/proc, /sys) report nothing to the kernel's copy although
            // they have content; reading finds it, or finds the file really empty.
            return copied > 0 || copyByReadWrite(from, to, sizeHint);
        }
        switch (errno) {
        case EXDEV:
        case ENOSYS:
        case EINVAL:
        case EOPNOTSUPP:
        case EPERM:
        case ETXTBSY:
            // Both offsets have moved past what was copied, so the buffer carries on there.
            return copyByReadWrite(from, to, sizeHint);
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

FileCopier::~FileCopier()
{
    flushFolders();
}

bool FileCopier::copy(const QString &from, const QString &to)
{
    const QByteArray fromPath = QFile::encodeName(from);
    QByteArray toPath = QFile::encodeName(to);
    if (fromPath.isEmpty() || toPath.isEmpty())
        return false;

    // Non-blocking, so that a named pipe given as the source cannot hang the pass.
    Descriptor source(retryOnInterrupt(
        [&] { return ::open(fromPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    if (source.get() < 0)
        return false;
    struct stat fromStat;
    if (::fstat(source.get(), &fromStat) != 0 || !S_ISREG(fromStat.st_mode))
        return false;
    if (::fcntl(source.get(), F_SETFL, 0) != 0)
        return false;

    struct stat toStat;
    bool toExists = false;
    if (!resolveTarget(toPath, toStat, toExists))
        return false;
    const QByteArray name = nameOf(toPath);
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    if (toExists) {
        // Only an ordinary file is replaced, and only one its owner may write; the owner's
        // bit decides so that running as root does not overwrite a protected copy.
        if (!S_ISREG(toStat.st_mode) || !(toStat.st_mode & S_IWUSR))
            return false;
        // The same file under another name already holds exactly this content.
        if (toStat.st_dev == fromStat.st_dev && toStat.st_ino == fromStat.st_ino)
            return true;
    }

    // The hidden temporary name keeps to the name limit of the folder: long names are cut,
    // on a character boundary.
    qsizetype keep = qMin<qsizetype>(name.size(), NAME_MAX - 16);
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    const QByteArray folder = folderOf(toPath);
    TemporaryName temporary(folder + "/." + name.left(keep) + ".XXXXXX");
    // Created exclusively, readable by its owner only, until it is whole.
    Descriptor target(::mkostemp(temporary.data(), O_CLOEXEC));
    if (target.get() < 0) {
        temporary.keep(); // nothing was created
        return false;
    }

    if (!copyContent(source.get(), target.get(), fromStat.st_size))
        return false;
    if (retryOnInterrupt([&] { return ::fdatasync(target.get()); }) != 0)
        return false;
    if (toExists && (toStat.st_uid != ::geteuid() || toStat.st_gid != ::getegid())) {
        // The replacement keeps the owner of the file it replaces where the system allows
        // it (as root), or at least its group; changing the owner first keeps the mode bits
        // set below.
        if (::fchown(target.get(), toStat.st_uid, toStat.st_gid) != 0) {
            [[maybe_unused]] const int groupOnly =
                ::fchown(target.get(), static_cast<uid_t>(-1), toStat.st_gid);
        }
    }
    if (::fchmod(target.get(), fromStat.st_mode & 07777) != 0 && !modesUnsupported(errno))
        return false;
    const struct timespec times[2] = {fromStat.st_atim, fromStat.st_mtim};
    if (::futimens(target.get(), times) != 0)
        return false;
    if (!target.close())
        return false;
    if (::rename(temporary.constData(), toPath.constData()) != 0)
        return false;
    temporary.keep();

    const QString folderName = QFile::decodeName(folder);
    if (QFile::encodeName(folderName) == folder) {
        m_touchedFolders.insert(folderName);
    } else {
        // A folder name that is not valid text cannot wait in the set; flush it now.
        Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0)
            ::fsync(dir.get());
    }
    return true;
}

void FileCopier::flushFolders()
{
    for (const QString &folder : std::as_const(m_touchedFolders)) {
        Descriptor dir(
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0)
            ::fsync(dir.get());
    }
    m_touchedFolders.clear();
}
