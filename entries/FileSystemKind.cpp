/*
 * Looks up the traits of a file system by the magic number in its statfs. A bare number or an open
 * descriptor is answered from the table alone. The overload that also takes a device first tests a
 * FUSE mount for exFAT: the device number leads through the mount table to a block device's path,
 * and the volume's boot sector or udev's record then decides. Where that test fails, the mount
 * gets the table's general FUSE entry, which promises less.
 */
#include "entries/FileSystemKind.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

using Names = FileSystemKind::Names;
using Sync = FileSystemKind::SyncReach;

struct Known {
    unsigned long type;
    FileSystemKind kind;
};

// Fields left out keep the defaults of FileSystemKind: FAT names no sync and no names, so it is
// synced file by file and its names are Unknowable.
constexpr Known Kinds[] = {
    // ext2 and ext3 too
    {EXT4_SUPER_MAGIC,
     {.sync = Sync::FileSystem, .leasesLocal = true, .names = Names::MarkedFolds}},
    {F2FS_SUPER_MAGIC,
     {.sync = Sync::FileSystem, .leasesLocal = true, .names = Names::MarkedFolds}},
    {XFS_SUPER_MAGIC,
     {.sync = Sync::FileSystem,
      .leasesLocal = true,
      .sharesBlocks = true,
      .names = Names::AsciiFold}},
    {BTRFS_SUPER_MAGIC,
     {.sync = Sync::FileSystem, .leasesLocal = true, .sharesBlocks = true, .names = Names::Exact}},
    {TMPFS_MAGIC, {.leasesLocal = true, .names = Names::MarkedFolds, .foldsOnlyWithFlags = true}},
    // FAT
    {MSDOS_SUPER_MAGIC, {.leasesLocal = true, .ownersFromMount = true}},
    // exFAT's own driver; the FUSE one shows as FUSE
    {EXFAT_SUPER_MAGIC, {.leasesLocal = true, .ownersFromMount = true}},
    // exFAT or NTFS sticks through FUSE, among others
    {FUSE_SUPER_MAGIC, {.leasesLocal = true, .ownersFromMount = true}},
};

// What exFAT through exfat-fuse is trusted with beyond other FUSE drivers.
constexpr FileSystemKind ExfatFuse{
    .sync = Sync::Device, .leasesLocal = true, .ownersFromMount = true, .names = Names::Folded};

// The block device mounted as device, from this process's mount table: FUSE shows only itself
// in statfs, and only the device tells what the driver reads.
QByteArray fuseBlockSource(dev_t device)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    // Major 8 and minor 17 give "8:17", the form of the table's third field.
    const QByteArray number =
        QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // A varying number of optional fields stands before the "-", so the type and the source
        // are counted from it: with the dash at index 7, they are fields 8 and 9.
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 3 || fields[2] != number || dash < 0 || dash + 2 >= fields.size())
            continue;
        if (fields[dash + 1] != "fuseblk")
            return {};
        return fields[dash + 2];
    }
    return {};
}

bool bootSectorSaysExfat(const QByteArray &source)
{
    const int dev = ::open(source.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (dev < 0)
        return false;
    char sector[11];
    const bool read = ::pread(dev, sector, sizeof sector, 0) == sizeof sector;
    ::close(dev);
    // The name follows three bytes of jump code and is padded with blanks to eight, hence the 11
    // bytes read; a shorter read counts as no exFAT.
    return read && std::memcmp(sector + 3, "EXFAT   ", 8) == 0;
}

bool udevSaysExfat(dev_t device)
{
    QFile record(QStringLiteral("/run/udev/data/b%1:%2").arg(major(device)).arg(minor(device)));
    if (!record.open(QIODevice::ReadOnly))
        return false;
    return record.readAll().split('\n').contains("E:ID_FS_TYPE=exfat");
}

} // namespace

bool ExfatThroughFuse(const struct statfs &fs, dev_t device)
{
    if (static_cast<unsigned long>(fs.f_type) != FUSE_SUPER_MAGIC)
        return false;
    const QByteArray source = fuseBlockSource(device);
    if (source.isEmpty())
        return false;
    // The device must be the one mounted: a source path names a block device.
    struct stat st;
    // st_rdev is the device the node stands for; st_dev would be the file system the node itself
    // lies in.
    if (::stat(source.constData(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != device)
        return false;
    // A false from the boot sector may only mean that the device could not be read, so udev is
    // asked after any false.
    return bootSectorSaysExfat(source) || udevSaysExfat(device);
}

FileSystemKind KindOfFileSystem(unsigned long type)
{
    for (const Known &known : Kinds) {
        if (known.type == type)
            return known.kind;
    }
    return {};
}

FileSystemKind KindOfFileSystem(const struct statfs &fs, dev_t device)
{
    if (ExfatThroughFuse(fs, device))
        return ExfatFuse;
    return KindOfFileSystem(static_cast<unsigned long>(fs.f_type));
}

std::optional<FileSystemKind> KindOfFileSystemAt(int fd)
{
    struct statfs fs {
    };
    if (::fstatfs(fd, &fs) != 0)
        return std::nullopt;
    // By number alone, so exFAT through FUSE gets the general FUSE entry here; leasesLocal and
    // ownersFromMount are the same in both.
    return KindOfFileSystem(static_cast<unsigned long>(fs.f_type));
}

std::optional<uid_t> MountOwnerOf(int folder, const struct stat &st)
{
    const std::optional<FileSystemKind> kind = KindOfFileSystemAt(folder);
    if (!kind || !kind->ownersFromMount)
        return std::nullopt;
    return st.st_uid;
}
