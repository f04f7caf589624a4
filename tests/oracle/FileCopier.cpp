/*
 * Stages each copy, syncs it, places it over its target and notes the folder; flushFolders later
 * flushes the noted folders together.
 */
#include "oracle/FileCopier.h"

#include "transfer/FolderPaths.h"

#include <QFile>

// The result is dropped here, so call flushFolders first to learn of a failure.
FileCopier::~FileCopier()
{
    flushFolders();
}

bool FileCopier::copy(const QString &from, const QString &to, Direction direction)
{
    StagedFile staged(m_operations);
    switch (staged.stage(from, to, direction, &m_leftovers)) {
    case StagedFile::Result::Failed:
        return false;
    case StagedFile::Result::InPlace:
        return true;
    case StagedFile::Result::Staged:
        break;
    }
    // The data is synced before the copy takes the target's name.
    if (!staged.sync() || !staged.place())
        return false;

    const QString folderName = QFile::decodeName(staged.folder());
    if (QFile::encodeName(folderName) == staged.folder()) {
        m_touchedFolders.insert(folderName);
        return true;
    }
    // A folder name that is not valid text cannot wait in the set; flush it now.
    return FlushFolder(staged.folder(), *m_operations);
}

bool FileCopier::flushFolders()
{
    bool flushed = true;
    // The flush stands left of && so that it runs even after an earlier folder failed.
    for (const QString &folder : std::as_const(m_touchedFolders))
        flushed = FlushFolder(QFile::encodeName(folder), *m_operations) && flushed;
    m_touchedFolders.clear();
    return flushed;
}
