#include "transfer/FileOperations.h"

#include "transfer/Descriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

int openAnonymousFile(int folder, mode_t mode)
{
    // The file gets its name through /proc, or, without /proc, by a right that root has.
    static const bool namable = ::access("/proc/self/fd", F_OK) == 0 || ::geteuid() == 0;
    if (!namable) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return retryOnInterrupt(
        [&] { return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); });
}

} // namespace

const FileOperations &FileOperations::System()
{
    static const FileOperations system{
        openAnonymousFile,
        ::fchmod,
        nullptr,
        64 * 1024 * 1024,
        [](int fd, const QByteArray &) { return ::fsync(fd); },
        [](int fd) { return retryOnInterrupt([&] { return ::syncfs(fd); }); },
        [](int fd) { return retryOnInterrupt([&] { return ::fsync(fd); }); },
        nullptr};
    return system;
}
