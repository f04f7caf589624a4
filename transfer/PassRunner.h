#pragma once

#include "transfer/ByteProgress.h"
#include "transfer/CopyWatch.h"
#include "transfer/KnownSame.h"
#include "transfer/PassBatch.h"
#include "transfer/PassCounts.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class SourceTally;

// Runs passes over a list on the thread it lives on, and reports them through signals, so
// that whoever shows them never waits for the disk. Meant to be moved to a QThread and
// started with a queued call of run.
class PassRunner : public QObject, private CopyWatch
{
    Q_OBJECT

public:
    explicit PassRunner(QObject *parent = nullptr);
    ~PassRunner() override;

    // Reads the list at listPath and runs one pass per direction over it, one after the
    // other; the list is read again before every pass. A read error, or a list or container
    // that another user could have changed (ListTrustRefusal), ends the run before that pass
    // has touched anything.
    void run(const QString &listPath, const QString &workDir, const QList<Direction> &directions);

    // Reads the list at listPath for showing it: listLoaded, or loadFailed and nothing else.
    void load(const QString &listPath);

    // Thread-safe: the running pass stops before its next entry, and no later run starts;
    // copies not yet reported are dropped, their targets left as they were.
    void stop();

    // Thread-safe: the command under way stops as with stop, before its next entry and inside
    // a copy within moments, and so does any run after it until allowCommands.
    void stopCommand();
    // From the thread that asks for runs, before it asks for the next: a stopCommand given to
    // an earlier command holds no more. Before the run is asked for, so that a stop given
    // while it waits in the queue still holds.
    void allowCommands();

    // Thread-safe: count of the settled lines handed out by linesReady are now shown. A run
    // waits while too many are not.
    void shown(qsizetype count);

    // Before a run: the calls that its passes' copies make, the system's own unless a test
    // gives others.
    void setFileOperations(std::shared_ptr<const FileOperations> operations)
    {
        m_operations = std::move(operations);
    }

    // Called on the worker before each entry with its number; lets a test hold or watch a
    // pass, and changes nothing of what the pass hands out.
    void setBeforeEntry(std::function<void(qint32 lineNo)> hook);

signals:
    void listLoaded(const QStringList &entries);
    void loadFailed(const QString &message);
    // A pass could not read the list, or would not trust it; nothing was touched.
    void listFailed(const QString &message);
    void passStarted(Direction direction, qint32 entryCount);
    // About once a frame. started: the entries whose work has begun since the last signal,
    // in order, Pending with their list lines. settled: the entries whose results are final,
    // in order, each already in started of this signal or an earlier one; every copy
    // reported here is in place and on the disk.
    void linesReady(const QList<PassEntry> &started, const QList<PassEntry> &settled);
    // After the pass's last linesReady; counts: the results it handed out, by their kind.
    void passEnded(Direction direction, const PassCounts &counts);
    // Instead of passEnded, when stop or stopCommand ended the pass: after its last
    // linesReady, with the counts of what it handed out.
    void passStopped(Direction direction, const PassCounts &counts);
    // Once the pass has run for a few seconds, a few times a second while it goes on.
    void bytesCopied(const ByteProgress &progress);
    // Once a command: every pass has ended, or the list could not be read, or it stopped.
    void commandEnded();

private:
    bool stopping() const { return m_stop || m_commandStop; }
    // From the copies, on the worker's thread.
    bool copied(qint64 bytes) override;
    // Sends bytesCopied when it is time to.
    void tellBytes();

    // LoadEntryList, but a list whose bytes are those read last time is that same list, not
    // decoded again, so that its reader and whoever shows it share it rather than each keep
    // one, and a long list is never held twice.
    QStringList readList(const QString &listPath);
    // same: what the passes of one synchronisation learn of the files in sync.
    bool runPass(const QString &listPath, const QString &workDir, Direction direction,
                 KnownSame *same);
    // Sends what the batch has started and settled; false when the pass is to stop.
    bool handOut(PassBatch &batch, PassBatch::Wait wait);

    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_commandStop = false;
    QSemaphore m_unshown; // one unit for each result that may still go out unshown
    std::function<void(qint32)> m_beforeEntry;
    std::shared_ptr<const FileOperations> m_operations = FileOperations::System();
    // On the worker's thread only: the last list read, and its file's size and digest.
    QStringList m_lastRead;
    qsizetype m_lastSize = -1;
    QByteArray m_lastDigest;
    // The pairs found in sync by the commands so far, and the listed files' looks of this one.
    KnownSame m_same;
    // On the worker's thread, for the pass under way.
    PassCounts m_counts;
    QElapsedTimer m_passClock; // invalid outside a pass
    QElapsedTimer m_sinceBytes;
    qint64 m_bytesFinished = 0; // the sources of the entries whose work is done
    qint64 m_bytesCurrent = 0;  // copied so far of the entry at work
    QStringList m_passEntries;
    Direction m_passDirection = Direction::ToContainer;
    QString m_passWorkDir;
    std::unique_ptr<SourceTally> m_tally;
};

Q_DECLARE_METATYPE(Direction)
