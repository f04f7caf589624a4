#pragma once

// What the tests of the copy of one file share: its two folders, the calls its copiers make and
// the changes a test makes to them.

#include "TestFiles.h"
#include "transfer/FileOperations.h"

#include <QTemporaryDir>

#include <memory>

// The calls that one test's copiers make: the system's own, where the test changes none.
class Seams
{
public:
    FileOperations *operator->() { return &m_operations; }
    operator const FileOperations &() const { return m_operations; }

private:
    FileOperations m_operations = FileOperations::System();
};

// A fresh temporary folder with "src" and "dst" for every test function.
class CopyFolders
{
protected:
    void makeFolders()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir(m_dir->path()).mkpath("src"));
        QVERIFY(QDir(m_dir->path()).mkpath("dst"));
    }
    QString path(const QString &relative) const
    {
        return relative.startsWith('/') ? relative : m_dir->filePath(relative);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};
