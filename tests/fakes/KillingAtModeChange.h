#pragma once

#include "RefusingAnonymous.h"

#include <csignal>

// The copy is killed once the new file holds all the data, before it has a name.
class KillingAtModeChange : public RefusingAnonymous
{
public:
    explicit KillingAtModeChange(bool hiddenNames = false) : RefusingAnonymous(hiddenNames) {}

    int changeMode(int, mode_t) const override
    {
        ::raise(SIGKILL);
        return 0;
    }
};
