#pragma once

#include <QSet>
#include <QString>

// Copies files for one pass. Every copy replaces its target atomically, so a failed copy
// leaves the previous file exactly as it was; the folders that received copies are flushed
// once, when the pass is done.
class FileCopier
{
public:
    FileCopier() = default;
    FileCopier(const FileCopier &) = delete;
    FileCopier &operator=(const FileCopier &) = delete;
    ~FileCopier();

    // Copies content, permission bits and modification time of from over to. True when the
    // new file is whole at to and its data is on the disk.
    bool copy(const QString &from, const QString &to);

    // Flushes every folder that received a copy since the last call.
    void flushFolders();

private:
    QSet<QString> m_touchedFolders;
};
