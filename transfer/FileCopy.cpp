#include "FileCopy.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

void flushFolder(const QByteArray &folder)
{
    Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

// A new file written whole under a hidden name beside its target, with the source's bits
// and times; only syncing and the rename remain. Removed again unless it was renamed.
struct StagedFile {
    int fd = -1;
    QByteArray temporary;
    QByteArray target; // links followed
    QByteArray folder;
    bool replaces = false; // a file was at target when staging began

    StagedFile() = default;
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;
    ~StagedFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!temporary.isEmpty())
            ::unlink(temporary.constData());
    }
};

// Fills staged; on failure error holds the error number, or 0 when no call failed.
StagedCopies::Stage stageFile(const QString &from, const QString &to, StagedFile &staged,
                              int &error)
{
    using Stage = StagedCopies::Stage;
    const auto failed = [&error](int number) {
        error = number;
        return Stage::Failed;
    };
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
    const QByteArray name = nameOf(toPath);
    if (name.isEmpty() || name == "." || name == "..")
        return failed(0);
    if (toExists) {
        // Only an ordinary file is replaced, and only one its owner may write; the owner's
        // bit decides so that running as root does not overwrite a protected copy.
        if (!S_ISREG(toStat.st_mode) || !(toStat.st_mode & S_IWUSR))
            return failed(0);
        // The same file under another name already holds exactly this content.
        if (toStat.st_dev == fromStat.st_dev && toStat.st_ino == fromStat.st_ino)
            return Stage::InPlace;
    }

    // The hidden temporary name keeps to the name limit of the folder: long names are cut,
    // on a character boundary.
    qsizetype keep = qMin<qsizetype>(name.size(), NAME_MAX - 16);
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    staged.folder = folderOf(toPath);
    QByteArray temporary = staged.folder + "/." + name.left(keep) + ".XXXXXX";
    // Created exclusively, readable by its owner only, until it is whole.
    staged.fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (staged.fd < 0)
        return failed(errno);
    staged.temporary = temporary;
    staged.target = toPath;
    staged.replaces = toExists;

    errno = 0;
    if (!copyContent(source.get(), staged.fd, fromStat.st_size))
        return failed(errno);
    if (toExists && (toStat.st_uid != ::geteuid() || toStat.st_gid != ::getegid())) {
        // The replacement keeps the owner of the file it replaces where the system allows
        // it (as root), or at least its group; changing the owner first keeps the mode bits
        // set below.
        if (::fchown(staged.fd, toStat.st_uid, toStat.st_gid) != 0) {
            [[maybe_unused]] const int groupOnly =
                ::fchown(staged.fd, static_cast<uid_t>(-1), toStat.st_gid);
        }
    }
    if (::fchmod(staged.fd, fromStat.st_mode & 07777) != 0 && !modesUnsupported(errno))
        return failed(errno);
    const struct timespec times[2] = {fromStat.st_atim, fromStat.st_mtim};
    if (::futimens(staged.fd, times) != 0)
        return failed(errno);
    return Stage::Staged;
}

// The whole file, bits and times included, so that a copy found after a power cut carries
// the times that the next pass compares.
bool syncStaged(const StagedFile &staged)
{
    return retryOnInterrupt([&] { return ::fsync(staged.fd); }) == 0;
}

// Only after syncStaged: the rename must never reach the disk ahead of the data.
bool placeStaged(StagedFile &staged)
{
    const int fd = std::exchange(staged.fd, -1);
    // On some file systems the last write error only shows at the close.
    if (::close(fd) != 0)
        return false;
    if (::rename(staged.temporary.constData(), staged.target.constData()) != 0)
        return false;
    staged.temporary.clear();
    return true;
}

} // namespace

FileCopier::~FileCopier()
{
    flushFolders();
}

