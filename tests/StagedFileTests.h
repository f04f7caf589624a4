#pragma once

// What the tests of the copy of one file share: its two folders.

#include "TestFiles.h"

#include <QTemporaryDir>

#include <memory>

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
