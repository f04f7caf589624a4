#pragma once

#include "entries/EntryMapping.h"
#include "transfer/Direction.h"

#include <QStringList>

#include <atomic>
#include <thread>

#include <sys/stat.h>

// Adds up the sizes of the regular files that a pass copies from, on a thread of its own, so
// that the bytes done can be told against the whole before the pass has reached its end. Only
// looks: a path is looked up (links followed) and never opened.
class SourceTally
{
public:
    SourceTally(const QStringList &lines, Direction direction, const QString &workDir,
                const PathStyle &style = PathStyle::Native());
    SourceTally(const SourceTally &) = delete;
    SourceTally &operator=(const SourceTally &) = delete;
    // Stops looking and waits for the thread.
    ~SourceTally();

    // The sum, once every line has been looked at; -1 before.
    qint64 total() const { return m_total; }

    // The size counted for a source as looked at (null: nothing there): a regular file's,
    // else 0.
    static qint64 CountedSize(const struct stat *st);

private:
    std::atomic<bool> m_stop = false;
    std::atomic<qint64> m_total = -1;
    std::thread m_thread;
};
