#pragma once

// Work handed to Qt's thread pools and futures is handed over through locks inside Qt. A
// ThreadSanitizer build of this program cannot see into a Qt that was not built with it (as
// Debian's is not), and would take every such hand-over for a race. These mark the same
// hand-overs for it, on an address that stands for them; in any other build they are nothing.

#if defined(__SANITIZE_THREAD__)
#define BROVENA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BROVENA_THREAD_SANITIZER 1
#endif
#endif

#include <QRunnable>

#include <utility>

#ifdef BROVENA_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace ThreadSanitizer
{

// What this thread did so far is seen by a thread that later calls acquired(token).
inline void released([[maybe_unused]] const void *token)
{
#ifdef BROVENA_THREAD_SANITIZER
    __tsan_release(const_cast<void *>(token));
#endif
}

// This thread sees what was done before released(token).
inline void acquired([[maybe_unused]] const void *token)
{
#ifdef BROVENA_THREAD_SANITIZER
    __tsan_acquire(const_cast<void *>(token));
#endif
}

// Work for QThreadPool::start that sees all its starter did before it was made. A closure
// handed over as a std::function is read by the pool before any of its own code runs, too
// early to mark.
template <typename Work> class HandedOver : public QRunnable
{
public:
    explicit HandedOver(Work work) : m_work(std::move(work)) { released(this); }
    void run() override
    {
        acquired(this);
        m_work();
    }

private:
    Work m_work;
};

} // namespace ThreadSanitizer
