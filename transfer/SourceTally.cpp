/*
 * A background thread maps each line to the path the pass would copy from and adds up the sizes
 * found there. It shares two atomics with its owner: a stop flag, read before each line, and the
 * total.
 */
#include "transfer/SourceTally.h"

#include "entries/EntryList.h"
#include "transfer/PathForm.h"

#include <QFile>

#include <climits>

#include <linux/ioprio.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

SourceTally::SourceTally(const QStringList &lines, Direction direction, const QString &workDir,
                         const PathStyle &style)
{
    // The lambda holds its own copies of the arguments, since the caller's may be gone while the
    // thread runs.
    m_thread = std::thread([this, lines, direction, workDir, style] {
        // Only the pass's leftovers of processor and disk: its looks never hold the pass up.
        const sched_param none{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
        ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0));
        qint64 sum = 0;
        for (const QString &line : lines) {
            if (m_stop)
                return;
            // The lines a pass refuses by their text alone copy nothing.
            if (line.size() >= PATH_MAX || line.contains(QChar(u'\0')) || NamesNothing(line) ||
                NamesFolderPart(line, style))
                continue;
            const EntryPaths paths = MapEntry(line, workDir, style);
            const QByteArray from = QFile::encodeName(
                direction == Direction::ToContainer ? paths.source : paths.container);
            struct stat st;
            if (FormOfPath(from) == PathForm::Name && ::stat(from.constData(), &st) == 0)
                sum += CountedSize(&st);
        }
        // Stored once, after the last line, so a reader sees -1 or the whole sum and no part of
        // it.
        m_total = sum;
    });
}

SourceTally::~SourceTally()
{
    // Must come before the join, which then waits for no more than the line in hand.
    m_stop = true;
    m_thread.join();
}

qint64 SourceTally::CountedSize(const struct stat *st)
{
    return st && S_ISREG(st->st_mode) ? qint64(st->st_size) : 0;
}
