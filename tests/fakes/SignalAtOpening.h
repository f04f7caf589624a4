#pragma once

#include "RefusingAnonymous.h"

#include <QSemaphore>

#include <atomic>
#include <csignal>

// A signal raised in the middle of an entry, at the given reading of a source: the copy
// goes on once the test has heard the signal, or after five seconds.
class SignalAtOpening : public RefusingAnonymous
{
public:
    SignalAtOpening(int signal, int opening, bool hiddenNames = false)
        : RefusingAnonymous(hiddenNames), m_signal(signal), m_opening(opening)
    {
    }

    void sourceOpened(int) const override
    {
        if (++m_opened == m_opening) {
            ::raise(m_signal);
            m_heard.tryAcquire(1, 5000);
        }
    }

    // From the thread that handles the signal.
    void heard() { m_heard.release(); }
    int openings() const { return m_opened; }

private:
    const int m_signal;
    const int m_opening;
    mutable std::atomic<int> m_opened = 0;
    mutable QSemaphore m_heard;
};
