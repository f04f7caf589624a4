/*
 * Opens folders as descriptors and keeps with each its device and inode, the path used and, where
 * it checks out, the real path. Opening beneath another folder tries openat2 first and falls back
 * to a walk that takes one part at a time and refuses to climb above its root. HeldFolders shares
 * one open folder among its users through weak pointers, so the descriptor closes with the last of
 * them.
 */
#include "transfer/HeldFolder.h"

#include "transfer/Descriptor.h"
#include "transfer/RealPath.h"

#include <QList>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The kernel's own limit on a chain of links.
constexpr int MaxHops = 40;

int openat2Beneath(int dir, const QByteArray &relative)
{
    struct open_how how = {};
    how.flags = FolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(retryOnInterrupt(
        [&] { return ::syscall(SYS_openat2, dir, relative.constData(), &how, sizeof how); }));
}

// The same as openat2 with RESOLVE_BENEATH, one part at a time, each opened without following
// a link: a link is read and its parts walked in its place. Also the way for an absolute link
// that leads back inside, which openat2 refuses.
int walkBeneath(int root, const QByteArray &rootReal, const QByteArray &relative)
{
    std::vector<int> held; // the folders walked into, the last one the current
    const auto closeAll = [&] {
        for (const int fd : held)
            ::close(fd);
        held.clear();
    };
    // Asked anew at each use, since the walk moves; the root belongs to the caller and is never
    // put in held, so closeAll leaves it open.
    const auto current = [&] { return held.empty() ? root : held.back(); };
    QList<QByteArray> parts = relative.split('/');
    int hops = 0;
    while (!parts.isEmpty()) {
        const QByteArray part = parts.takeFirst();
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (held.empty()) {
                errno = EXDEV;
                return -1;
            }
            ::close(held.back());
            held.pop_back();
            continue;
        }
        struct stat st;
        if (::fstatat(current(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // close may change errno, so the cause is kept across the cleanup.
            const int error = errno;
            closeAll();
            errno = error;
            return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            char buffer[PATH_MAX];
            const ssize_t length = ::readlinkat(current(), part.constData(), buffer, sizeof buffer);
            // A length that fills the buffer may be a cut-off target, so it is refused rather than
            // walked.
            if (++hops > MaxHops || length <= 0 || length == sizeof buffer) {
                closeAll();
                errno = ELOOP;
                return -1;
            }
            QByteArray link(buffer, length);
            if (link.startsWith('/')) {
                // Only through the root's own real path does an absolute link stay inside.
                if (rootReal.isEmpty() || !(link + '/').startsWith(rootReal + '/')) {
                    closeAll();
                    errno = EXDEV;
                    return -1;
                }
                // The walk starts again at the root: with root "/data/in", a link to "/data/in/a"
                // leaves "/a", whose empty first part is skipped. The slash added in the test
                // above keeps "/data/inner" from matching.
                closeAll();
                link = link.mid(rootReal.size());
            }
            // The link's parts go before those still to come: "x/c" with x linking to "a/b" goes
            // on as a, b, c.
            parts = link.split('/') + parts;
            continue;
        }
        // O_NOFOLLOW makes the open fail if a link took the part's place after fstatat looked at
        // it.
        const int next = retryOnInterrupt(
            [&] { return ::openat(current(), part.constData(), FolderFlags | O_NOFOLLOW); });
        if (next < 0) {
            const int error = errno;
            closeAll();
            errno = error;
            return -1;
        }
        held.push_back(next);
    }
    // The caller gets a descriptor of its own even when the walk ends at the root; a folder found
    // is taken out of held first, or closeAll would close it.
    const int found = held.empty() ? ::fcntl(root, F_DUPFD_CLOEXEC, 0) : held.back();
    if (!held.empty())
        held.pop_back();
    closeAll();
    return found;
}

} // namespace

// Takes ownership of fd. The identity comes from the descriptor, not the path, so it is that of
// the folder really opened.
HeldFolder::HeldFolder(int fd, const QByteArray &path, const QByteArray &real)
    : m_fd(fd), m_path(path), m_real(real)
{
    struct stat st;
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0)
        m_id = {st.st_dev, st.st_ino};
}

