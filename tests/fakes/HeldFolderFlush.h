#pragma once

#include "Hold.h"
#include "transfer/FileOperations.h"

// The commit's flush of a folder, held until the test lets it go: its copies are then named
// over their targets and not yet reported.
class HeldFolderFlush : public FileOperations
{
public:
    int syncFolder(int fd, const QByteArray &folder) const override
    {
        m_hold.wait();
        return FileOperations::syncFolder(fd, folder);
    }

    bool reached(int timeout) { return m_hold.reached(timeout); }
    void letGo() { m_hold.letGo(); }

private:
    mutable Hold m_hold;
};
