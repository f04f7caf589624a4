#pragma once

#include "transfer/Direction.h"
#include "transfer/LeftoverTemporaries.h"
#include "transfer/StagedFile.h"

#include <QSet>
#include <QString>

// Copies files one at a time. Every copy replaces its target atomically, so a failed copy
// leaves the previous file exactly as it was; the folders that received copies are flushed
// once, when the copier is done.
class FileCopier
{
public:
    explicit FileCopier(std::shared_ptr<const FileOperations> operations = FileOperations::System())
        : m_operations(std::move(operations))
    {
    }
    FileCopier(const FileCopier &) = delete;
    FileCopier &operator=(const FileCopier &) = delete;
    ~FileCopier();

    // Copies content, permission bits and modification time of from over to, as
    // StagedFile::stage does. True when the new file is whole at to and its data is on the disk;
    // its folder entry follows with flushFolders.
    bool copy(const QString &from, const QString &to, Direction direction = Direction::ToContainer);

    // Flushes every folder that received a copy since the last call. False when one of them
    // may not have reached the disk.
    bool flushFolders();

private:
    std::shared_ptr<const FileOperations> m_operations;
    QSet<QString> m_touchedFolders;
    LeftoverTemporaries m_leftovers;
};
