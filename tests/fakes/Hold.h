#pragma once

#include <QSemaphore>

// Where a call of a copy's thread waits for the test: the test hears it arrive and lets it go.
class Hold
{
public:
    // On the copy's thread: tells the test, then waits to be let go, for at most timeout
    // milliseconds (for ever when negative).
    void wait(int timeout = -1)
    {
        m_reached.release();
        m_letGo.tryAcquire(1, timeout);
    }
    // Whether a call arrived within timeout milliseconds.
    bool reached(int timeout) { return m_reached.tryAcquire(1, timeout); }
    // Lets that many calls go on, those waiting now or arriving later.
    void letGo(int calls = 1) { m_letGo.release(calls); }

private:
    QSemaphore m_reached, m_letGo;
};
