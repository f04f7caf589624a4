#pragma once

#include "transfer/FileOperations.h"

#include <cerrno>

// A file system without anonymous files (FAT, older kernels): staged copies wait under hidden
// names that probes can see. The fakes that a test runs both ways build on it, refusing only
// when told to.
class RefusingAnonymous : public FileOperations
{
public:
    explicit RefusingAnonymous(bool refusing = true) : m_refusing(refusing) {}

    int openAnonymous(int folder, mode_t mode) const override
    {
        if (!m_refusing)
            return FileOperations::openAnonymous(folder, mode);
        errno = EOPNOTSUPP;
        return -1;
    }

private:
    const bool m_refusing;
};
