#include "transfer/SameContent.h"

#include "entries/FileSystemKind.h"
#include "transfer/CopyWatch.h"
#include "transfer/Descriptor.h"

#include <QtGlobal>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Only some file systems share blocks between files; elsewhere the map cannot tell. The
// answer is kept for the last device asked about, since a pass asks again and again.
bool sharesBlocks(int fd, dev_t device)
{
    thread_local dev_t lastDevice = 0;
    thread_local bool lastShares = false;
    if (device != lastDevice || device == 0) {
        const std::optional<FileSystemKind> kind = KindOfFileSystemAt(fd);
        lastShares = kind && kind->sharesBlocks;
        lastDevice = device;
    }
    return lastShares;
}

constexpr unsigned MostExtents = 64;

struct Map {
    std::vector<char> space =
        std::vector<char>(sizeof(fiemap) + MostExtents * sizeof(fiemap_extent));
    fiemap *get() { return reinterpret_cast<fiemap *>(space.data()); }
};

// The file's extents up to length, written out first so that data still in memory cannot
// differ from what the map shows. False when there are more than can be compared.
bool mapOf(int fd, off_t length, Map &map)
{
    fiemap *m = map.get();
    m->fm_start = 0;
    m->fm_length = static_cast<__u64>(length);
    m->fm_flags = FIEMAP_FLAG_SYNC;
    m->fm_extent_count = MostExtents;
    if (::ioctl(fd, FS_IOC_FIEMAP, m) != 0)
        return false;
    if (m->fm_mapped_extents == 0)
        return true;
    return m->fm_mapped_extents < MostExtents ||
           (m->fm_extents[m->fm_mapped_extents - 1].fe_flags & FIEMAP_EXTENT_LAST);
}

// Every extent of both is the same shared block range at the same offset; holes sit at the
// same places and read as zeros in both.
bool sameBlocks(int a, int b, off_t length, dev_t device)
{
    if (!sharesBlocks(a, device))
        return false;
    Map ma, mb;
    if (!mapOf(a, length, ma) || !mapOf(b, length, mb))
        return false;
    const fiemap *x = ma.get();
    const fiemap *y = mb.get();
    if (x->fm_mapped_extents != y->fm_mapped_extents || x->fm_mapped_extents == 0)
        return false;
    constexpr __u32 unclear = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC |
                              FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_DATA_INLINE |
                              FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_NOT_ALIGNED;
    for (__u32 i = 0; i < x->fm_mapped_extents; ++i) {
        const fiemap_extent &e = x->fm_extents[i];
        const fiemap_extent &f = y->fm_extents[i];
        if (!(e.fe_flags & FIEMAP_EXTENT_SHARED) || !(f.fe_flags & FIEMAP_EXTENT_SHARED) ||
            ((e.fe_flags | f.fe_flags) & unclear) || e.fe_logical != f.fe_logical ||
            e.fe_physical != f.fe_physical || e.fe_length != f.fe_length ||
            (e.fe_flags & FIEMAP_EXTENT_UNWRITTEN) != (f.fe_flags & FIEMAP_EXTENT_UNWRITTEN))
            return false;
    }
    return true;
}

// Reads exactly size bytes at offset, fewer only at the end of the file; -1 on failure.
ssize_t readFully(int fd, char *buffer, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = retryOnInterrupt(
            [&] { return ::pread(fd, buffer + done, size - done, offset + off_t(done)); });
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += size_t(got);
    }
    return ssize_t(done);
}

} // namespace

bool SameContent(int a, int b, off_t length, dev_t sameDevice, CopyWatch *watch)
{
    if (length == 0) {
        char byte;
        return readFully(a, &byte, 1, 0) == 0;
    }
    if (sameDevice != 0 && sameBlocks(a, b, length, sameDevice))
        return true;
    const size_t step = size_t(qMin<off_t>(length, 256 * 1024));
    const std::unique_ptr<char[]> first(new char[step]), second(new char[step]);
    for (off_t at = 0; at < length;) {
        const size_t want = size_t(qMin<off_t>(length - at, off_t(step)));
        if (readFully(a, first.get(), want, at) != ssize_t(want) ||
            readFully(b, second.get(), want, at) != ssize_t(want) ||
            std::memcmp(first.get(), second.get(), want) != 0)
            return false;
        // Compared, not copied: no bytes to tell.
        if (watch && !watch->copied(0))
            return false;
        at += off_t(want);
    }
    return true;
}
