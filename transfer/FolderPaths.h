#pragma once

#include "transfer/FileOperations.h"
#include "transfer/HeldFolder.h"

#include <QByteArray>

// The folder part of an encoded path ("." when there is none), and the name after it.
QByteArray FolderOf(const QByteArray &path);
QByteArray NameOf(const QByteArray &path);

// Flushes a folder's entries to the disk. False when they may not have reached it.
bool FlushFolder(const QByteArray &folder,
                 const FileOperations &operations = *FileOperations::System());
bool FlushFolder(const HeldFolder &folder,
                 const FileOperations &operations = *FileOperations::System());

// False for an append-only or immutable folder (chattr +a, +i): a name made there could never
// be removed again, nor a file there be renamed over.
bool FolderTakesNamesBack(const QByteArray &folder);
bool FolderTakesNamesBack(int folder);
