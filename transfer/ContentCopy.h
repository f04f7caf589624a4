#pragma once

#include <QByteArray>

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

// Copies the source as it was when opened (fromStat), its size in bytes: a file that grows
// meanwhile is not chased. Blocks are shared where the file system can (btrfs, XFS);
// otherwise only the source's data is copied, so its holes stay holes. folder: the new
// file's. after: the source's stat once the copy has ended, where it was taken. A source
// that reports no size (a kernel file) is read to its end, up to unsizedLimit bytes.
bool CopyContent(int from, int to, const struct stat &fromStat, const QByteArray &folder,
                 off_t unsizedLimit, std::optional<struct stat> &after);
