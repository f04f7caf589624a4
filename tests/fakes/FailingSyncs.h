#pragma once

#include "transfer/FileOperations.h"

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <utility>

// Syncs that fail with EIO, as a write-back error makes them fail, and a count of the calls
// that put a batch on the disk and give its files their bits: a stick's batch makes few.
class FailingSyncs : public FileOperations
{
public:
    // failingFiles: the first this many syncs of a file fail; failingFileSystems: every
    // sync of a whole file system fails; failingFolder: the flushes of folders whose path
    // ends so fail.
    explicit FailingSyncs(int failingFiles, bool failingFileSystems = false,
                          QByteArray failingFolder = {})
        : m_failingFiles(failingFiles), m_failingFileSystems(failingFileSystems),
          m_failingFolder(std::move(failingFolder))
    {
    }

    int syncFile(int fd) const override
    {
        if (m_fileSyncs++ < m_failingFiles)
            return failed();
        return FileOperations::syncFile(fd);
    }
    int syncFolder(int fd, const QByteArray &folder) const override
    {
        ++m_folderSyncs;
        if (!m_failingFolder.isEmpty() && folder.endsWith(m_failingFolder))
            return failed();
        return FileOperations::syncFolder(fd, folder);
    }
    int syncFileSystem(int fd) const override
    {
        return m_failingFileSystems ? failed() : FileOperations::syncFileSystem(fd);
    }
    int changeMode(int fd, mode_t mode) const override
    {
        ++m_modeChanges;
        return FileOperations::changeMode(fd, mode);
    }

    int fileSyncs() const { return m_fileSyncs; }
    int folderSyncs() const { return m_folderSyncs; }
    int modeChanges() const { return m_modeChanges; }

private:
    static int failed()
    {
        errno = EIO;
        return -1;
    }

    const int m_failingFiles;
    const bool m_failingFileSystems;
    const QByteArray m_failingFolder;
    mutable std::atomic<int> m_fileSyncs = 0;
    mutable std::atomic<int> m_folderSyncs = 0;
    mutable std::atomic<int> m_modeChanges = 0;
};
