#include "entries/FileSystemKind.h"

#include <linux/magic.h>
#include <sys/statfs.h>

FileSystemKind KindOfFileSystem(unsigned long type)
{
    using Names = FileSystemKind::Names;
    FileSystemKind kind;
    switch (type) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case F2FS_SUPER_MAGIC:
        kind.syncsWhole = true;
        kind.leasesLocal = true;
        kind.names = Names::MarkedFolds;
        break;
    case XFS_SUPER_MAGIC:
        kind.syncsWhole = true;
        kind.leasesLocal = true;
        kind.sharesBlocks = true;
        kind.names = Names::AsciiFold;
        break;
    case BTRFS_SUPER_MAGIC:
        kind.syncsWhole = true;
        kind.leasesLocal = true;
        kind.sharesBlocks = true;
        kind.names = Names::Exact;
        break;
    case TMPFS_MAGIC:
        kind.leasesLocal = true;
        kind.names = Names::MarkedFolds;
        kind.foldsOnlyWithFlags = true;
        break;
    case MSDOS_SUPER_MAGIC: // FAT
    case EXFAT_SUPER_MAGIC: // exFAT's own driver; the FUSE one shows as FUSE
    case FUSE_SUPER_MAGIC:  // exFAT or NTFS sticks through FUSE, among others
        kind.leasesLocal = true;
        kind.ownersFromMount = true;
        break;
    default:
        break;
    }
    return kind;
}

std::optional<FileSystemKind> KindOfFileSystemAt(int fd)
{
    struct statfs fs {
    };
    if (::fstatfs(fd, &fs) != 0)
        return std::nullopt;
    return KindOfFileSystem(static_cast<unsigned long>(fs.f_type));
}

std::optional<uid_t> MountOwnerOf(int folder, const struct stat &st)
{
    const std::optional<FileSystemKind> kind = KindOfFileSystemAt(folder);
    if (!kind || !kind->ownersFromMount)
        return std::nullopt;
    return st.st_uid;
}
