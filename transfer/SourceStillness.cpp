/*
 * Polls an open file until its latest change lies 100 ms back and it is not being cut, for at most
 * ten rounds.
 */
#include "transfer/SourceStillness.h"

#include "transfer/FileLook.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <time.h>

bool BeingCut(const struct stat &now, const struct stat &opened)
{
    return now.st_size < opened.st_size && SameTime(now.st_mtim, opened.st_mtim) &&
           SameTime(now.st_ctim, opened.st_ctim);
}

void WaitForStillness(int fd, const struct stat &opened)
{
    using namespace std::chrono;
    constexpr nanoseconds still = milliseconds(100);
    for (int waits = 0; waits < 10; ++waits) {
        struct stat st;
        struct timespec now;
        if (::fstat(fd, &st) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0)
            return;
        const auto at = [](const struct timespec &t) {
            return seconds(t.tv_sec) + nanoseconds(t.tv_nsec);
        };
        const nanoseconds since = at(now) - std::max(at(st.st_mtim), at(st.st_ctim));
        if (since >= still && !BeingCut(st, opened))
            return;
        // Changed 30 ms ago, the file gets the missing 70 ms. A file time ahead of the clock makes
        // since negative, and the cap holds that sleep to 100 ms.
        std::this_thread::sleep_for(since >= still ? still : std::min(still - since, still));
    }
}
