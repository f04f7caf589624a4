#pragma once

#include "transfer/FileOperations.h"

// The most read from a file that reports no size, set near a kernel file's real length.
class SmallerUnsizedLimit : public FileOperations
{
public:
    explicit SmallerUnsizedLimit(off_t limit) : m_limit(limit) {}

    off_t unsizedLimit() const override { return m_limit; }

private:
    const off_t m_limit;
};
