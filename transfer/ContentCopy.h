#pragma once

#include <QByteArray>

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

class CopyWatch;

// How a source's content is read, as its stat tells, when its blocks cannot be shared.
enum class ContentScan {
    ToEnd, // no size reported (a kernel file in /proc or /sys): read on until it ends
    Whole, // blocks enough for every byte: no hole to keep, and no need to ask where they are
    Holes, // fewer blocks than bytes: only the data is copied (SEEK_DATA, SEEK_HOLE)
};
ContentScan ScanOf(const struct stat &st);

// Copies the source as it was when opened (fromStat), its size in bytes: a file that grows
// meanwhile is not chased. Blocks are shared where the file system can (btrfs, XFS);
// otherwise only the source's data is copied, so its holes stay holes. folder: the new
// file's. after: the source's stat once the copy has ended, where it was taken. A source
// that reports no size (a kernel file) is read to its end, up to unsizedLimit bytes. watch: as
// for RangeCopy.
bool CopyContent(int from, int to, const struct stat &fromStat, const QByteArray &folder,
                 off_t unsizedLimit, std::optional<struct stat> &after, CopyWatch *watch);
