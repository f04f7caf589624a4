#pragma once

#include <QtGlobal>

#include <cstddef>
#include <memory>

#include <sys/types.h>

class CopyWatch;

// Copies ranges of one file into another: the kernel copies in place where it can, otherwise
// the data goes through a buffer. The watch, when given, hears of every part written and may
// stop the copy after it (errno ECANCELED).
class RangeCopy
{
public:
    RangeCopy(int from, int to, off_t sizeHint, CopyWatch *watch)
        : m_from(from), m_to(to), m_watch(watch)
    {
        // Small files are the common case: a buffer near their size stays off the mmap path.
        constexpr off_t smallest = 64 * 1024;
        constexpr off_t largest = 1024 * 1024;
        m_bufferSize = static_cast<size_t>(qBound(smallest, sizeHint + 1, largest));
    }

    // Copies length bytes at offset to the same offset; copied falls short only where the
    // source ended early.
    bool copy(off_t offset, off_t length, off_t &copied);
    // Reads on to the end of a file that reports no size, up to limit bytes.
    bool copyToEnd(off_t limit);

private:
    // The most one call of copy_file_range is given.
    static constexpr off_t KernelPart = 8 * 1024 * 1024;

    bool goOn(qint64 bytes);
    static bool kernelRefuses(int error);
    // One buffer's worth at offset, or at the current offsets where the file has no size to
    // seek in; the number of bytes copied, 0 at the end, -1 on failure.
    ssize_t throughBuffer(off_t offset, off_t most, bool positioned = true);

    int m_from;
    int m_to;
    CopyWatch *m_watch;
    bool m_kernel = true;
    size_t m_bufferSize;
    std::unique_ptr<char[]> m_buffer;
};
