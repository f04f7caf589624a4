#pragma once

#include "entries/EntryMapping.h"
#include "transfer/Direction.h"
#include "transfer/EntryRules.h"
#include "transfer/FolderProbe.h"
#include "transfer/PassEntry.h"
#include "transfer/PathIdentity.h"
#include "transfer/PathLook.h"
#include "transfer/StagedCopies.h"

#include <QList>
#include <QSet>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

class KnownSame;
class ReadAhead;

// The rules of EntryRules over a whole pass, entry after entry, with the copies
// reaching the disk together rather than one by one. One queue holds the entries from their
// start until they are handed out; an entry leaves it only from the front and only settled,
// so each copy reported is then in place and on the disk. Every entry finds the
// files as the entries before it left them, as if each had been copied at its turn.
// Rules hold for the whole list: an entry whose copy is, as the container's file system sees
// it, the same file as an earlier entry's copy, an entry whose copy would be the list file at
// listPath, one that restores over the list, and one whose copy lies outside the container
// (through "..", or a link), are not copied.
class PassBatch
{
public:
    // operations: the calls its copies make.
    PassBatch(Direction direction, const QString &workDir, const QString &listPath,
              const PathStyle &style = PathStyle::Native(),
              std::shared_ptr<const FileOperations> operations = FileOperations::System());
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

private:
    struct Entry;

public:
    // What is left of an entry's work once its checks have run: its copy, when one is to be
    // made.
    class Copy
    {
    public:
        // The copy may take a while (a source of a megabyte or more; for a large one, the
        // copies before it are in place by now): what is started and settled may be handed
        // out before it begins.
        bool takesLong() const { return m_takesLong; }

    private:
        friend class PassBatch;
        Entry *m_entry = nullptr; // none when the checks have given the entry its result
        QString m_from;
        QString m_to;
        PathLook m_fromLook;
        PathLook m_toLook;
        bool m_large = false; // its looks are stale: staging looks for itself
        bool m_takesLong = false;
    };

    // Begins the next entry with its line: it joins the end of the queue, numbered after the
    // one before, and counts as started. Its work is done by the next calls of work and copy.
    void start(const QString &line);
    // Runs the checks of the entry started last; its result is final at once, unless a copy
    // is to be made.
    [[nodiscard]] Copy work();
    // Makes the copy that work left, before the next entry starts: its result is final at
    // once, or once its staged copy is committed.
    void copy(Copy copy);
    void add(const QString &line)
    {
        start(line);
        copy(work());
    }
    // The size of the entry last worked on, as counted against the pass's whole
    // (SourceTally::CountedSize of its from-path as looked at; 0 for a line refused unlooked).
    qint64 lastSourceSize() const { return m_lastSourceSize; }

    // The entries started since the last call, in their order, each Pending with its list
    // line as shown.
    QList<PassEntry> takeStarted();
    enum class Wait { ForDisk, No, Stopped };
    // The entries at the front of the queue whose results are final, in their order; only
    // entries that takeStarted has handed out. Waiting for the disk, every entry started is
    // final; without waiting, those final by now, while the copies waiting begin to be
    // committed and settle for a later call. Stopped: the pass goes no further; the commit
    // under way is let end, so that every copy it placed is handed out, and no other begins
    // (what is still staged goes with the batch); an entry whose copy the stop broke off is
    // never final.
    QList<PassEntry> takeSettled(Wait wait);

private:
    // An entry while its checks run: its paths, what the checks allow so far, its looks.
    struct Checking;
    // The steps of work, in their order: the text, the copy's identity, then judge, whose
    // first answer is the entry's result, and the preparation of its copy.
    Checking checkText(const QString &line);
    void identifyCopy(Checking &checking);
    std::optional<EntryResult> judge(Checking &checking);
    // The steps of judge.
    void applyListRules(Checking &checking);
    void lookAfterEarlierCopies(Checking &checking);
    std::optional<EntryResult> applyAgeRule(const Checking &checking);
    std::optional<EntryResult> knownInSync(const Checking &checking) const;
    Copy prepareCopy(Entry &entry, Checking &checking);

    void commit();
    // Begins the commit of the staged copies without waiting, once the one before is done.
    void startCommit();
    PathIdentities &identities();
    // Removes the leftovers in the container, at the first entry, and in the container's
    // subfolder that the entry's copy reaches, each once a pass.
    void removeLeftovers(const QString &container);

    // An entry's number, its list line as shown, and its result once it has one.
    struct Shown {
        qint32 number = 0;
        QString line;
        EntryResult result;
    };
    // An entry from its start until it is handed out settled.
    struct Entry {
        Shown shown;
        QString line;         // as in the list, until its work begins
        bool started = false; // handed out by takeStarted
        bool pending = true;  // its work, or its staged copy's commit, is to come
        StagedCopies::Committed answer = StagedCopies::Committed::Failed;
        QString from;           // while pending
        bool brokenOff = false; // its copy was stopped part way: it has no result to show
    };
    // Settles every entry whose copy was in the commit that has just returned.
    void settle(std::vector<Entry *> &committed);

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
    bool m_containerOpened = false;
    // The container, opened once at the first entry: every copy into it is made beneath it.
    HeldFolder m_container;
    QSet<QString> m_sweptFolders; // subfolders of the container, as copy names give them
    // Entries in their order; the staged copies write their answers into them, so the
    // queue outlives the copies, and an entry never moves while it waits.
    std::deque<Entry> m_entries;
    qint32 m_lineNo = 0;
    qint64 m_lastSourceSize = 0;
    std::unique_ptr<StagedCopies> m_copies;
    KnownSame *m_knownSame = nullptr;
    std::vector<Entry *> m_committing; // entries whose copies are being committed
    std::vector<Entry *> m_waiting;    // entries whose copies are staged
    qsizetype m_added = 0;             // since readAhead
    std::unique_ptr<ReadAhead> m_readAhead;
};
