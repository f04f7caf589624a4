#pragma once

#include <optional>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

// What the program knows of one kind of file system, by the magic number of its super block
// (statfs's f_type). The list's lease and the copies both ask it, so it lives beside the list,
// which the copies may reach and which reaches nothing of theirs. What the super block cannot
// tell (FUSE hides its driver) is learnt from the folder itself (transfer/FolderProbe).
struct FileSystemKind {
    // How names in a folder compare.
    enum class Names {
        Exact,       // different bytes, different files
        AsciiFold,   // ASCII letters may match in either case (XFS can be made so)
        MarkedFolds, // folders marked for it (FS_CASEFOLD_FL) fold case, the others are exact
        Folded,      // names meet where their folded forms do (exFAT: one name a file, no short
                     // aliases, folded by its up-case table, which FoldedName covers)
        Unknowable,  // case folding, short-name aliases and the like: any name may meet any other
    };

    // How far one sync reaches, which decides how a batch of new files is put on the disk
    // before their lines show.
    enum class SyncReach {
        // Each file is synced alone, and each folder that took names: FUSE drivers in
        // general, NFS, FAT, where a file system's own sync may do less than fsync.
        EachFile,
        // One syncfs writes every file's data and metadata and then flushes the disk's cache,
        // as fsync would for each file (where the kernel reports its write-back errors, from
        // Linux 5.8): ext2/3/4, XFS, btrfs, F2FS.
        FileSystem,
        // One fsync of any file or folder there writes everything the driver holds and then
        // the whole device: exFAT through exfat-fuse, which answers every fsync and fsyncdir
        // by writing all its nodes, its allocation maps and then the device.
        Device,
    };
    SyncReach sync = SyncReach::EachFile;
    // The kernel itself keeps the leases, so that a refused one means a writer on this machine.
    // A network file system may answer from a cache of its own (CIFS refuses a lease with
    // EAGAIN without any writer); on FUSE the kernel answers, for this machine's writers only.
    bool leasesLocal = false;
    // No owners of its own (FAT, exFAT, and the FUSE drivers for them): every file shows the
    // mount's owner, which need not be the program's own.
    bool ownersFromMount = false;
    // Files may share blocks, so that a map of their extents can show them alike.
    bool sharesBlocks = false;
    Names names = Names::Unknowable;
    // With Names::MarkedFolds: folders without the flags at all (ENOTTY) fold no case, as
    // tmpfs learned the flags and case folding together.
    bool foldsOnlyWithFlags = false;
};

// The kind of file system of this magic number; an unknown one has every trait off.
FileSystemKind KindOfFileSystem(unsigned long type);
// The kind of file system that holds fd; none when fstatfs fails.
std::optional<FileSystemKind> KindOfFileSystemAt(int fd);
// The kind of the file system of fs (its statfs) and device (its st_dev), FUSE told apart
// where its volume can be: exFAT through FUSE is trusted with more than other drivers. It reads
// the mount table and the device, so it is asked once a folder, not once a file.
FileSystemKind KindOfFileSystem(const struct statfs &fs, dev_t device);

// True when the FUSE file system of fs (its statfs) and device (its st_dev) is an exFAT volume,
// as the volume's boot sector (or, where the program may not read the device, udev's record of
// it) tells: FUSE shows only itself in statfs.
bool ExfatThroughFuse(const struct statfs &fs, dev_t device);

// The owner every file shows in folder (st: its stat) where the file system keeps no owners
// of its own: the mount's. None elsewhere.
std::optional<uid_t> MountOwnerOf(int folder, const struct stat &st);
