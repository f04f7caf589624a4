#include "entries/OpenForWriting.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>

namespace
{

// Where the kernel itself keeps the leases, a refusal means a writer on this machine. A network
// file system may answer from a cache of its own (CIFS refuses a lease with EAGAIN without any
// writer), so it is not asked; on FUSE the kernel answers, for this machine's writers only.
bool leaseTellsWriters(int fd)
{
    struct statfs fs {
    };
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (fs.f_type) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case MSDOS_SUPER_MAGIC: // FAT
    case EXFAT_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC: // exFAT or NTFS sticks through FUSE, among others
        return true;
    default:
        return false;
    }
}

} // namespace

bool IsOpenForWriting(int fd)
{
    if (!leaseTellsWriters(fd))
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
