#pragma once

#include "Hold.h"
#include "RefusingAnonymous.h"

#include <QtGlobal>

#include <sys/stat.h>

// Sources of at least a given size are held in their copy, at each reading: until the test
// lets them go, or for heldFor milliseconds, as a cold disk holds them.
class HoldingLargeSource : public RefusingAnonymous
{
public:
    static constexpr int UntilLetGo = -1;

    explicit HoldingLargeSource(qint64 from, int heldFor = UntilLetGo, bool hiddenNames = false)
        : RefusingAnonymous(hiddenNames), m_from(from), m_heldFor(heldFor)
    {
    }

    void sourceOpened(int fd) const override
    {
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_size >= m_from)
            m_hold.wait(m_heldFor);
    }

    // Whether a large copy was held within timeout milliseconds.
    bool held(int timeout) { return m_hold.reached(timeout); }
    void letGo(int copies = 1) { m_hold.letGo(copies); }

private:
    const qint64 m_from;
    const int m_heldFor;
    mutable Hold m_hold;
};
