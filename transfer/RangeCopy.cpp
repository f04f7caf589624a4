/*
 * Copies in parts, reporting each to the watch through goOn, which turns a stop into ECANCELED. A
 * ranged copy begins with copy_file_range and goes over to throughBuffer once the kernel refuses;
 * copyToEnd uses the buffer from the start.
 */
#include "transfer/RangeCopy.h"

#include "transfer/CopyWatch.h"
#include "transfer/Descriptor.h"

#include <cerrno>
#include <limits>

#include <unistd.h>

bool RangeCopy::copy(off_t offset, off_t length, off_t &copied)
{
    loff_t in = offset, out = offset;
    const off_t end = offset + length;
    while (in < end) {
        if (m_kernel) {
            // The disk writes once the copy is synced: started while a cold source is
            // still being read, the writing only slows the reading down. In parts, so that a
            // stop is heard within moments even from a slow stick.
            const size_t length = static_cast<size_t>(qMin(end - in, KernelPart));
            // The call moves in and out on by n itself, so this branch must not add to them.
            const ssize_t n = retryOnInterrupt(
                [&] { return ::copy_file_range(m_from, &in, m_to, &out, length, 0); });
            if (n > 0) {
                if (!goOn(n))
                    return false;
                continue;
            }
            if (n == 0)
                break;
            if (!kernelRefuses(errno))
                return false;
            // Kept for later calls on this object too. A refused call moved neither offset, so the
            // buffer carries on at the same byte.
            m_kernel = false;
        }
        const ssize_t got = throughBuffer(in, end - in);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        in += got;
        out += got;
        if (!goOn(got))
            return false;
    }
    // Asked for 100 bytes at offset 50 of a 120-byte file, this gives 70.
    copied = in - offset;
    return true;
}

bool RangeCopy::copyToEnd(off_t limit)
{
    // Here at places only the writes: the reads follow the descriptor's own offset, which must
    // stand at the start for a whole copy.
    for (off_t at = 0;;) {
        const ssize_t got = throughBuffer(at, std::numeric_limits<off_t>::max(), false);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        at += got;
        // The part that crosses the limit has already been written when this fails.
        if (at > limit) {
            errno = EFBIG;
            return false;
        }
        if (!goOn(got))
            return false;
    }
}

bool RangeCopy::goOn(qint64 bytes)
{
    if (!m_watch || m_watch->copied(bytes))
        return true;
    errno = ECANCELED;
    return false;
}

bool RangeCopy::kernelRefuses(int error)
{
    switch (error) {
    case EXDEV:
    case ENOSYS:
    case EINVAL:
    case EOPNOTSUPP:
    case EPERM:
    case ETXTBSY:
        return true;
    default:
        return false;
    }
}

ssize_t RangeCopy::throughBuffer(off_t offset, off_t most, bool positioned)
{
    // Allocated on first need, so a copy the kernel does alone takes no buffer.
    if (!m_buffer)
        m_buffer.reset(new char[m_bufferSize]);
    const size_t want = static_cast<size_t>(qMin<off_t>(most, off_t(m_bufferSize)));
    const ssize_t got = retryOnInterrupt([&] {
        return positioned ? ::pread(m_from, m_buffer.get(), want, offset)
                          : ::read(m_from, m_buffer.get(), want);
    });
    if (got <= 0)
        return got;
    // pwrite may take less than it was given, so the rest is offered again from where it stopped.
    for (ssize_t done = 0; done < got;) {
        const ssize_t put = retryOnInterrupt([&] {
            return ::pwrite(m_to, m_buffer.get() + done, static_cast<size_t>(got - done),
                            offset + done);
        });
        if (put <= 0)
            return -1;
        done += put;
    }
    return got;
}