HeldFolder::HeldFolder(HeldFolder &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_id(other.m_id), m_path(std::move(other.m_path)),
      m_real(std::move(other.m_real))
{
}

HeldFolder &HeldFolder::operator=(HeldFolder &&other) noexcept
{
    // Without this test a move to itself would close the descriptor it is meant to keep.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_id = other.m_id;
        m_path = std::move(other.m_path);
        m_real = std::move(other.m_real);
    }
    return *this;
}

HeldFolder::~HeldFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

HeldFolder HeldFolder::open(const QByteArray &path)
{
    const int fd = retryOnInterrupt([&] { return ::open(path.constData(), FolderFlags); });
    if (fd < 0)
        return {};
    HeldFolder folder(fd, path, {});
    // The real path counts only while it still leads to the folder held.
    const QByteArray real = RealPath(path);
    struct stat st;
    if (!real.isEmpty() && ::stat(real.constData(), &st) == 0 &&
        FolderIdentity{st.st_dev, st.st_ino} == folder.m_id)
        folder.m_real = real;
    return folder;
}

HeldFolder HeldFolder::openBeneath(const HeldFolder &within, const QByteArray &relative)
{
    if (!within.isOpen()) {
        errno = EBADF;
        return {};
    }
    QByteArray rest = relative;
    // openat2 refuses an absolute path under RESOLVE_BENEATH, so "/a/b" is taken as "a/b", and an
    // empty rest as the folder itself.
    while (rest.startsWith('/'))
        rest.remove(0, 1);
    if (rest.isEmpty())
        rest = ".";
    int fd = openat2Beneath(within.fd(), rest);
    // Older kernels (before 5.6) have no openat2; an absolute link refused may still lead
    // back inside; a rename elsewhere meanwhile makes openat2 give up (EAGAIN).
    if (fd < 0 && (errno == ENOSYS || errno == EXDEV || errno == EAGAIN))
        fd = walkBeneath(within.fd(), within.real(), rest);
    if (fd < 0)
        return {};
    const QByteArray path = rest == "." ? within.path() : within.path() + '/' + rest;
    // ".." after a link cannot be worked out from the text alone, so such a path gets no real
    // path.
    const QByteArray real =
        within.real().isEmpty() || rest.contains("..") ? QByteArray() : within.real() + '/' + rest;
    HeldFolder folder(fd, path, {});
    // Only a real path that leads to this folder still; a link inside resolves elsewhere.
    struct stat st;
    // lstat does not follow the last part, so a link there leaves the real path empty.
    if (!real.isEmpty() && ::lstat(real.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        FolderIdentity{st.st_dev, st.st_ino} == folder.m_id)
        folder.m_real = real;
    return folder;
}

HeldFolder HeldFolder::duplicate() const
{
    if (!isOpen())
        return {};
    // If fcntl fails, the copy holds -1 and is simply not open.
    HeldFolder copy(::fcntl(m_fd, F_DUPFD_CLOEXEC, 0), m_path, m_real);
    return copy;
}

QByteArray HeldFolder::pathOf(const QByteArray &name) const
{
    static const bool proc = ::access("/proc/self/fd", F_OK) == 0;
    if (!proc || m_fd < 0)
        return name.isEmpty() ? m_path : m_path + '/' + name;
    char self[32];
    // For descriptor 7 and name "a" this gives "/proc/self/fd/7/a", good only while this object
    // keeps the descriptor open.
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_fd);
    return name.isEmpty() ? QByteArray(self) : QByteArray(self) + '/' + name;
}

template <typename Open> HeldFolders::Held HeldFolders::find(const QByteArray &key, Open open)
{
    // An expired entry locks to null, so the folder is opened again and the insert below replaces
    // the entry. Failures are not stored.
    if (Held known = m_known.value(key).lock())
        return known;
    HeldFolder opened = open();
    if (!opened.isOpen())
        return nullptr;
    Held held = std::make_shared<const HeldFolder>(std::move(opened));
    m_known.insert(key, held);
    return held;
}

HeldFolders::Held HeldFolders::open(const QByteArray &path)
{
    // The leading slash keeps these keys apart from those of openBeneath, which start with a
    // digit, as in "8:12:a".
    return find('/' + path, [&] { return HeldFolder::open(path); });
}

HeldFolders::Held HeldFolders::openBeneath(const HeldFolder &within, const QByteArray &relative)
{
    const QByteArray key = QByteArray::number(quint64(within.id().device)) + ':' +
                           QByteArray::number(quint64(within.id().inode)) + ':' + relative;
    return find(key, [&] { return HeldFolder::openBeneath(within, relative); });
}
