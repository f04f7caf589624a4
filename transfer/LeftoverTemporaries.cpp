#include "transfer/LeftoverTemporaries.h"

#include "entries/FileSystemKind.h"
#include "transfer/Descriptor.h"
#include "transfer/HiddenNames.h"
#include "transfer/SameInode.h"

#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Whether a folder with these flags lets a name made there go again.
bool flagsTakeNamesBack(int flags)
{
    return !(flags & (FS_APPEND_FL | FS_IMMUTABLE_FL));
}

// mountOwner: files owned by it count as the program's too.
void removeIfLeftover(const HeldFolder &folder, const QByteArray &name,
                      std::optional<uid_t> mountOwner)
{
    if (HiddenNameHeld(name) || !IsHiddenName(name))
        return;
    struct stat seen;
    if (::fstatat(folder.fd(), name.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(seen.st_mode) || (seen.st_uid != ::geteuid() && seen.st_uid != mountOwner))
        return;
    Descriptor file(::openat(folder.fd(), name.constData(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !SameInode(opened, seen))
        return;
    // A copy still writing it holds the lock; where no lock can be taken, nothing shows
    // that none is held, and the file stays.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    // Still the file that was locked, under that name.
    struct stat now;
    if (::fstatat(folder.fd(), name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameInode(now, opened))
        return;
    ::unlinkat(folder.fd(), name.constData(), 0);
}

} // namespace

LeftoverTemporaries::Folder *LeftoverTemporaries::folder(const HeldFolder &folder)
{
    // Each folder's leftovers are read once.
    if (!folder.isOpen())
        return nullptr;
    auto known = m_folders.find(folder.id());
    if (known == m_folders.end()) {
        known = m_folders.insert(folder.id(), {});
        struct stat st;
        if (::fstat(folder.fd(), &st) == 0)
            known->mountOwner = MountOwnerOf(folder.fd(), st);
        // Read through a descriptor of its own: the listing moves it on.
        const int listed = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DIR *dir = listed >= 0 ? ::fdopendir(listed) : nullptr) {
            while (const dirent *entry = ::readdir(dir)) {
                const QByteArray found(entry->d_name);
                if (IsHiddenName(found))
                    known->byPrefix[PrefixOfHiddenName(found)].append(found);
            }
            ::closedir(dir);
        } else if (listed >= 0) {
            ::close(listed);
        }
    }
    return &*known;
}

void LeftoverTemporaries::removeFor(const HeldFolder &folder, const QByteArray &name)
{
    Folder *known = this->folder(folder);
    if (!known)
        return;
    const QList<QByteArray> names = known->byPrefix.take(TemporaryPrefix(name));
    for (const QByteArray &leftover : names)
        removeIfLeftover(folder, leftover, known->mountOwner);
}

void LeftoverTemporaries::removeAllIn(const HeldFolder &folder)
{
    Folder *known = this->folder(folder);
    if (!known)
        return;
    const QHash<QByteArray, QList<QByteArray>> all = std::exchange(known->byPrefix, {});
    for (const QList<QByteArray> &names : all) {
        for (const QByteArray &leftover : names)
            removeIfLeftover(folder, leftover, known->mountOwner);
    }
}

bool LeftoverTemporaries::takesNamesBack(const HeldFolder &folder)
{
    Folder *known = this->folder(folder);
    if (known && known->withoutFlags)
        return true;
    int flags = 0;
    if (folder.fd() < 0 || ::ioctl(folder.fd(), FS_IOC_GETFLAGS, &flags) == 0)
        return flagsTakeNamesBack(flags);
    // No such flags here; a missing folder fails on its own.
    if (known && (errno == ENOTTY || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
        known->withoutFlags = true;
    return true;
}

std::optional<bool> LeftoverTemporaries::keepsModes(const HeldFolder &folder)
{
    const Folder *known = this->folder(folder);
    return known ? known->keepsModes : std::nullopt;
}

void LeftoverTemporaries::learnModes(const HeldFolder &folder, bool kept)
{
    if (Folder *known = this->folder(folder))
        known->keepsModes = kept;
}
