#include "transfer/FileCopy.h"

#include "transfer/CopyWatch.h"
#include "transfer/Descriptor.h"
#include "transfer/FileAttributes.h"
#include "transfer/PathForm.h"
#include "transfer/SameContent.h"
#include "transfer/SameLook.h"

#include <QFile>
#include <QMutex>
#include <QRandomGenerator>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace
{

// Follows a chain of symbolic links at the last component, so that the file a link points
// to is the one replaced and the link itself stays. Leaves the final path in path and its
// lstat in st (exists false when nothing is there yet). False when the chain cannot be
// followed.
// seen, when given, is the path's lstat as the caller has just taken it.
bool resolveTarget(QByteArray &path, struct stat &st, bool &exists, const PathLook *seen = nullptr)
{
    for (int hops = 0;; ++hops) {
        if (hops == 0 && seen) {
            st = seen->st;
            errno = seen->error;
        }
        if ((hops == 0 && seen) ? !seen->exists : ::lstat(path.constData(), &st) != 0) {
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

// Copies ranges of one file into another: the kernel copies in place where it can, otherwise
// the data goes through a buffer. The watch, when given, hears of every part written and may
// stop the copy after it (errno ECANCELED).
class RangeCopy
{
public:
    RangeCopy(int from, int to, off_t sizeHint, CopyWatch *watch)
        : m_from(from), m_to(to), m_watch(watch)
    {
        // Small files are the common case: a buffer near their size stays off the mmap path.
        constexpr off_t smallest = 64 * 1024;
        constexpr off_t largest = 1024 * 1024;
        m_bufferSize = static_cast<size_t>(qBound(smallest, sizeHint + 1, largest));
    }

    // Copies length bytes at offset to the same offset; copied falls short only where the
    // source ended early.
    bool copy(off_t offset, off_t length, off_t &copied)
    {
        loff_t in = offset, out = offset;
        const off_t end = offset + length;
        while (in < end) {
            if (m_kernel) {
                // The disk writes once the copy is synced: started while a cold source is
                // still being read, the writing only slows the reading down. In parts, so
                // that a stop is heard within moments even from a slow stick.
                const size_t length = static_cast<size_t>(qMin(end - in, KernelPart));
                const ssize_t n = retryOnInterrupt(
                    [&] { return ::copy_file_range(m_from, &in, m_to, &out, length, 0); });
                if (n > 0) {
                    if (!goOn(n))
                        return false;
                    continue;
                }
                if (n == 0)
                    break;
                if (!kernelRefuses(errno))
                    return false;
                m_kernel = false;
            }
            const ssize_t got = throughBuffer(in, end - in);
            if (got < 0)
                return false;
            if (got == 0)
                break;
            in += got;
            out += got;
            if (!goOn(got))
                return false;
        }
        copied = in - offset;
        return true;
    }

    // Reads on to the end of a file that reports no size, up to limit bytes.
    bool copyToEnd(off_t limit)
    {
        for (off_t at = 0;;) {
            const ssize_t got = throughBuffer(at, std::numeric_limits<off_t>::max(), false);
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            at += got;
            if (at > limit) {
                errno = EFBIG;
                return false;
            }
            if (!goOn(got))
                return false;
        }
    }

private:
    // The most one call of copy_file_range is given.
    static constexpr off_t KernelPart = 8 * 1024 * 1024;

    bool goOn(qint64 bytes)
    {
        if (!m_watch || m_watch->copied(bytes))
            return true;
        errno = ECANCELED;
        return false;
    }

    static bool kernelRefuses(int error)
    {
        switch (error) {
        case EXDEV:
        case ENOSYS:
        case EINVAL:
        case EOPNOTSUPP:
        case EPERM:
        case ETXTBSY:
            return true;
        default:
            return false;
        }
    }

    // One buffer's worth at offset, or at the current offsets where the file has no size to
    // seek in; the number of bytes copied, 0 at the end, -1 on failure.
    ssize_t throughBuffer(off_t offset, off_t most, bool positioned = true)
    {
        if (!m_buffer)
            m_buffer.reset(new char[m_bufferSize]);
        const size_t want = static_cast<size_t>(qMin<off_t>(most, off_t(m_bufferSize)));
        const ssize_t got = retryOnInterrupt([&] {
            return positioned ? ::pread(m_from, m_buffer.get(), want, offset)
                              : ::read(m_from, m_buffer.get(), want);
        });
        if (got <= 0)
            return got;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = retryOnInterrupt([&] {
                return ::pwrite(m_to, m_buffer.get() + done, static_cast<size_t>(got - done),
                                offset + done);
            });
            if (put <= 0)
                return -1;
            done += put;
        }
        return got;
    }

    int m_from;
    int m_to;
    CopyWatch *m_watch;
    bool m_kernel = true;
    size_t m_bufferSize;
    std::unique_ptr<char[]> m_buffer;
};

// Cuts a new file back to the size the source had when it was opened.
bool cutTo(int fd, off_t size)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    return st.st_size <= size || ::ftruncate(fd, size) == 0;
}

// Smaller files are read in one go anyway.
constexpr off_t SequentialFrom = 1024 * 1024;

// The source devices and target folders between which the file system has refused to share
// blocks: it refuses every file alike (ext4, FAT, another file system), so a pass of many
// small files asks once.
class CloneRefusals
{
public:
    bool known(dev_t device, const QByteArray &folder)
    {
        const QMutexLocker lock(&m_mutex);
        return m_refused.contains({device, folder});
    }
    void add(dev_t device, const QByteArray &folder)
    {
        const QMutexLocker lock(&m_mutex);
        m_refused.insert({device, folder});
    }

private:
    QMutex m_mutex;
    QSet<std::pair<dev_t, QByteArray>> m_refused;
};

CloneRefusals &cloneRefusals()
{
    static CloneRefusals refusals;
    return refusals;
}

// Copies the source as it was when opened (fromStat), its size in bytes: a file that grows
// meanwhile is not chased. Blocks are shared where the file system can (btrfs, XFS);
// otherwise only the source's data is copied, so its holes stay holes. folder: the new
// file's. after: the source's stat once the copy has ended, where it was taken. watch: as for
// RangeCopy.
bool copyContent(int from, int to, const struct stat &fromStat, const QByteArray &folder,
                 off_t unsizedLimit, std::optional<struct stat> &after, CopyWatch *watch)
{
    after.reset();
    const off_t size = fromStat.st_size;
    RangeCopy ranges(from, to, size, watch);
    // Kernel files (/proc, /sys) report no size and still have content.
    if (size == 0)
        return ranges.copyToEnd(unsizedLimit);
    if (!cloneRefusals().known(fromStat.st_dev, folder)) {
        if (::ioctl(to, FICLONE, from) == 0) {
            if (watch)
                watch->copied(size); // done already: a stop is heard before the next entry
            return cutTo(to, size);
        }
        if (errno == EOPNOTSUPP || errno == EXDEV || errno == ENOTTY || errno == ENOSYS)
            cloneRefusals().add(fromStat.st_dev, folder);
    }

    // Read from start to end: the kernel then reads further ahead, as cp asks it to; a cold
    // large source is read at the disk's pace rather than in small steps.
    if (size >= SequentialFrom)
        ::posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);

    // Blocks enough for every byte: no hole to keep, and no need to ask where they are.
    const bool whole = off_t(fromStat.st_blocks) * 512 >= size;
    off_t end = size;
    off_t written = 0; // the new file's size so far
    for (off_t at = 0; at < size;) {
        off_t data = whole ? at : ::lseek(from, at, SEEK_DATA);
        if (data < 0 && errno != ENXIO)
            data = at; // no map of holes here: all of it counts as data
        if (data < 0 || data >= size)
            break; // a hole up to the end
        off_t hole = whole ? size : ::lseek(from, data, SEEK_HOLE);
        if (hole < 0 || hole > size)
            hole = size;
        off_t copied = 0;
        if (!ranges.copy(data, hole - data, copied))
            return false;
        if (copied > 0)
            written = data + copied;
        if (copied < hole - data) {
            end = data + copied;
            break;
        }
        at = hole;
    }
    // A source cut short meanwhile ends the copy where it ends now, without zeros after it.
    struct stat now;
    if (::fstat(from, &now) == 0) {
        after = now;
        if (now.st_size < end)
            end = now.st_size;
    }
    // A hole at the end has no data to copy: the length makes it.
    return written == end || ::ftruncate(to, end) == 0;
}

// A refused mode change means a file system that keeps no permission bits of its own (FAT
// on a USB stick, FUSE drivers): the copy is still whole there.
bool modesUnsupported(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

// exFAT's own driver; the FUSE one shows as FUSE.
constexpr unsigned long ExfatMagic = 0x2011BAB0;

// How often a source that changes while it is copied is copied before the copy gives up.
constexpr int SourceAttempts = 3;

// Leaves a source that has just changed alone until it has been still for a moment, so that
// a program saving it (cut to nothing, then written anew) has finished before the next
// attempt; but not for more than a second.
void waitForStillness(int fd)
{
    using namespace std::chrono;
    constexpr nanoseconds still = milliseconds(100);
    for (int waits = 0; waits < 10; ++waits) {
        struct stat st;
        struct timespec now;
        if (::fstat(fd, &st) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0)
            return;
        const auto at = [](const struct timespec &t) {
            return seconds(t.tv_sec) + nanoseconds(t.tv_nsec);
        };
        const nanoseconds since = at(now) - std::max(at(st.st_mtim), at(st.st_ctim));
        if (since >= still)
            return;
        std::this_thread::sleep_for(std::min(still - since, still));
    }
}

// The process's umask, read without setting it: umask() sets it on the way, which another
// thread creating a file at that moment would feel.
mode_t currentUmask()
{
    Descriptor status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    char text[4096];
    const ssize_t got =
        status.get() >= 0
            ? retryOnInterrupt([&] { return ::read(status.get(), text, sizeof text); })
            : -1;
    if (got > 0) {
        const QByteArray lines(text, got);
        const qsizetype at = lines.indexOf("\nUmask:");
        if (at >= 0) {
            bool ok = false;
            const mode_t mask =
                lines.mid(at + 7, lines.indexOf('\n', at + 1) - at - 7).trimmed().toUInt(&ok, 8);
            if (ok)
                return mask;
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

QByteArray randomSuffix()
{
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray suffix(6, Qt::Uninitialized);
    for (char &c : suffix)
        c = letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    return suffix;
}

// A hidden name of the form every copy to that target uses, with six letters or digits after it.
bool isTemporaryName(const QByteArray &name)
{
    constexpr qsizetype suffix = 6;
    if (name.size() < qsizetype(sizeof ".x.brovena-") - 1 + suffix || !name.startsWith('.'))
        return false;
    if (!name.chopped(suffix).endsWith(".brovena-"))
        return false;
    for (qsizetype i = name.size() - suffix; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// The hidden names that this process's copies hold. The lock on them is not enough within
// one process on every file system: a FUSE driver such as exFAT's gives each spelling of a
// folder's name its own inode, and a lock taken through one spelling does not show through
// another. Their six random letters make the names alone tell.
QMutex heldMutex;
QSet<QByteArray> heldNames;

void holdName(const QByteArray &path)
{
    const QMutexLocker lock(&heldMutex);
    heldNames.insert(NameOf(path));
}

void releaseName(const QByteArray &path)
{
    const QMutexLocker lock(&heldMutex);
    heldNames.remove(NameOf(path));
}

bool heldHere(const QByteArray &path)
{
    const QMutexLocker lock(&heldMutex);
    return heldNames.contains(NameOf(path));
}

// The owner every file shows in a folder whose file system keeps no owners of its own (FAT,
// exFAT, and the FUSE drivers for them): the mount's, which need not be the program's own.
// None elsewhere.
std::optional<uid_t> mountOwnerOf(const QByteArray &folder, const struct stat &st)
{
    struct statfs fs;
    if (::statfs(folder.constData(), &fs) != 0)
        return std::nullopt;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case MSDOS_SUPER_MAGIC:
    case ExfatMagic:
    case FUSE_SUPER_MAGIC:
        return st.st_uid;
    default:
        return std::nullopt;
    }
}

// mountOwner: files owned by it count as the program's too.
void removeIfLeftover(const QByteArray &path, std::optional<uid_t> mountOwner)
{
    if (heldHere(path))
        return;
    struct stat seen;
    if (::lstat(path.constData(), &seen) != 0 || !S_ISREG(seen.st_mode) ||
        (seen.st_uid != ::geteuid() && seen.st_uid != mountOwner))
        return;
    Descriptor file(
        ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || opened.st_dev != seen.st_dev ||
        opened.st_ino != seen.st_ino)
        return;
    // A copy still writing it holds the lock.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    ::unlink(path.constData());
}

} // namespace

bool FolderTakesNamesBack(const QByteArray &folder)
{
    Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    if (dir.get() < 0 || ::ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) != 0)
        return true; // no such flags here; a missing folder fails on its own
    return !(flags & (FS_APPEND_FL | FS_IMMUTABLE_FL));
}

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

bool FlushFolder(const QByteArray &folder, const FileOperations &operations)
{
    Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return false;
    const auto sync = operations.syncFolder;
    return retryOnInterrupt([&] { return sync(dir.get(), folder); }) == 0;
}

QByteArray TemporaryPrefix(const QByteArray &name)
{
    constexpr qsizetype around = qsizetype(sizeof "..brovena-XXXXXX") - 1;
    qsizetype keep = qMin<qsizetype>(name.size(), NAME_MAX - around);
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return '.' + name.left(keep) + ".brovena-";
}

LeftoverTemporaries::Folder *LeftoverTemporaries::folder(const QByteArray &folder)
{
    // Each folder's leftovers are read once.
    const std::optional<FolderIdentity> id = m_ids->of(folder);
    if (!id)
        return nullptr;
    auto known = m_folders.find(*id);
    if (known == m_folders.end()) {
        known = m_folders.insert(*id, {});
        struct stat st;
        if (::stat(folder.constData(), &st) == 0)
            known->mountOwner = mountOwnerOf(folder, st);
        if (DIR *dir = ::opendir(folder.constData())) {
            while (const dirent *entry = ::readdir(dir)) {
                const QByteArray found(entry->d_name);
                if (isTemporaryName(found))
                    known->byPrefix[found.chopped(6)].append(found);
            }
            ::closedir(dir);
        }
    }
    return &*known;
}

void LeftoverTemporaries::removeFor(const QByteArray &folder, const QByteArray &name)
{
    Folder *known = this->folder(folder);
    if (!known)
        return;
    const QList<QByteArray> names = known->byPrefix.take(TemporaryPrefix(name));
    for (const QByteArray &leftover : names)
        removeIfLeftover(folder + '/' + leftover, known->mountOwner);
}

void LeftoverTemporaries::removeAllIn(const QByteArray &folder)
{
    Folder *known = this->folder(folder);
    if (!known)
        return;
    const QHash<QByteArray, QList<QByteArray>> all = std::exchange(known->byPrefix, {});
    for (const QList<QByteArray> &names : all) {
        for (const QByteArray &leftover : names)
            removeIfLeftover(folder + '/' + leftover, known->mountOwner);
    }
}

StagedFile::~StagedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    dropTemporary();
}

StagedFile::Result StagedFile::failed(int error)
{
    m_error = error;
    return Result::Failed;
}

StagedFile::Result StagedFile::stage(const QString &from, const QString &to, Direction direction,
                                     LeftoverTemporaries *leftovers, const PathLook *seenFrom,
                                     const PathLook *seenTo, bool sourceKeepsModes)
{
    m_error = 0;
    m_keptWhole = false;
    const QByteArray fromPath = QFile::encodeName(from);
    Target target{QFile::encodeName(to), {}, false, {}};
    if (fromPath.isEmpty() || target.path.isEmpty())
        return failed(0);
    Descriptor source;
    struct stat fromStat;
    if (!openSource(fromPath, seenFrom, source, fromStat))
        return Result::Failed;
    if (const std::optional<Result> judged =
            judgeTarget(source.get(), fromStat, seenTo, direction, target))
        return *judged;
    if (!writeNew(source.get(), fromStat, target, leftovers) ||
        !applyMetadata(source.get(), fromStat, target, direction, sourceKeepsModes))
        return Result::Failed;
    return Result::Staged;
}

bool StagedFile::openSource(const QByteArray &fromPath, const PathLook *seen, Descriptor &source,
                            struct stat &fromStat)
{
    // Only a regular file is ever opened as a source: opening a device can have effects of
    // its own (a terminal becomes the controlling one), and a pipe can wait for ever.
    struct stat looked;
    if (seen && seen->followed())
        looked = *seen->followed();
    else if (::stat(fromPath.constData(), &looked) != 0)
        return fail(errno);
    if (!S_ISREG(looked.st_mode))
        return fail(0);
    source.reset(retryOnInterrupt([&] {
        return ::open(fromPath.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }));
    if (source.get() < 0)
        return fail(errno);
    if (::fstat(source.get(), &fromStat) != 0)
        return fail(errno);
    // Something else may have taken the name between the look and the open.
    if (!S_ISREG(fromStat.st_mode) || fromStat.st_dev != looked.st_dev ||
        fromStat.st_ino != looked.st_ino)
        return fail(0);
    if (::fcntl(source.get(), F_SETFL, 0) != 0)
        return fail(errno);
    return true;
}

std::optional<StagedFile::Result> StagedFile::judgeTarget(int source, const struct stat &fromStat,
                                                          const PathLook *seen, Direction direction,
                                                          Target &target)
{
    if (!resolveTarget(target.path, target.st, target.exists, seen))
        return failed(errno);
    target.name = NameOf(target.path);
    const QByteArray &name = target.name;
    // A file named with a wildcard would be taken for a pattern by every later look at it.
    if (name.isEmpty() || name == "." || name == ".." ||
        FormOfPath(target.path) == PathForm::Pattern)
        return failed(0);
    m_folder = FolderOf(target.path);
    if (!target.exists)
        return std::nullopt;
    const struct stat &toStat = target.st;
    if (!S_ISREG(toStat.st_mode))
        return failed(0);
    // Only a file its owner may write is replaced; the owner's bit decides so that running
    // as root does not overwrite a protected copy. A backup of a read-only source is
    // read-only too, and must not keep later backups out.
    const bool readOnlyBackup =
        direction == Direction::ToContainer && !(fromStat.st_mode & S_IWUSR);
    const bool replaceable = (toStat.st_mode & S_IWUSR) || readOnlyBackup;
    // The same file under another name already holds exactly this content.
    if (replaceable && toStat.st_dev == fromStat.st_dev && toStat.st_ino == fromStat.st_ino) {
        m_keptWhole = true;
        return Result::InPlace;
    }
    if (const std::optional<Result> kept =
            keepIfSame(source, fromStat, target.path, toStat, direction, replaceable))
        return *kept;
    if (!replaceable)
        return failed(0);
    // Only a rename replaces, and a folder that keeps every name (append-only or
    // immutable) would keep the hidden one it needs.
    if (!FolderTakesNamesBack(m_folder))
        return failed(EPERM);
    return std::nullopt;
}

bool StagedFile::writeNew(int source, struct stat &fromStat, const Target &target,
                          LeftoverTemporaries *leftovers)
{
    if (leftovers) {
        leftovers->removeFor(m_folder, target.name);
    } else {
        LeftoverTemporaries once;
        once.removeFor(m_folder, target.name);
    }
    if (!openTemporary(target.name))
        return fail(errno);
    m_target = target.path;
    m_replaces = target.exists;
    if (target.exists)
        m_targetBefore = target.st;

    // A source written to while it is read gives a torn copy: it is looked at again after
    // the copy, and copied again while it changes.
    for (int attempt = 1;; ++attempt) {
        if (m_operations.sourceOpened)
            m_operations.sourceOpened(source);
        errno = 0;
        std::optional<struct stat> after;
        if (!copyContent(source, m_fd, fromStat, m_folder, m_operations.unsizedLimit, after,
                         m_operations.watch))
            return fail(errno);
        struct stat now;
        if (after)
            now = *after;
        else if (::fstat(source, &now) != 0)
            return fail(errno);
        if (SameLook(now, fromStat))
            return true;
        // A file only appended to still begins with what was copied: a log copied up to its
        // size at open.
        struct stat copied;
        if (now.st_size > fromStat.st_size && ::fstat(m_fd, &copied) == 0 &&
            copied.st_size <= now.st_size &&
            SameContent(m_fd, source, copied.st_size, copied.st_dev == now.st_dev ? now.st_dev : 0))
            return true;
        if (attempt == SourceAttempts)
            return fail(EBUSY);
        if (::ftruncate(m_fd, 0) != 0)
            return fail(errno);
        waitForStillness(source);
        if (::fstat(source, &fromStat) != 0)
            return fail(errno);
    }
}

bool StagedFile::applyMetadata(int source, const struct stat &fromStat, const Target &target,
                               Direction direction, bool sourceKeepsModes)
{
    const bool toExists = target.exists;
    const struct stat &toStat = target.st;
    if (toExists && (toStat.st_uid != ::geteuid() || toStat.st_gid != ::getegid())) {
        // The replacement keeps the owner of the file it replaces where the system allows
        // it (as root), or at least its group; changing the owner first keeps the mode bits
        // set below.
        if (::fchown(m_fd, toStat.st_uid, toStat.st_gid) != 0) {
            [[maybe_unused]] const int groupOnly =
                ::fchown(m_fd, static_cast<uid_t>(-1), toStat.st_gid);
        }
    }
    // The content's own attributes travel with it. Who may read the file is the source's when
    // backing up; restoring, a replaced file keeps its own, and a new one has its folder's
    // default, which it took when it was made.
    FileAttributes wanted, made;
    if (!ReadAttributes(source, wanted, direction == Direction::ToContainer) ||
        !ReadAttributes(m_fd, made))
        return fail(errno);
    // A source whose file system keeps none (a stick) leaves a replaced file its own.
    if (!wanted.kept && toExists &&
        !ReadAttributes(target.path.constData(), wanted, direction == Direction::ToContainer))
        return fail(errno);
    if (direction == Direction::FromContainer)
        wanted.acl = made.acl;
    if (direction == Direction::FromContainer && toExists &&
        !ReadAcl(target.path.constData(), wanted.acl))
        return fail(errno);
    if (!ApplyUserAttributes(m_fd, wanted, made) || !ApplyAcl(m_fd, wanted.acl, made.acl))
        return fail(errno);
    // A restore must not open a file that its owner has since made private, nor take the
    // container's bits, which on FAT are the mount's and not the file's.
    mode_t mode = fromStat.st_mode & 07777;
    if (direction == Direction::FromContainer && !toExists && !sourceKeepsModes)
        mode = 0666; // every file there shows the mount's bits: those of a new document
    if (direction == Direction::FromContainer) {
        if (toExists)
            mode = toStat.st_mode & 07777;
        else if (const std::optional<mode_t> inherited =
                     ModeUnderDefaultAcl(m_folder.constData(), mode))
            mode = *inherited;
        else
            mode &= ~currentUmask();
    }
    if (m_operations.changeMode(m_fd, mode) != 0 && !modesUnsupported(errno))
        return fail(errno);
    const struct timespec times[2] = {fromStat.st_atim, fromStat.st_mtim};
    if (::futimens(m_fd, times) != 0)
        return fail(errno);
    return true;
}

std::optional<StagedFile::Result> StagedFile::keepIfSame(int source, const struct stat &fromStat,
                                                         const QByteArray &toPath,
                                                         const struct stat &toStat,
                                                         Direction direction, bool replaceable)
{
    if (fromStat.st_size != toStat.st_size)
        return std::nullopt;
    // Read without touching its access time where the file is ours to read so.
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(toPath.constData(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = ::open(toPath.constData(), flags);
    Descriptor target(fd);
    struct stat held;
    if (target.get() < 0 || ::fstat(target.get(), &held) != 0 || held.st_dev != toStat.st_dev ||
        held.st_ino != toStat.st_ino || held.st_size != fromStat.st_size)
        return std::nullopt;
    if (m_operations.sourceOpened)
        m_operations.sourceOpened(source);
    // Either written to meanwhile, the comparison proves nothing.
    struct stat now, targetNow;
    const dev_t device = fromStat.st_dev == held.st_dev ? held.st_dev : 0;
    if (!SameContent(source, target.get(), fromStat.st_size, device, m_operations.watch) ||
        ::fstat(source, &now) != 0 || !SameLook(now, fromStat) ||
        ::fstat(target.get(), &targetNow) != 0 || !SameLook(targetNow, held))
        return std::nullopt;

    // The same bytes: the file stays, with its inode, links and ACL, and takes only what the
    // copy would have given it besides them. A read-only file that the copy would not
    // replace takes only the times.
    bool wrote = false;
    const auto adjusted = [&](bool done) {
        if (!done) {
            m_error = errno;
            return false;
        }
        return true;
    };
    bool ok = true;
    bool lookSet = false; // bits or times were given to it
    if (replaceable) {
        const bool backup = direction == Direction::ToContainer;
        const mode_t mode = fromStat.st_mode & 07777;
        if (backup && (held.st_mode & 07777) != mode) {
            lookSet = true;
            if (m_operations.changeMode(target.get(), mode) != 0)
                ok = modesUnsupported(errno) || adjusted(false);
        }
        FileAttributes wanted, has;
        ok = ok && adjusted(ReadAttributes(source, wanted, backup) &&
                            ReadAttributes(target.get(), has, backup));
        // A source whose file system keeps none says nothing about them.
        if (wanted.kept)
            ok = ok && adjusted(ApplyUserAttributes(target.get(), wanted, has, &wrote));
        if (backup && wanted.kept)
            ok = ok && adjusted(ApplyAcl(target.get(), wanted.acl, has.acl, &wrote));
    }
    if (ok && !SameTime(held.st_mtim, fromStat.st_mtim)) {
        lookSet = true;
        const struct timespec times[2] = {fromStat.st_atim, fromStat.st_mtim};
        ok = adjusted(::futimens(target.get(), times) == 0);
    }
    // What the file system kept of the bits and times tells whether anything changed: a stick
    // takes a chmod without keeping it, and keeps times to its own granularity, so that a
    // copy already in sync there would otherwise count as written at every pass.
    struct stat adjustedLook = held;
    if (ok && (lookSet || wrote))
        ok = adjusted(::fstat(target.get(), &adjustedLook) == 0);
    wrote = wrote || (adjustedLook.st_mode & 07777) != (held.st_mode & 07777) ||
            !SameTime(adjustedLook.st_mtim, held.st_mtim);
    if (!ok) {
        // What a new file would have done where this one refuses (another owner's file).
        if (replaceable)
            return std::nullopt;
        return failed(m_error);
    }
    if (!wrote) {
        m_keptWhole = replaceable;
        return Result::InPlace;
    }
    // Changed, so it waits with the new files to be put on the disk, looked at after every
    // change.
    m_targetBefore = adjustedLook;
    m_fd = target.release();
    m_inPlace = true;
    m_target = toPath;
    m_replaces = true;
    return Result::Staged;
}

bool StagedFile::openTemporary(const QByteArray &name)
{
    // Readable by its owner only until it is whole.
    m_fd = m_operations.openAnonymous(m_folder.constData(), 0600);
    if (m_fd >= 0) {
        m_anonymous = true;
    } else {
        // No anonymous files here (FAT, older kernels): a hidden name of the one form that
        // the next copy to this target knows for a leftover, in a folder that lets it go again.
        if (!FolderTakesNamesBack(m_folder)) {
            errno = EPERM;
            return false;
        }
        QByteArray temporary = m_folder + '/' + TemporaryPrefix(name) + "XXXXXX";
        m_fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (m_fd < 0)
            return false;
        m_temporary = temporary;
        holdName(m_temporary);
    }
    // Held while the file is being made, so that no other copy takes it for a leftover.
    ::flock(m_fd, LOCK_EX | LOCK_NB);
    return true;
}

bool StagedFile::linkAnonymous(const QByteArray &at)
{
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, at.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    // Without /proc, the kernel names the descriptor itself for a caller with the right.
    return ::linkat(m_fd, "", AT_FDCWD, at.constData(), AT_EMPTY_PATH) == 0;
}

bool StagedFile::sync() const
{
    return m_operations.syncFile(m_fd) == 0;
}

bool StagedFile::place(Over over)
{
    m_error = 0;
    if (m_inPlace) {
        // Kept where it was: nothing to name.
        if (::close(std::exchange(m_fd, -1)) == 0)
            return true;
        m_error = errno;
        return false;
    }
    if (m_anonymous && m_temporary.isEmpty() && (over == Over::NothingThere || !m_replaces)) {
        // Nothing is there: the file takes its name at once, and a link never replaces.
        if (linkAnonymous(m_target)) {
            if (::close(std::exchange(m_fd, -1)) == 0)
                return true;
            // What it holds may not be whole: it must never stay placed.
            m_error = errno;
            ::unlink(m_target.constData());
            return false;
        }
        if (errno != EEXIST || over == Over::NothingThere) {
            m_error = errno;
            return false;
        }
        // Something came meanwhile: it is replaced below, as by a rename.
    }
    if (m_anonymous && m_temporary.isEmpty()) {
        // Only a rename replaces a file atomically, and it needs a name to rename from; a
        // folder that keeps every name would keep that one too.
        if (!FolderTakesNamesBack(m_folder)) {
            m_error = EPERM;
            return false;
        }
        const QByteArray prefix = m_folder + '/' + TemporaryPrefix(NameOf(m_target));
        for (int attempt = 0; m_temporary.isEmpty(); ++attempt) {
            const QByteArray temporary = prefix + randomSuffix();
            // Held before it shows, so that no sweep of this process takes it.
            holdName(temporary);
            if (linkAnonymous(temporary)) {
                m_temporary = temporary;
                continue;
            }
            const int error = errno;
            releaseName(temporary);
            if (error != EEXIST || attempt == 100) {
                m_error = error;
                return false;
            }
        }
    }
    if (m_fd >= 0) {
        const int fd = std::exchange(m_fd, -1);
        // On some file systems the last write error only shows at the close.
        if (::close(fd) != 0) {
            m_error = errno;
            // What it holds may not be whole: it must never be placed.
            dropTemporary();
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
            // A file that appeared is judged by the caller, and this one may follow it.
            if (m_error != EEXIST)
                dropTemporary();
            return false;
        }
    }
    if (renamed != 0 && ::rename(m_temporary.constData(), m_target.constData()) != 0) {
        // Whatever refused it (a folder's or the target's flags, a full disk), the hidden
        // name goes at once.
        m_error = errno;
        dropTemporary();
        return false;
    }
    releaseName(m_temporary);
    m_temporary.clear();
    return true;
}

void StagedFile::dropTemporary()
{
    if (m_temporary.isEmpty())
        return;
    ::unlink(m_temporary.constData());
    releaseName(m_temporary);
    m_temporary.clear();
}
