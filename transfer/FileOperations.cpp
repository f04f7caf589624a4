/*
 * Passes each step of a copy straight to the system, with no state but two statics set on first
 * use, so threads can share one object.
 */
#include "transfer/FileOperations.h"

#include "transfer/Descriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int FileOperations::openAnonymous(int folder, mode_t mode) const
{
    // The file gets its name through /proc, or, without /proc, by a right that root has.
    static const bool namable = ::access("/proc/self/fd", F_OK) == 0 || ::geteuid() == 0;
    if (!namable) {
        // The errno of a file system without O_TMPFILE, so callers meet one kind of refusal.
        errno = EOPNOTSUPP;
        return -1;
    }
    return retryOnInterrupt(
        [&] { return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); });
}

int FileOperations::changeMode(int fd, mode_t mode) const
{
    // The umask does not cut these bits: under 022, 0666 stays 0666, where openat would give 0644.
    return ::fchmod(fd, mode);
}

void FileOperations::sourceOpened(int) const {}

off_t FileOperations::unsizedLimit() const
{
    return 64 * 1024 * 1024;
}

int FileOperations::syncFolder(int fd, const QByteArray &) const
{
    return ::fsync(fd);
}

int FileOperations::syncFileSystem(int fd) const
{
    return retryOnInterrupt([&] { return ::syncfs(fd); });
}

int FileOperations::syncFile(int fd) const
{
    return retryOnInterrupt([&] { return ::fsync(fd); });
}

CopyWatch *FileOperations::watch() const
{
    return nullptr;
}

std::shared_ptr<const FileOperations> FileOperations::System()
{
    // Made once, even when threads race to the first call.
    static const auto system = std::make_shared<const FileOperations>();
    return system;
}
