#pragma once

#include <QtGlobal>

// What a pass learns from its copies while they run, and tells them, on the copying thread:
// the bytes of content written as they go, and whether to go on.
class CopyWatch
{
public:
    virtual ~CopyWatch() = default;
    // After each part of a file's content has been written (bytes: that part), or compared
    // (bytes 0); false when the copy is to stop there, its new file dropped and its target
    // left as it was.
    virtual bool copied(qint64 bytes) = 0;
};
