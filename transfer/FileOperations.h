#pragma once

#include <QByteArray>

#include <memory>

#include <sys/types.h>

class CopyWatch;

// The calls of a copy where a test puts a fault, a change of the source or a smaller limit:
// this class makes the system's own, and a test's fake overrides one or two of them, keeping
// its state as members. A copier or a pass shares its set from when it is made. The staged
// copies call them on several threads at once, so every call is const and a fake's state
// thread-safe.
class FileOperations
{
public:
    virtual ~FileOperations() = default;

    // Opens an anonymous file in the open folder (O_TMPFILE); -1 with errno when refused, as a
    // file system without them refuses, so that the copy stages under a hidden name.
    virtual int openAnonymous(int folder, mode_t mode) const;
    // Gives the new file its bits (fchmod), where a file system may refuse them.
    virtual int changeMode(int fd, mode_t mode) const;
    // Called once the source is open and its size taken, before each reading of its content:
    // the comparison with a target of the same size, and every attempt at the copy. Where a
    // source changes while it is copied; nothing by default.
    virtual void sourceOpened(int fd) const;
    // The most read from a file that reports no size (/proc, /sys) before the copy fails.
    virtual off_t unsizedLimit() const;
    // The syncs, where a write-back error shows, and whose count tells how few a batch makes:
    // the call FlushFolder makes on the open folder (fsync),
    virtual int syncFolder(int fd, const QByteArray &folder) const;
    // everything written on fd's file system put on the disk (syncfs),
    virtual int syncFileSystem(int fd) const;
    // and one new file put on the disk (fsync).
    virtual int syncFile(int fd) const;
    // Told of the content as it is written, and asked whether to go on: none by default, the
    // pass itself where it copies (WatchedOperations).
    virtual CopyWatch *watch() const;

    // The system's own calls, shared by everything that is given no others.
    static std::shared_ptr<const FileOperations> System();
};
