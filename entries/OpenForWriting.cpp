#include "entries/OpenForWriting.h"

#include "entries/FileSystemKind.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>

bool IsOpenForWriting(int fd)
{
    // Only where the kernel keeps the leases does a refusal mean a writer on this machine.
    const std::optional<FileSystemKind> kind = KindOfFileSystemAt(fd);
    if (!kind || !kind->leasesLocal)
        return false;
    // A writer opening the file while the lease is held breaks it and the holder is signalled:
    // with SIGURG, ignored unless handled, rather than SIGIO, which would end the program.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0)
        return false;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
}