bool FileCopier::copy(const QString &from, const QString &to)
{
    StagedFile staged;
    int error = 0;
    switch (stageFile(from, to, staged, error)) {
    case StagedCopies::Stage::Failed:
        return false;
    case StagedCopies::Stage::InPlace:
        return true;
    case StagedCopies::Stage::Staged:
        break;
    }
    if (!syncStaged(staged) || !placeStaged(staged))
        return false;

    const QString folderName = QFile::decodeName(staged.folder);
    if (QFile::encodeName(folderName) == staged.folder) {
        m_touchedFolders.insert(folderName);
    } else {
        // A folder name that is not valid text cannot wait in the set; flush it now.
        flushFolder(staged.folder);
    }
    return true;
}

void FileCopier::flushFolders()
{
    for (const QString &folder : std::as_const(m_touchedFolders))
        flushFolder(QFile::encodeName(folder));
    m_touchedFolders.clear();
}

// ---- StagedCopies ----------------------------------------------------------------------------

namespace
{

// How names in a folder compare, which decides how closely staged copies must be watched.
enum class Names {
    Exact,      // different bytes, different files
    AsciiFold,  // ASCII letters may match in either case (XFS can be made so)
    Unknowable, // case folding, short-name aliases and the like: any name may meet any other
};

Names namesIn(const QByteArray &folder)
{
    struct statfs fs;
    if (::statfs(folder.constData(), &fs) != 0)
        return Names::Unknowable;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC: {
        // These fold case in folders marked for it.
        Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int flags = 0;
        if (dir.get() >= 0 && ::ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) == 0)
            return (flags & FS_CASEFOLD_FL) ? Names::Unknowable : Names::Exact;
        // tmpfs learned the flags and case folding together.
        return fs.f_type == TMPFS_MAGIC && errno == ENOTTY ? Names::Exact : Names::Unknowable;
    }
    case BTRFS_SUPER_MAGIC:
        return Names::Exact;
    case XFS_SUPER_MAGIC:
        return Names::AsciiFold;
    default:
        return Names::Unknowable;
    }
}

QByteArray foldedName(const QByteArray &name, Names names)
{
    return names == Names::AsciiFold ? name.toLower() : name;
}

struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

size_t qHash(const FolderId &id, size_t seed = 0)
{
    return qHashMulti(seed, quint64(id.device), quint64(id.inode));
}

std::optional<FolderId> folderIdOf(const QByteArray &folder)
{
    struct stat st;
    if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderId{st.st_dev, st.st_ino};
}

// A few threads for calls that wait for the disk: waiting together, they let the disk serve
// them together. They start when first needed and stay until the copies go.
class Workers
{
public:
    explicit Workers(int count) : m_count(count) {}
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;
    ~Workers()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }

    // Runs work(0) ... work(count - 1) on the threads and this one, and returns once all
    // have returned.
    void run(qsizetype count, const std::function<void(qsizetype)> &work)
    {
        if (count == 1) {
            work(0);
            return;
        }
        try {
            while (m_threads.size() < size_t(m_count))
                m_threads.emplace_back([this] { serve(); });
        } catch (const std::system_error &) {
            // Out of threads: fewer helpers, or this thread alone, still get it done.
        }
        std::unique_lock lock(m_mutex);
        m_work = &work;
        m_next = 0;
        m_total = count;
        m_pending = count;
        m_wake.notify_all();
        while (m_next < m_total)
            take(lock);
        m_done.wait(lock, [this] { return m_pending == 0; });
        m_work = nullptr;
    }

private:
    // With the lock held; runs one item without it.
    void take(std::unique_lock<std::mutex> &lock)
    {
        const qsizetype i = m_next++;
        const auto *work = m_work;
        lock.unlock();
        (*work)(i);
        lock.lock();
        if (--m_pending == 0)
            m_done.notify_all();
    }

    void serve()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || (m_work && m_next < m_total); });
            if (m_stop)
                return;
            take(lock);
        }
    }

    const int m_count;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    const std::function<void(qsizetype)> *m_work = nullptr;
    qsizetype m_next = 0, m_total = 0, m_pending = 0;
    bool m_stop = false;
};

} // namespace

struct StagedCopies::Private {
    struct Folder {
        Names names;
        QSet<QByteArray> taken; // targets and hidden files, folded
    };

