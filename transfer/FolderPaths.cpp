/*
 * Splits encoded paths at their last slash, flushes a folder's entries through the given
 * operations, and reads inode flags to tell whether names can be removed again.
 */
#include "transfer/FolderPaths.h"

#include "transfer/Descriptor.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

bool FolderTakesNamesBack(int folder)
{
    int flags = 0;
    if (folder < 0 || ::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0)
        return true; // no such flags here; a missing folder fails on its own
    return !(flags & (FS_APPEND_FL | FS_IMMUTABLE_FL));
}

bool FolderTakesNamesBack(const QByteArray &folder)
{
    // A failed open leaves a negative descriptor, which the overload answers with true.
    Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    return FolderTakesNamesBack(dir.get());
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
    // Without a slash lastIndexOf gives -1, so mid(0) keeps it all; "a/" gives an empty name.
    return path.mid(path.lastIndexOf('/') + 1);
}

bool FlushFolder(const QByteArray &folder, const FileOperations &operations)
{
    return FlushFolder(HeldFolder::open(folder), operations);
}

bool FlushFolder(const HeldFolder &folder, const FileOperations &operations)
{
    if (!folder.isOpen())
        return false;
    return retryOnInterrupt([&] { return operations.syncFolder(folder.fd(), folder.path()); }) == 0;
}
