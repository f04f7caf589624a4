#pragma once

#include "transfer/HeldFolder.h"

#include <QByteArray>

// The start of every hidden name that a copy to a target of this name uses: the name is cut,
// on a character boundary, so that the mark after it keeps to the folder's name limit.
QByteArray TemporaryPrefix(const QByteArray &name);

// A new hidden name for a copy to a target of this name: the prefix, random letters, and a
// check of both that the program alone writes, so that only a name it made has that form.
QByteArray HiddenName(const QByteArray &name);
// True for a name that HiddenName made.
bool IsHiddenName(const QByteArray &name);
// The prefix of a name that HiddenName made: that of its target's TemporaryPrefix.
QByteArray PrefixOfHiddenName(const QByteArray &hidden);

// Makes a new file under a new hidden name for a target of this name in folder, for
// reading and writing, 0600, and locked for as long as it is open, so that no sweep takes it
// for a leftover: -1 with errno where that fails, the lock included (ENOLCK), and then no
// file is left. hidden: the name made. It counts as this process's until RemoveHiddenFile
// or ReleaseHiddenName.
int MakeHiddenFile(const HeldFolder &folder, const QByteArray &name, QByteArray &hidden);
// Removes a hidden file made by MakeHiddenFile, or given a hidden name otherwise.
void RemoveHiddenFile(const HeldFolder &folder, const QByteArray &hidden);
// The name is this process's no more: it names a placed file, or nothing.
void ReleaseHiddenName(const QByteArray &hidden);
// The name counts as this process's from now on, before a file takes it.
void HoldHiddenName(const QByteArray &hidden);
// True while the name counts as this process's.
bool HiddenNameHeld(const QByteArray &hidden);
