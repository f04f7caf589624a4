#pragma once

#include "RefusingAnonymous.h"

#include <functional>
#include <utility>

// Runs a test's own step at every reading of a source, on the copy's thread: another user
// acting on the copy's folders, or a kill.
class OnSourceOpened : public RefusingAnonymous
{
public:
    explicit OnSourceOpened(std::function<void(int fd)> step, bool hiddenNames = false)
        : RefusingAnonymous(hiddenNames), m_step(std::move(step))
    {
    }

    void sourceOpened(int fd) const override
    {
        if (m_step)
            m_step(fd);
    }

private:
    const std::function<void(int)> m_step;
};