    std::vector<std::unique_ptr<StagedFile>> files;
    QHash<FolderId, Folder> folders; // only those holding staged files
    QHash<FolderId, Names> namesCache;
    Workers workers{8};
    int lastError = 0;

    Names namesOf(const FolderId &id, const QByteArray &folder)
    {
        auto known = namesCache.constFind(id);
        if (known == namesCache.constEnd())
            known = namesCache.insert(id, namesIn(folder));
        return *known;
    }
};

StagedCopies::StagedCopies() : d(std::make_unique<Private>()) {}

StagedCopies::~StagedCopies() = default;

StagedCopies::Stage StagedCopies::stage(const QString &from, const QString &to)
{
    auto staged = std::make_unique<StagedFile>();
    d->lastError = 0;
    const Stage stage = stageFile(from, to, *staged, d->lastError);
    if (stage != Stage::Staged)
        return stage;
    const std::optional<FolderId> id = folderIdOf(staged->folder);
    if (!id) {
        d->lastError = errno;
        return Stage::Failed;
    }
    auto folder = d->folders.find(*id);
    if (folder == d->folders.end())
        folder = d->folders.insert(*id, {d->namesOf(*id, staged->folder), {}});
    folder->taken.insert(foldedName(nameOf(staged->target), folder->names));
    folder->taken.insert(foldedName(nameOf(staged->temporary), folder->names));
    d->files.push_back(std::move(staged));
    return Stage::Staged;
}

int StagedCopies::lastError() const
{
    return d->lastError;
}

qsizetype StagedCopies::size() const
{
    return qsizetype(d->files.size());
}

bool StagedCopies::mayObserve(const QString &path)
{
    if (d->files.empty())
        return false;
    const QByteArray bytes = QFile::encodeName(path);
    const QByteArray name = nameOf(bytes);
    // Ending in a separator, it names nothing a copy could make.
    if (name.isEmpty())
        return false;
    // A search reads the whole folder, hidden files included.
    if (name.contains('*') || name.contains('?'))
        return true;
    struct stat st;
    if (::lstat(bytes.constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return true;
        // A folder's time moves when files are renamed into it.
        if (S_ISDIR(st.st_mode) && d->folders.contains(FolderId{st.st_dev, st.st_ino}))
            return true;
    }
    // No such folder: nothing staged can be in it either, since staging makes no folders.
    const std::optional<FolderId> id = folderIdOf(folderOf(bytes));
    if (!id)
        return false;
    const auto folder = d->folders.constFind(*id);
    if (folder == d->folders.constEnd())
        return false;
    return folder->names == Names::Unknowable ||
           folder->taken.contains(foldedName(name, folder->names));
}

QList<bool> StagedCopies::commit()
{
    const qsizetype count = size();
    QList<bool> placed(count, false);
    if (count == 0)
        return placed;

    // Writing starts for every file at once; the syncs then mostly wait for the same flush.
    for (const auto &staged : d->files)
        ::sync_file_range(staged->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    std::vector<char> synced(size_t(count), 0);
    d->workers.run(count,
                   [&](qsizetype i) { synced[size_t(i)] = syncStaged(*d->files[size_t(i)]); });

    // A file being replaced is held over its rename, so that freeing its blocks, which
    // reads the disk's maps of free space, happens below on the threads together instead of
    // inside each rename, one after another.
    std::vector<int> replaced(size_t(count), -1);
    QList<QByteArray> folders;
    for (qsizetype i = 0; i < count; ++i) {
        StagedFile &staged = *d->files[size_t(i)];
        if (synced[size_t(i)] && staged.replaces)
            replaced[size_t(i)] =
                ::open(staged.target.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        placed[i] = synced[size_t(i)] && placeStaged(staged);
        if (placed[i] && !folders.contains(staged.folder))
            folders.append(staged.folder);
    }
    if (!folders.isEmpty())
        d->workers.run(folders.size(), [&](qsizetype i) { flushFolder(folders[i]); });
    d->workers.run(count, [&](qsizetype i) {
        if (replaced[size_t(i)] >= 0)
            ::close(replaced[size_t(i)]);
    });

    d->files.clear();
    d->folders.clear();
    return placed;
}
