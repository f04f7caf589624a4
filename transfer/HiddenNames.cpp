#include "transfer/HiddenNames.h"

#include "transfer/Descriptor.h"
#include "transfer/SameInode.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr qsizetype RandomLength = 8;
constexpr qsizetype CheckLength = 4;
// What follows the prefix of every hidden name.
constexpr qsizetype MarkLength = RandomLength + CheckLength;

bool isLetterOrDigit(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The letters that end a hidden name: a check of all before them, so that no name a person
// gives a file, even of the same look, passes for one that the program made.
QByteArray checkOf(const QByteArray &start)
{
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayLiteral("Brovena hidden file\n") + start, QCryptographicHash::Sha256);
    QByteArray check(CheckLength, Qt::Uninitialized);
    for (qsizetype i = 0; i < CheckLength; ++i)
        check[i] = Letters[static_cast<unsigned char>(digest[i]) % (sizeof Letters - 1)];
    return check;
}

// The hidden names that this process's copies hold. The lock on them is not enough within
// one process on every file system: a FUSE driver such as exFAT's gives each spelling of a
// folder's name its own inode, and a lock taken through one spelling does not show through
// another. Their random letters make the names alone tell.
QMutex heldMutex;
QSet<QByteArray> heldNames;

} // namespace

QByteArray TemporaryPrefix(const QByteArray &name)
{
    constexpr qsizetype around = qsizetype(sizeof "..brovena-") - 1 + MarkLength;
    qsizetype keep = qMin<qsizetype>(name.size(), NAME_MAX - around);
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return '.' + name.left(keep) + ".brovena-";
}

QByteArray HiddenName(const QByteArray &name)
{
    QByteArray start = TemporaryPrefix(name);
    for (qsizetype i = 0; i < RandomLength; ++i)
        start += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))];
    return start + checkOf(start);
}

bool IsHiddenName(const QByteArray &name)
{
    if (name.size() < qsizetype(sizeof ".x.brovena-") - 1 + MarkLength || !name.startsWith('.'))
        return false;
    const QByteArray start = name.chopped(CheckLength);
    if (!start.chopped(RandomLength).endsWith(".brovena-"))
        return false;
    for (qsizetype i = name.size() - MarkLength; i < name.size(); ++i) {
        if (!isLetterOrDigit(name[i]))
            return false;
    }
    return name.endsWith(checkOf(start));
}

QByteArray PrefixOfHiddenName(const QByteArray &hidden)
{
    return hidden.chopped(MarkLength);
}

bool HiddenNameHeld(const QByteArray &hidden)
{
    const QMutexLocker lock(&heldMutex);
    return heldNames.contains(hidden);
}

void HoldHiddenName(const QByteArray &hidden)
{
    const QMutexLocker lock(&heldMutex);
    heldNames.insert(hidden);
}

void ReleaseHiddenName(const QByteArray &hidden)
{
    const QMutexLocker lock(&heldMutex);
    heldNames.remove(hidden);
}

int MakeHiddenFile(const HeldFolder &folder, const QByteArray &name, QByteArray &hidden)
{
    for (int attempt = 0;; ++attempt) {
        const QByteArray made = HiddenName(name);
        // Held before it shows, so that no sweep of this process takes it.
        HoldHiddenName(made);
        Descriptor fd(retryOnInterrupt([&] {
            return ::openat(folder.fd(), made.constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        }));
        if (fd.get() < 0) {
            const int error = errno;
            ReleaseHiddenName(made);
            if (error == EEXIST && attempt < 100)
                continue;
            errno = error;
            return -1;
        }
        // Locked before anything is written, so that no other instance's sweep takes it.
        struct stat opened, named;
        const bool locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
        const int error = locked ? 0 : errno;
        if (!locked || ::fstat(fd.get(), &opened) != 0 ||
            ::fstatat(folder.fd(), made.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameInode(opened, named)) {
            // Without the lock the file could be taken for a leftover at any moment: it is
            // not made here. A file swept in the moment before the lock is made anew.
            if (!locked) {
                ::unlinkat(folder.fd(), made.constData(), 0);
                ReleaseHiddenName(made);
                errno = error == EWOULDBLOCK ? ENOLCK : error;
                return -1;
            }
            ReleaseHiddenName(made);
            if (attempt < 100)
                continue;
            errno = EAGAIN;
            return -1;
        }
        hidden = made;
        return fd.release();
    }
}

void RemoveHiddenFile(const HeldFolder &folder, const QByteArray &hidden)
{
    ::unlinkat(folder.fd(), hidden.constData(), 0);
    ReleaseHiddenName(hidden);
}
