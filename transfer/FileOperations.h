#pragma once

#include <QByteArray>

#include <sys/types.h>

class CopyWatch;

// The calls of a copy where a test puts a fault, a change of the source or a smaller limit.
// A copier or a pass is given its set when it is made; the program gives the system's own.
struct FileOperations {
    // Opens an anonymous file in the open folder (O_TMPFILE); -1 with errno when refused.
    int (*openAnonymous)(int folder, mode_t mode);
    int (*changeMode)(int fd, mode_t mode);
    // Called once the source is open and its size taken, before each reading of its content:
    // the comparison with a target of the same size, and every attempt at the copy.
    void (*sourceOpened)(int fd);
    // The most read from a file that reports no size (/proc, /sys) before the copy fails.
    off_t unsizedLimit;
    // The call FlushFolder makes on the open folder.
    int (*syncFolder)(int fd, const QByteArray &folder);
    // Puts everything written on fd's file system on the disk (syncfs).
    int (*syncFileSystem)(int fd);
    // Puts one new file on the disk (fsync).
    int (*syncFile)(int fd);
    // Told of the content as it is written, and asked whether to go on; none by default.
    CopyWatch *watch;

    // The system's own calls.
    static const FileOperations &System();
};
