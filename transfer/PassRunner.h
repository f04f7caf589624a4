#pragma once

#include "transfer/TransferPass.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <functional>

class KnownSame;

// One handled entry as the window shows it: its number, the list line and the result text.
struct PassLine {
    qint32 lineNo = 0;
    QString line;
    QString result;
};

// Runs passes over a list on the thread it lives on, and reports them through signals, so
// that whoever shows them never waits for the disk. Meant to be moved to a QThread and
// started with a queued call of run.
class PassRunner : public QObject
{
    Q_OBJECT

public:
    explicit PassRunner(QObject *parent = nullptr);

    // Reads the list at listPath and runs one pass per direction over it, one after the
    // other; the list is read again before every pass. A read error ends the run before
    // that pass has touched anything.
    void run(const QString &listPath, const QString &workDir, const QList<Direction> &directions);

    // Reads the list at listPath for showing it: listLoaded, or loadFailed and nothing else.
    void load(const QString &listPath);

    // Thread-safe: the running pass stops before its next entry, and no later run starts;
    // copies not yet reported are dropped, their targets left as they were.
    void stop();

    // Thread-safe: count of the lines handed out by entriesDone are now shown. A run waits
    // while too many are not.
    void shown(qsizetype count);

    // Called on the worker before each entry with its number; lets a test hold a pass.
    void setBeforeEntry(std::function<void(qint32 lineNo)> hook);

signals:
    void listLoaded(const QStringList &entries);
    void loadFailed(const QString &message);
    // A pass could not read the list; nothing was touched.
    void listFailed(const QString &message);
    void passStarted(Direction direction, const QStringList &entries);
    // Entries in their order; every copy reported here is in place and on the disk.
    void entriesDone(const QList<PassLine> &lines);
    void passEnded(Direction direction);
    // The run is over: every pass has ended, or the list could not be read, or it stopped.
    void finished();

private:
    // LoadEntryList, but a list read as it was read last time is that same list, so that its
    // reader and whoever shows it share it rather than each keep one.
    QStringList readList(const QString &listPath);
    // same: what the passes of one synchronisation learn of the files in sync.
    bool runPass(const QString &listPath, const QString &workDir, Direction direction,
                 KnownSame *same);

    std::atomic<bool> m_stop = false;
    QMutex m_unshownMutex;
    QWaitCondition m_lessUnshown;
    qsizetype m_unshown = 0; // lines handed out and not yet shown
    std::function<void(qint32)> m_beforeEntry;
    QStringList m_lastRead; // on the worker's thread only
};

Q_DECLARE_METATYPE(Direction)
Q_DECLARE_METATYPE(PassLine)
