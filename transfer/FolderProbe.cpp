#include "transfer/FolderProbe.h"

#include "transfer/Descriptor.h"
#include "transfer/FolderPaths.h"
#include "transfer/HiddenNames.h"
#include "transfer/LeftoverTemporaries.h"

#include <cerrno>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The name with its ASCII letters in the other case: every file system that folds case at
// all folds these, whatever it does with other letters. Empty when nothing would change.
QByteArray otherCase(const QByteArray &name)
{
    QByteArray other = name;
    bool changed = false;
    for (char &c : other) {
        if (isAsciiLetter(c)) {
            c ^= 0x20;
            changed = true;
        }
    }
    return changed ? other : QByteArray();
}

// The first name the folder lists that has a letter to put in another case.
QByteArray nameWithLetters(const QByteArray &folder)
{
    QByteArray found;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != ".." && !otherCase(name).isEmpty()) {
                found = name;
                break;
            }
        }
        ::closedir(dir);
    }
    return found;
}

bool lists(const QByteArray &folder, const QByteArray &name)
{
    bool listed = false;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (name == entry->d_name) {
                listed = true;
                break;
            }
        }
        ::closedir(dir);
    }
    return listed;
}

// Whether the folder folds case, from a name in it, without writing; none when the looks
// cannot tell.
std::optional<bool> foldsByLookup(const QByteArray &folder, const QByteArray &name)
{
    const QByteArray other = otherCase(name);
    if (name.isEmpty() || other.isEmpty() || name.contains('/'))
        return std::nullopt;
    struct stat st, otherSt;
    if (::lstat((folder + '/' + name).constData(), &st) != 0)
        return std::nullopt;
    if (::lstat((folder + '/' + other).constData(), &otherSt) != 0)
        return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
    if (st.st_dev == otherSt.st_dev && st.st_ino == otherSt.st_ino)
        return true;
    // Some drivers (FUSE) give each spelling of one name its own inode: the folder's own
    // list tells two files from one file found under two spellings.
    return !lists(folder, other);
}

// A mode set on the file reads back, twice, so that a mount that shows every file with
// one fixed mode is not taken for keeping the one asked for.
bool keepsModes(int fd)
{
    for (const mode_t mode : {mode_t(0640), mode_t(0600)}) {
        struct stat st;
        if (::fchmod(fd, mode) != 0 || ::fstat(fd, &st) != 0 || (st.st_mode & 07777) != mode)
            return false;
    }
    return true;
}

} // namespace

FolderTraits ProbeFolder(const QByteArray &folder, bool needModes, const QByteArray &knownName)
{
    FolderTraits traits;
    if (!needModes) {
        std::optional<bool> folds;
        if (!knownName.isEmpty())
            folds = foldsByLookup(folder, knownName);
        if (!folds)
            folds = foldsByLookup(folder, nameWithLetters(folder));
        if (folds) {
            traits.foldsCase = *folds;
            return traits;
        }
    }

    // Opened once: the probe is made, looked up and removed in this very folder.
    const HeldFolder held = HeldFolder::open(folder);
    if (!held.isOpen())
        return traits;
    if (!FolderTakesNamesBack(held.fd())) {
        // A probe's name could never be removed here (append-only): what the names tell,
        // and the modes from a file without a name, where the file system makes one.
        if (needModes) {
            if (const std::optional<bool> folds = foldsByLookup(
                    folder, knownName.isEmpty() ? nameWithLetters(folder) : knownName))
                traits.foldsCase = *folds;
            const Descriptor unnamed(
                ::openat(held.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
            traits.keepsModes = unnamed.get() >= 0 && keepsModes(unnamed.get());
        }
        return traits;
    }

    // A probe that a killed pass left behind goes first, as any leftover would.
    static const QByteArray probeName = QByteArrayLiteral("Brovena-probe");
    LeftoverTemporaries leftovers;
    leftovers.removeFor(held, probeName);
    // Locked while it exists, so that no other pass takes it for a leftover; where no lock
    // can be taken, no probe is made.
    QByteArray name;
    Descriptor probe(MakeHiddenFile(held, probeName, name));
    if (probe.get() < 0)
        return traits; // read-only, full, gone or without locks: the cautious answers
    struct stat st;
    traits.foldsCase =
        ::fstatat(held.fd(), otherCase(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
        errno != ENOENT;
    traits.keepsModes = keepsModes(probe.get());
    RemoveHiddenFile(held, name);
    return traits;
}

FolderProbe::FolderProbe(Learn learn) : m_learn(std::move(learn)) {}

FolderTraits FolderProbe::traits(const QByteArray &folder, bool needModes,
                                 const QByteArray &knownName)
{
    const std::optional<FolderIdentity> id = FolderIdentityOf(folder);
    return id ? traits(*id, folder, needModes, knownName) : FolderTraits();
}

FolderTraits FolderProbe::traits(const FolderIdentity &id, const QByteArray &folder, bool needModes,
                                 const QByteArray &knownName)
{
    auto known = m_known.find(id);
    if (known == m_known.end() || (needModes && !known->modesLearnt)) {
        const Known learnt{m_learn(folder, needModes, knownName), needModes};
        known = m_known.insert(id, learnt);
    }
    return known->traits;
}
