#include "transfer/StagedFile.h"

#include "entries/FileSystemKind.h"
#include "transfer/ContainerTrust.h"
#include "transfer/ContentCopy.h"
#include "transfer/CopyMode.h"
#include "transfer/Descriptor.h"
#include "transfer/FileAttributes.h"
#include "transfer/FileLook.h"
#include "transfer/FolderIdentity.h"
#include "transfer/FolderPaths.h"
#include "transfer/HiddenNames.h"
#include "transfer/LeftoverTemporaries.h"
#include "transfer/PathForm.h"
#include "transfer/SameContent.h"
#include "transfer/SameInode.h"
#include "transfer/SourceStillness.h"
#include "transfer/TargetLinks.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A refused mode change means a file system that keeps no permission bits of its own (FAT
// on a USB stick, FUSE drivers): the copy is still whole there.
bool modesUnsupported(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

// How often a source that changes while it is copied is copied before the copy gives up.
constexpr int SourceAttempts = 3;

} // namespace

StagedFile::~StagedFile()
{
    m_fd.reset(-1);
    dropTemporary();
}

StagedFile::Result StagedFile::failed(int error)
{
    m_error = error;
    return Result::Failed;
}

StagedFile::Result StagedFile::stage(const QString &from, const QString &to, Direction direction,
                                     LeftoverTemporaries *leftovers, const PathLook *seenFrom,
                                     const PathLook *seenTo, bool sourceKeepsModes,
                                     const HeldFolder *within, HeldFolders *folders,
                                     Descriptor opened)
{
    m_error = 0;
    m_folders = folders;
    m_state = State::None;
    m_wholeForBackup = false;
    const QByteArray fromPath = QFile::encodeName(from);
    Target target{QFile::encodeName(to), {}, false, {}};
    if (fromPath.isEmpty() || target.path.isEmpty())
        return failed(0);
    m_sourcePath = fromPath;
    Descriptor source = std::move(opened);
    struct stat fromStat;
    if (!openSource(fromPath, seenFrom, source, fromStat))
        return Result::Failed;
    // A copy that another user owns holds whatever that user put there.
    if (direction == Direction::FromContainer && !IsTrustedOwner(fromStat.st_uid))
        return failed(EPERM);
    if (const std::optional<Result> judged =
            judgeTarget(source.get(), fromStat, seenTo, direction, target, within))
        return *judged;
    if (!writeNew(source.get(), fromStat, target, leftovers) ||
        !applyMetadata(source.get(), fromStat, target, direction, sourceKeepsModes, leftovers))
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
    const auto isLooked = [&] {
        return S_ISREG(fromStat.st_mode) && fromStat.st_dev == looked.st_dev &&
               fromStat.st_ino == looked.st_ino;
    };
    // One opened ahead counts only if it is the file looked at; otherwise it is opened now.
    if (source.get() >= 0 && (::fstat(source.get(), &fromStat) != 0 || !isLooked()))
        source.reset(-1);
    if (source.get() < 0) {
        source.reset(retryOnInterrupt([&] {
            return ::open(fromPath.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        }));
        if (source.get() < 0)
            return fail(errno);
        if (::fstat(source.get(), &fromStat) != 0)
            return fail(errno);
    }
    // Something else may have taken the name between the look and the open.
    if (!isLooked())
        return fail(0);
    if (::fcntl(source.get(), F_SETFL, 0) != 0)
        return fail(errno);
    return true;
}

bool StagedFile::findTarget(const PathLook *seen, Target &target, const HeldFolder *within,
                            HeldFolders &folders)
{
    if (within) {
        // The copy's folder lies beneath the container that the pass holds: a folder swapped
        // for a link that leads out is refused, and one swapped after this is not followed.
        const QByteArray prefix = within->path() + '/';
        if (!target.path.startsWith(prefix))
            return fail(EXDEV);
        QByteArray relative = target.path.mid(prefix.size());
        for (int hops = 0;; ++hops) {
            while (relative.startsWith('/'))
                relative.remove(0, 1);
            const qsizetype slash = relative.lastIndexOf('/');
            const QByteArray folder = slash < 0 ? QByteArray(".") : relative.left(slash);
            target.name = relative.mid(slash + 1);
            target.path = prefix + relative;
            m_dir = folders.openBeneath(*within, folder);
            if (!m_dir)
                return fail(errno);
            if (target.name.isEmpty() || target.name == "." || target.name == "..")
                return fail(0);
            target.exists = ::fstatat(m_dir->fd(), target.name.constData(), &target.st,
                                      AT_SYMLINK_NOFOLLOW) == 0;
            if (!target.exists && errno != ENOENT)
                return fail(errno);
            // What the caller saw at the path must be what the held folder holds.
            if (hops == 0 && seen &&
                (seen->exists != target.exists ||
                 (target.exists && !SameInode(seen->st, target.st))))
                return fail(EAGAIN);
            if (!target.exists || !S_ISLNK(target.st.st_mode))
                return true;
            // A link is followed beneath the container too, so that its file is replaced and
            // the link stays.
            char buffer[PATH_MAX];
            const ssize_t length =
                ::readlinkat(m_dir->fd(), target.name.constData(), buffer, sizeof buffer);
            if (hops == 40 || length <= 0 || length == sizeof buffer)
                return fail(ELOOP);
            const QByteArray link(buffer, length);
            if (link.startsWith('/')) {
                const QByteArray real = within->real();
                if (real.isEmpty() || !link.startsWith(real + '/'))
                    return fail(EXDEV);
                relative = link.mid(real.size() + 1);
            } else {
                relative = slash < 0 ? link : relative.left(slash) + '/' + link;
            }
        }
    }
    if (!FollowTargetLinks(target.path, target.st, target.exists, seen))
        return fail(errno);
    target.name = NameOf(target.path);
    if (target.name.isEmpty() || target.name == "." || target.name == "..")
        return fail(0);
    // The folder is opened once, by the path the list gives (its links followed), and must
    // hold what was judged; the file is placed through it.
    m_dir = folders.open(FolderOf(target.path));
    if (!m_dir)
        return fail(errno);
    struct stat held;
    const bool there =
        ::fstatat(m_dir->fd(), target.name.constData(), &held, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there && errno != ENOENT)
        return fail(errno);
    if (there != target.exists || (there && !SameInode(held, target.st)))
        return fail(EAGAIN);
    return true;
}

std::optional<StagedFile::Result> StagedFile::judgeTarget(int source, const struct stat &fromStat,
                                                          const PathLook *seen, Direction direction,
                                                          Target &target, const HeldFolder *within)
{
    HeldFolders own;
    if (!findTarget(seen, target, within, m_folders ? *m_folders : own))
        return Result::Failed;
    const QByteArray &name = target.name;
    // A file named with a wildcard would be taken for a pattern by every later look at it.
    if (FormOfPath(target.path) == PathForm::Pattern)
        return failed(0);
    m_folder = FolderOf(target.path);
    m_target = target.path;
    m_targetName = name;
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
    // Backing up, the copy is the running user's own and no other file's: a copy with other
    // names (a hard link from outside), or another user's file, is never changed in place
    // but replaced by a new file, so that the other names keep the old one. Where the file
    // system shows one owner for every file (FAT, exFAT), a new file would show it too.
    bool keepable = true;
    if (direction == Direction::ToContainer) {
        struct stat folderSt;
        const bool oneOwner = ::fstat(m_dir->fd(), &folderSt) == 0 &&
                              MountOwnerOf(m_dir->fd(), folderSt) == toStat.st_uid;
        keepable = toStat.st_nlink <= 1 && (toStat.st_uid == ::geteuid() || oneOwner);
    }
    // The source itself, under its own name (however spelt): nothing to copy.
    struct stat sourceFolder;
    const bool itself = SameInode(toStat, fromStat) && NameOf(m_sourcePath) == name &&
                        ::stat(FolderOf(m_sourcePath).constData(), &sourceFolder) == 0 &&
                        FolderIdentity{sourceFolder.st_dev, sourceFolder.st_ino} == m_dir->id();
    // The same file under another name already holds exactly this content.
    if ((keepable || itself) && replaceable && SameInode(toStat, fromStat)) {
        m_state = State::KeptWhole;
        return Result::InPlace;
    }
    if (keepable) {
        if (const std::optional<Result> kept =
                keepIfSame(source, fromStat, toStat, direction, replaceable))
            return *kept;
    }
    if (!replaceable)
        return failed(0);
    // Only a rename replaces, and a folder that keeps every name (append-only or
    // immutable) would keep the hidden one it needs.
    if (!FolderTakesNamesBack(m_dir->fd()))
        return failed(EPERM);
    return std::nullopt;
}

bool StagedFile::writeNew(int source, struct stat &fromStat, const Target &target,
                          LeftoverTemporaries *leftovers)
{
    if (leftovers) {
        leftovers->removeFor(*m_dir, target.name);
    } else {
        LeftoverTemporaries once;
        once.removeFor(*m_dir, target.name);
    }
    if (!openTemporary(target.name, leftovers))
        return fail(errno);
    m_target = target.path;
    m_replaces = target.exists;
    if (target.exists)
        m_targetBefore = target.st;

    // A source written to while it is read gives a torn copy: it is looked at again after
    // the copy, and copied again while it changes.
    const struct stat opened = fromStat;
    for (int attempt = 1;; ++attempt) {
        m_operations->sourceOpened(source);
        errno = 0;
        std::optional<struct stat> after;
        if (!CopyContent(source, m_fd.get(), fromStat, m_folder, m_operations->unsizedLimit(),
                         after, m_operations->watch()))
            return fail(errno);
        struct stat now;
        if (after)
            now = *after;
        else if (::fstat(source, &now) != 0)
            return fail(errno);
        if (SameLook(now, fromStat) && !BeingCut(now, opened))
            return true;
        // A file only appended to still begins with what was copied: a log copied up to its
        // size at open. Only one at least as long as it was at the first open, with a copy as
        // long: a file saved anew (cut to nothing, then written) met when it was empty or short
        // begins with that short copy too.
        struct stat copied;
        if (now.st_size > fromStat.st_size && now.st_size >= opened.st_size &&
            ::fstat(m_fd.get(), &copied) == 0 && copied.st_size >= opened.st_size &&
            copied.st_size <= now.st_size &&
            SameContent(m_fd.get(), source, copied.st_size,
                        copied.st_dev == now.st_dev ? now.st_dev : 0))
            return true;
        if (attempt == SourceAttempts)
            return fail(EBUSY);
        // A file that reports no size is read in sequence, from where the last attempt ended.
        if (::ftruncate(m_fd.get(), 0) != 0 || ::lseek(source, 0, SEEK_SET) != 0)
            return fail(errno);
        WaitForStillness(source, opened);
        if (::fstat(source, &fromStat) != 0)
            return fail(errno);
    }
}

bool StagedFile::applyMetadata(int source, const struct stat &fromStat, const Target &target,
                               Direction direction, bool sourceKeepsModes,
                               LeftoverTemporaries *leftovers)
{
    const bool toExists = target.exists;
    const struct stat &toStat = target.st;
    if (direction == Direction::FromContainer && toExists &&
        (toStat.st_uid != ::geteuid() || toStat.st_gid != ::getegid())) {
        // A restored file keeps the owner of the file it replaces where the system allows
        // it (as root), or at least its group; changing the owner first keeps the mode bits
        // set below. A copy in the container is the running user's, whoever owned the
        // file it replaces there.
        if (::fchown(m_fd.get(), toStat.st_uid, toStat.st_gid) != 0) {
            [[maybe_unused]] const int groupOnly =
                ::fchown(m_fd.get(), static_cast<uid_t>(-1), toStat.st_gid);
        }
    }
    // The content's own attributes travel with it. Who may read the file is the source's when
    // backing up; restoring, a replaced file keeps its own, and a new one has its folder's
    // default, which it took when it was made.
    FileAttributes wanted, made;
    if (!ReadAttributes(source, wanted, direction == Direction::ToContainer) ||
        !ReadAttributes(m_fd.get(), made))
        return fail(errno);
    // A source whose file system keeps none (a stick) leaves a replaced file its own.
    const QByteArray held = m_dir->pathOf(target.name); // the target in the folder held
    if (!wanted.kept && toExists &&
        !ReadAttributes(held.constData(), wanted, direction == Direction::ToContainer))
        return fail(errno);
    if (direction == Direction::FromContainer)
        wanted.acl = made.acl;
    if (direction == Direction::FromContainer && toExists && !ReadAcl(held.constData(), wanted.acl))
        return fail(errno);
    if (!ApplyUserAttributes(m_fd.get(), wanted, made) ||
        !ApplyAcl(m_fd.get(), wanted.acl, made.acl))
        return fail(errno);
    const mode_t mode = ModeOfCopy(
        direction, fromStat.st_mode, toExists ? std::optional(toStat.st_mode) : std::nullopt,
        sourceKeepsModes,
        [&](mode_t asked) { return ModeUnderDefaultAcl(m_dir->pathOf({}).constData(), asked); },
        CurrentUmask);
    if (!applyMode(mode, leftovers))
        return false;
    const struct timespec times[2] = {fromStat.st_atim, fromStat.st_mtim};
    if (::futimens(m_fd.get(), times) != 0)
        return fail(errno);
    return true;
}

bool StagedFile::wholeForBackup(int listed, int copy, const struct stat &listedStat,
                                const struct stat &copyStat)
{
    // A restore leaves a file its own bits and ACL; a backup would give them to the copy.
    if ((listedStat.st_mode & 07777) != (copyStat.st_mode & 07777))
        return false;
    FileAttributes ofListed, ofCopy;
    if (!ReadAttributes(listed, ofListed) || !ReadAttributes(copy, ofCopy))
        return false;
    // Where either keeps none, a backup leaves the copy's as they are.
    return !ofListed.kept || !ofCopy.kept ||
           (ofListed.user == ofCopy.user && ofListed.acl == ofCopy.acl);
}

bool StagedFile::applyMode(mode_t mode, LeftoverTemporaries *leftovers)
{
    // A folder that showed it keeps no bits is not asked again: on a stick each asking goes
    // through the driver, which takes the bits and drops them.
    const std::optional<bool> kept = leftovers ? leftovers->keepsModes(*m_dir) : std::nullopt;
    if (kept == false)
        return true;
    if (m_operations->changeMode(m_fd.get(), mode) != 0) {
        if (!modesUnsupported(errno))
            return fail(errno);
        if (leftovers)
            leftovers->learnModes(*m_dir, false);
        return true;
    }
    struct stat made;
    if (leftovers && !kept && ::fstat(m_fd.get(), &made) == 0)
        leftovers->learnModes(*m_dir, (made.st_mode & 0777) == (mode & 0777));
    return true;
}

std::optional<StagedFile::Result> StagedFile::keepIfSame(int source, const struct stat &fromStat,
                                                         const struct stat &toStat,
                                                         Direction direction, bool replaceable)
{
    if (fromStat.st_size != toStat.st_size)
        return std::nullopt;
    // Read without touching its access time where the file is ours to read so.
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const char *name = m_targetName.constData();
    int fd = ::openat(m_dir->fd(), name, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = ::openat(m_dir->fd(), name, flags);
    Descriptor target(fd);
    struct stat held;
    if (target.get() < 0 || ::fstat(target.get(), &held) != 0 || held.st_dev != toStat.st_dev ||
        held.st_ino != toStat.st_ino || held.st_size != fromStat.st_size)
        return std::nullopt;
    m_operations->sourceOpened(source);
    // Either written to meanwhile, the comparison proves nothing.
    struct stat now, targetNow;
    const dev_t device = fromStat.st_dev == held.st_dev ? held.st_dev : 0;
    if (!SameContent(source, target.get(), fromStat.st_size, device, m_operations->watch()) ||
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
            if (m_operations->changeMode(target.get(), mode) != 0)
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
        m_state = replaceable ? State::KeptWhole : State::KeptReadOnly;
        m_wholeForBackup =
            replaceable && (direction == Direction::ToContainer ||
                            wholeForBackup(target.get(), source, adjustedLook, fromStat));
        return Result::InPlace;
    }
    // Changed, so it waits with the new files to be put on the disk, looked at after every
    // change.
    m_targetBefore = adjustedLook;
    m_fd.reset(target.release());
    m_state = State::ChangedInPlace;
    m_replaces = true;
    return Result::Staged;
}

bool StagedFile::openTemporary(const QByteArray &name, LeftoverTemporaries *leftovers)
{
    // Readable by its owner only until it is whole.
    m_fd.reset(m_operations->openAnonymous(m_dir->fd(), 0600));
    if (m_fd.get() >= 0) {
        // Held from the start, so that the hidden name it may get when placed is never
        // taken for a leftover; without it, it may only take its target's name at once.
        const bool locked = ::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0;
        m_state = locked ? State::Unnamed : State::UnnamedUnlocked;
        return true;
    }
    // No anonymous files here (FAT, older kernels): a hidden name of the one form that the
    // next copy to this target knows for a leftover, in a folder that lets it go again.
    if (!(leftovers ? leftovers->takesNamesBack(*m_dir) : FolderTakesNamesBack(m_dir->fd()))) {
        errno = EPERM;
        return false;
    }
    m_fd.reset(MakeHiddenFile(*m_dir, name, m_temporaryName));
    if (m_fd.get() < 0)
        return false;
    m_state = State::Hidden;
    m_temporary = m_folder + '/' + m_temporaryName;
    return true;
}
