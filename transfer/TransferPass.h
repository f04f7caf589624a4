#pragma once

#include "entries/EntryMapping.h"
#include "transfer/Direction.h"
#include "transfer/FolderProbe.h"
#include "transfer/PathIdentity.h"
#include "transfer/StagedCopies.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

class FileCopier;
class KnownSame;
class ReadAhead;

// What a pass did with one entry.
enum class Outcome {
    MissingSource, // nothing exists at the from-path
    OlderFile,     // the to-file exists and is newer than the from-file
    Copied,
    NotCopied, // the copy itself failed
};

struct EntryResult {
    Outcome outcome;
    QString text; // the result line, without its number
};

// The heading a pass puts over the result panel.
QString PassHeading(Direction direction);

// The heading a synchronisation leaves once both of its passes have run.
QString SynchronisationHeading();

// Copies one entry in the given direction when the age rule allows it, and tells how it went.
EntryResult TransferEntry(const QString &line, const QString &workDir, Direction direction,
                          FileCopier &copier, const PathStyle &style = PathStyle::Native());

// The per-entry rule of TransferEntry over a whole pass, entry after entry, with the copies
// reaching the disk together rather than one by one. A result is final once takeResults has
// handed it out; each copy reported then is in place and on the disk. Every entry finds the
// files as the entries before it left them, as if each had been copied at its turn.
// Rules hold for the whole list: an entry whose copy is, as the container's file system sees
// it, the same file as an earlier entry's copy, an entry whose copy would be the list file at
// listPath, one that restores over the list, and one whose copy lies outside the container
// (through "..", or a link), are not copied.
class PassBatch
{
public:
    PassBatch(Direction direction, const QString &workDir, const QString &listPath,
              const PathStyle &style = PathStyle::Native());
    PassBatch(const PassBatch &) = delete;
    PassBatch &operator=(const PassBatch &) = delete;
    // Copies still waiting are dropped, their targets left as they were.
    ~PassBatch();

    // The lines that the next calls of add will bring, in order: their files are looked
    // up and read ahead meanwhile. Only a matter of speed.
    void readAhead(const QStringList &lines);

    // How the folders that receive copies are probed, before the first entry; a test says
    // "this folder folds" with it.
    void setFolderProbe(FolderProbe::Learn learn);

    // Shared by the two passes of a synchronisation: backing up, the pairs found needing
    // nothing go in; restoring, a pair that still looks as it did then is taken as equal
    // without being read again. Only a matter of speed.
    void setKnownSame(KnownSame *known) { m_knownSame = known; }

    void add(const QString &line);

    // The results of the entries added since the last call, in their order.
    QList<EntryResult> takeResults();
    // Without waiting for the disk: the results that are final by now, in their order, a
    // start of those handed out by neither call yet. The copies waiting begin to be committed
    // meanwhile, and their results come with a later call.
    QList<EntryResult> takeFinished();

private:
    void commit();
    // Begins the commit of the staged copies without waiting, once the one before is done.
    void startCommit();
    PathIdentities &identities();
    // Removes the leftovers in the container, at the first entry, and in the container's
    // subfolder that the entry's copy reaches, each once a pass.
    void removeLeftovers(const QString &container);

    struct Waiting {
        qsizetype result; // index into m_results
        QString from;
    };

    Direction m_direction;
    QString m_workDir;
    PathStyle m_style;
    QString m_listPath;
    QString m_containerFolder; // the working folder and the separator, cleaned
    FolderProbe::Learn m_learn;
    std::unique_ptr<PathIdentities> m_identities;
    QSet<PathIdentities::Key> m_copyKeys; // the copies so far, as their file system sees them
    // The copies so far whose folder is missing, cleaned, less m_containerFolder.
    QSet<QString> m_containers;
    std::optional<QByteArray> m_realContainer; // links followed, a separator at the end
    QSet<QString> m_sweptFolders; // subfolders of the container, as copy names give them
    std::unique_ptr<StagedCopies> m_copies;
    KnownSame *m_knownSame = nullptr;
    QList<EntryResult> m_results;
    void apply(const QList<StagedCopies::Committed> &committed, QList<Waiting> &waiting);

    QList<Waiting> m_committing; // copies being committed, in staging order
    QList<Waiting> m_waiting;    // staged copies, in staging order
    qsizetype m_added = 0;       // since readAhead
    std::unique_ptr<ReadAhead> m_readAhead;
};
