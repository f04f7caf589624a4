#pragma once

#include <optional>

#include <sys/stat.h>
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
        Unknowable,  // case folding, short-name aliases and the like: any name may meet any other
    };

    // syncfs writes every file's data and metadata and then flushes the disk's cache, as fsync
    // would for each file (where the kernel reports its write-back errors). Elsewhere (FUSE,
    // NFS, FAT) a file system's own sync may do less than fsync.
    bool syncsWhole = false;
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

// The owner every file shows in folder (st: its stat) where the file system keeps no owners
// of its own: the mount's. None elsewhere.
std::optional<uid_t> MountOwnerOf(int folder, const struct stat &st);
