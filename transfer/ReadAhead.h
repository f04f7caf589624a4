#pragma once

#include "entries/EntryMapping.h"
#include "transfer/Descriptor.h"
#include "transfer/Direction.h"
#include "transfer/FileLook.h"

#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QThreadPool>

#include <atomic>

// Keeps a little ahead of a pass on a few pooled threads, so that the disk reads the next
// entries' files, several at a time, while the pass waits for the current one. Only a matter
// of speed: looking and reading change nothing a pass could see.
class ReadAhead
{
public:
    // inSync: the pairs found in sync before, as KnownSame::listedLooks gives them: neither
    // file of a pair whose listed file still looks so is read ahead.
    ReadAhead(const QStringList &lines, Direction direction, const QString &workDir,
              const PathStyle &style, QHash<QString, FileLook> inSync = {});
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;
    // Waits for the reads under way; the rest are dropped.
    ~ReadAhead();

    // The pass is about to take lines[next].
    void reached(qsizetype next);
    // The copy of lines[i] as opened ahead, for a restore from a stick: none when it was not
    // (yet), or the copy was no regular file. Whoever takes it checks that it is the file
    // looked at.
    Descriptor takeOpened(qsizetype i);

private:
    void warmEntry(qsizetype i);
    void openCopy(qsizetype i, const QString &copy);
    bool likelyInSync(const EntryPaths &paths) const;
    bool insideContainer(const QByteArray &folder) const;
    bool resolvesInside(const QByteArray &folder) const;

    const QStringList m_lines;
    const Direction m_direction;
    const QString m_workDir;
    const PathStyle m_style;
    QByteArray m_container; // real path
    // A restore's copies there are opened ahead, a backup's are not looked up.
    bool m_containerOnFuse = false;
    std::atomic<qsizetype> m_reached{0}; // entries the pass has taken need nothing any more
    qsizetype m_queued = 0;              // lines handed to the pool so far
    const QHash<QString, FileLook> m_inSync;
    QMutex m_openedMutex;
    QHash<qsizetype, int> m_opened; // by line: copies opened ahead and not taken yet
    QThreadPool m_pool;
};
