#include "entries/FileSystemKind.h"

#include <linux/magic.h>
#include <sys/statfs.h>

namespace
{

using Names = FileSystemKind::Names;

struct Known {
    unsigned long type;
    FileSystemKind kind;
};

constexpr Known Kinds[] = {
    // ext2 and ext3 too
    {EXT4_SUPER_MAGIC, {.syncsWhole = true, .leasesLocal = true, .names = Names::MarkedFolds}},
    {F2FS_SUPER_MAGIC, {.syncsWhole = true, .leasesLocal = true, .names = Names::MarkedFolds}},
    {XFS_SUPER_MAGIC,
     {.syncsWhole = true, .leasesLocal = true, .sharesBlocks = true, .names = Names::AsciiFold}},
    {BTRFS_SUPER_MAGIC,
     {.syncsWhole = true, .leasesLocal = true, .sharesBlocks = true, .names = Names::Exact}},
    {TMPFS_MAGIC, {.leasesLocal = true, .names = Names::MarkedFolds, .foldsOnlyWithFlags = true}},
    // FAT
    {MSDOS_SUPER_MAGIC, {.leasesLocal = true, .ownersFromMount = true}},
    // exFAT's own driver; the FUSE one shows as FUSE
    {EXFAT_SUPER_MAGIC, {.leasesLocal = true, .ownersFromMount = true}},
    // exFAT or NTFS sticks through FUSE, among others
    {FUSE_SUPER_MAGIC, {.leasesLocal = true, .ownersFromMount = true}},
};

} // namespace

FileSystemKind KindOfFileSystem(unsigned long type)
{
    for (const Known &known : Kinds) {
        if (known.type == type)
            return known.kind;
    }
    return {};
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
