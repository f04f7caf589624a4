#pragma once

#include "transfer/FileOperations.h"

#include <cerrno>

// A file system that refuses to give a new file its bits, with the given error.
class FailingModeChange : public FileOperations
{
public:
    explicit FailingModeChange(int error) : m_error(error) {}

    int changeMode(int, mode_t) const override
    {
        errno = m_error;
        return -1;
    }

private:
    const int m_error;
};
