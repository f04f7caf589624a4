#include "transfer/ContentCopy.h"

#include "transfer/CopyWatch.h"
#include "transfer/RangeCopy.h"

#include <QMutex>
#include <QSet>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

// Cuts a new file back to the size the source had when it was opened.
bool cutTo(int fd, off_t size)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    return st.st_size <= size || ::ftruncate(fd, size) == 0;
}

// Smaller files are read in one go anyway.
constexpr off_t SequentialFrom = 1024 * 1024;

// The source devices and target folders between which the file system has refused to share
// blocks: it refuses every file alike (ext4, FAT, another file system), so a pass of many
// small files asks once.
class CloneRefusals
{
public:
    bool known(dev_t device, const QByteArray &folder)
    {
        const QMutexLocker lock(&m_mutex);
        return m_refused.contains({device, folder});
    }
    void add(dev_t device, const QByteArray &folder)
    {
        const QMutexLocker lock(&m_mutex);
        m_refused.insert({device, folder});
    }

private:
    QMutex m_mutex;
    QSet<std::pair<dev_t, QByteArray>> m_refused;
};

CloneRefusals &cloneRefusals()
{
    static CloneRefusals refusals;
    return refusals;
}

} // namespace

ContentScan ScanOf(const struct stat &st)
{
    // Kernel files (/proc, /sys) report no size and still have content.
    if (st.st_size == 0)
        return ContentScan::ToEnd;
    return off_t(st.st_blocks) * 512 >= st.st_size ? ContentScan::Whole : ContentScan::Holes;
}

bool CopyContent(int from, int to, const struct stat &fromStat, const QByteArray &folder,
                 off_t unsizedLimit, std::optional<struct stat> &after, CopyWatch *watch)
{
    after.reset();
    const off_t size = fromStat.st_size;
    RangeCopy ranges(from, to, size, watch);
    const ContentScan scan = ScanOf(fromStat);
    if (scan == ContentScan::ToEnd)
        return ranges.copyToEnd(unsizedLimit);
    if (!cloneRefusals().known(fromStat.st_dev, folder)) {
        if (::ioctl(to, FICLONE, from) == 0) {
            if (watch)
                watch->copied(size); // done already: a stop is heard before the next entry
            return cutTo(to, size);
        }
        if (errno == EOPNOTSUPP || errno == EXDEV || errno == ENOTTY || errno == ENOSYS)
            cloneRefusals().add(fromStat.st_dev, folder);
    }

    // Read from start to end: the kernel then reads further ahead, as cp asks it to; a cold
    // large source is read at the disk's pace rather than in small steps.
    if (size >= SequentialFrom)
        ::posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);

    const bool whole = scan == ContentScan::Whole;
    off_t end = size;
    off_t written = 0; // the new file's size so far
    for (off_t at = 0; at < size;) {
        off_t data = whole ? at : ::lseek(from, at, SEEK_DATA);
        if (data < 0 && errno != ENXIO)
            data = at; // no map of holes here: all of it counts as data
        if (data < 0 || data >= size)
            break; // a hole up to the end
        off_t hole = whole ? size : ::lseek(from, data, SEEK_HOLE);
        if (hole < 0 || hole > size)
            hole = size;
        off_t copied = 0;
        if (!ranges.copy(data, hole - data, copied))
            return false;
        if (copied > 0)
            written = data + copied;
        if (copied < hole - data) {
            end = data + copied;
            break;
        }
        at = hole;
    }
    // A source cut short meanwhile ends the copy where it ends now, without zeros after it.
    struct stat now;
    if (::fstat(from, &now) == 0) {
        after = now;
        if (now.st_size < end)
            end = now.st_size;
    }
    // A hole at the end has no data to copy: the length makes it.
    return written == end || ::ftruncate(to, end) == 0;
}
