/*
 * Checks what an interrupted or refused copy leaves in the target folder, and which hidden names a
 * later copy may remove. One test kills a forked child during a copy and compares the folder with
 * its state before the fork. Another lays leftovers among names that only resemble them, runs one
 * more copy and expects an exact listing. The last sets append-only or immutable flags and expects
 * no hidden name to stay behind. All three run with anonymous files and with hidden names, and
 * through both FileCopier and StagedCopies.
 */
#include "ExfatDisk.h"
#include "StagedFileTests.h"
#include "fakes/KillingAtModeChange.h"
#include "fakes/RefusingAnonymous.h"
#include "oracle/FileCopier.h"
#include "transfer/HiddenNames.h"
#include "transfer/StagedCopies.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The hidden names of staged copies: what a killed copy leaves and the next copy sweeps.
class TestLeftoverTemporaries : public QObject, private CopyFolders
{
    Q_OBJECT

private slots:
    void init() { makeFolders(); }
    void killedCopyLeavesNothing_data();
    void killedCopyLeavesNothing();
    void leftoverRemovedByNextCopy_data();
    void leftoverRemovedByNextCopy();
    void flagsLeaveNoHiddenName_data();
    void flagsLeaveNoHiddenName();
};

void TestLeftoverTemporaries::killedCopyLeavesNothing_data()
{
    QTest::addColumn<bool>("hiddenName");
    QTest::addColumn<bool>("oldCopy");
    QTest::addColumn<bool>("batch"); // several copies staged together, killed before commit

    QTest::newRow("new copy") << false << false << false;
    QTest::newRow("over an old copy") << false << true << false;
    QTest::newRow("staged batch") << false << true << true;
    QTest::newRow("new copy, hidden name") << true << false << false;
    QTest::newRow("over an old copy, hidden name") << true << true << false;
    QTest::newRow("staged batch, hidden name") << true << true << true;
}

// The copy runs in a child process because SIGKILL cannot be caught: no destructor or cleanup code
// runs, so the folder holds exactly what the kernel leaves. An anonymous file vanishes with its
// last descriptor, while a named one stays.
void TestLeftoverTemporaries::killedCopyLeavesNothing()
{
    QFETCH(bool, hiddenName);
    QFETCH(bool, oldCopy);
    QFETCH(bool, batch);

    const QString to = path("dst/a.txt");
    writeFile(path("src/a.txt"), randomBytes(2 * 1024 * 1024));
    writeFile(path("src/b.txt"), "b");
    if (oldCopy)
        writeFile(to, "old copy", 0644, timespec{1000000000, 5});
    const FileState before = stateOf(to);
    // Holds a.txt when there is an old copy and not otherwise, so the comparison at the end also
    // shows that the killed copy did not put a new a.txt in place.
    const QStringList listed = listing(path("dst"));

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // The child must never return into the test framework, or two processes would report results.
    // It dies by the signal or, if the kill never came, leaves through _exit, which the parent
    // then sees as not signalled.
    if (child == 0) {
        if (batch) {
            // Killed while this object is still in scope and before commit(), so neither placing
            // the files nor its destructor can tidy up. The answers are never read.
            StagedCopies copies(std::make_shared<RefusingAnonymous>(hiddenName));
            StagedCopies::Committed answers[2];
            copies.stage(path("src/b.txt"), path("dst/b.txt"), &answers[0]);
            copies.stage(path("src/a.txt"), to, &answers[1]);
            ::raise(SIGKILL);
        }
        FileCopier copier(std::make_shared<KillingAtModeChange>(hiddenName));
        copier.copy(path("src/a.txt"), to);
        ::_exit(0);
    }
    int status = 0;
    // Waits for the child to be gone before the folder is looked at; only then are its descriptors
    // closed and its anonymous files freed.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGKILL);

    if (oldCopy)
        QVERIFY(stateOf(to) == before);
    QStringList after = listing(path("dst"));
    if (hiddenName) {
        // What a file system without anonymous files leaves: hidden files of the one form,
        // which the program alone makes.
        const QStringList leftovers = after.filter(
            QRegularExpression(QStringLiteral("^\\.[ab]\\.txt\\.brovena-[A-Za-z0-9]{12}$")));
        // The batch had staged both b.txt and a.txt when it died, a single copy just the one file.
        QCOMPARE(leftovers.size(), batch ? 2 : 1);
        for (const QString &leftover : leftovers)
            QVERIFY(IsHiddenName(QFile::encodeName(leftover)));
        // Taking the expected leftovers out lets the comparison below insist that nothing else was
        // added or lost.
        for (const QString &leftover : leftovers)
            after.removeOne(leftover);
    }
    QCOMPARE(after, listed);
}

void TestLeftoverTemporaries::leftoverRemovedByNextCopy_data()
{
    QTest::addColumn<bool>("hiddenName"); // the form the next copy uses
    QTest::addColumn<bool>("batched");    // staged and committed with others

    QTest::newRow("next copy with an anonymous file") << false << false;
    QTest::newRow("next copy with a hidden name") << true << false;
    QTest::newRow("next copy in a batch") << false << true;
    QTest::newRow("next copy in a batch, hidden names") << true << true;
}

void TestLeftoverTemporaries::leftoverRemovedByNextCopy()
{
    QFETCH(bool, hiddenName);
    QFETCH(bool, batched);

    // Leftovers of copies to a.txt, as killed copies leave them.
    const QString leftover = QFile::decodeName(HiddenName("a.txt"));
    const QString another = QFile::decodeName(HiddenName("a.txt"));
    writeFile(path("dst/" + leftover), "left by a killed copy");
    writeFile(path("dst/" + another), "left by another");
    // A name of the form with a check that does not hold, as a person may type one.
    QString unchecked = QFile::decodeName(HiddenName("a.txt"));
    // Swaps the last character for another that the form allows, A for B and anything else for A,
    // so that length and alphabet still fit and just the check fails.
    unchecked[unchecked.size() - 1] = unchecked.back() == u'A' ? u'B' : u'A';
    // Of the form for a.txt but a folder, a link, held by a copy at work, or another
    // user's; of the form for another target; and the person's own files that only look
    // like it: all stay.
    const QString folder = QFile::decodeName(HiddenName("a.txt"));
    const QString linked = QFile::decodeName(HiddenName("a.txt"));
    const QString locked = QFile::decodeName(HiddenName("a.txt"));
    const QString ofAnother = QFile::decodeName(HiddenName("a.txt"));
    const QString forB = QFile::decodeName(HiddenName("b.txt"));
    // The typed names miss the form in one way or another: six characters instead of twelve after
    // the dash, too few or too many, a forbidden underscore, no leading dot, or another file name.
    // Ab3dE9zzzzzz has the full twelve characters, so its length alone does not give it away. The
    // name made for xa.txt catches a match on the end of the target's name.
    const QStringList others{".b.txt.brovena-Ab3dE9",
                             ".a.txt.brovena-Ab3dE",
                             ".a.txt.brovena-Ab3dE9x",
                             ".a.txt.Ab3dE9",
                             "a.txt.brovena-Ab3dE9",
                             ".a.txt.brovena-Ab_dE9",
                             ".xa.txt.brovena-Ab3dE9",
                             ".a.txt.brovena-AbC123",
                             ".a.txt.brovena-1",
                             ".a.txt.brovena-Ab3dE9zzzzzz",
                             QFile::decodeName(HiddenName("xa.txt")),
                             unchecked,
                             folder,
                             linked,
                             locked,
                             ofAnother,
                             forB};
    for (const QString &name : others) {
        if (name == folder)
            QVERIFY(QDir(path("dst")).mkdir(name));
        else if (name == linked)
            QCOMPARE(::symlink("elsewhere", QFile::encodeName(path("dst/" + name)).constData()), 0);
        else
            writeFile(path("dst/" + name), "not a leftover");
    }
    // A copy still at work holds the lock on its file.
    const int held =
        ::open(QFile::encodeName(path("dst/" + locked)).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    // Closing the descriptor drops the lock, so it is held until the test ends, also when a check
    // returns early.
    const auto release = qScopeGuard([&] { ::close(held); });
    // A flock lock belongs to the open file description, so even a copy in this same process,
    // which opens the file anew, finds it taken.
    QCOMPARE(::flock(held, LOCK_EX), 0);
    // The two real leftovers are not in this list, so the exact comparison at the end demands that
    // they are gone.
    QStringList expected = others;
    expected << "a.txt";
    // Only root can give a file away. For any other user the file remains the user's own and is an
    // ordinary leftover, which the copy has to sweep.
    if (::geteuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(path("dst/" + ofAnother)).constData(), 65534, 65534), 0);
    else
        expected.removeOne(ofAnother); // a file of ours after all
    expected.sort();

    writeFile(path("src/a.txt"), "new");
    const auto operations = std::make_shared<RefusingAnonymous>(hiddenName);
    if (batched) {
        writeFile(path("src/b.txt"), "b");
        StagedCopies copies(operations);
        // Both begin as Failed, so Placed can only have been written by the batch.
        StagedCopies::Committed b = StagedCopies::Committed::Failed, a = b;
        QCOMPARE(copies.stage(path("src/b.txt"), path("dst/b.txt"), &b),
                 StagedCopies::Stage::Staged);
        QCOMPARE(copies.stage(path("src/a.txt"), path("dst/a.txt"), &a),
                 StagedCopies::Stage::Staged);
        copies.commit();
        QCOMPARE(b, StagedCopies::Committed::Placed);
        QCOMPARE(a, StagedCopies::Committed::Placed);
        // Copied too, so its own leftover goes.
        expected << "b.txt";
        expected.removeOne(forB);
        expected.sort();
    } else {
        FileCopier copier(operations);
        QVERIFY(copier.copy(path("src/a.txt"), path("dst/a.txt")));
    }
    QCOMPARE(stateOf(path("dst/a.txt")).bytes, QByteArray("new"));
    QCOMPARE(listing(path("dst")), expected);
    for (const QString &name : others) {
        // The folder has no bytes to read and the link points nowhere. The test for existence
        // passes over names that were rightly swept: forB in a batch, and ofAnother when not root.
        if (name != folder && name != linked && QFileInfo::exists(path("dst/" + name)))
            QCOMPARE(stateOf(path("dst/" + name)).bytes, QByteArray("not a leftover"));
    }
}

namespace
{

// FS_IOC_SETFLAGS replaces the whole set of flags, so callers combine the new value with flagsOf()
// first. Opening for reading is enough and still works on an immutable file. Returns false when
// the open or the ioctl fails.
bool setFlags(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return set;
}

// Gives 0 when the path cannot be opened or its file system has no such flags.
int flagsOf(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0) {
        ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
        ::close(fd);
    }
    return flags;
}

} // namespace

void TestLeftoverTemporaries::flagsLeaveNoHiddenName_data()
{
    QTest::addColumn<QString>("flagged"); // "dst" or "dst/a.txt"
    QTest::addColumn<int>("flag");
    QTest::addColumn<bool>("oldCopy");
    QTest::addColumn<bool>("sameContent"); // the old copy holds the new bytes, other times
    QTest::addColumn<bool>("copied");

    const int append = FS_APPEND_FL;
    const int immutable = FS_IMMUTABLE_FL;
    // Makes every row twice, once for each form of temporary file, for example "immutable target"
    // and "immutable target, hidden names".
    for (const bool hidden : {false, true}) {
        const char *form = hidden ? ", hidden names" : "";
        const auto row = [&](const char *tag) -> QTestData & {
            return QTest::addRow("%s%s", tag, form);
        };
        row("append-only folder, replacing") << "dst" << append << true << false << false;
        // A new name may be added, but a hidden one could never go again.
        row("append-only folder, new file") << "dst" << append << false << false << !hidden;
        row("immutable folder, new file") << "dst" << immutable << false << false << false;
        row("immutable target") << "dst/a.txt" << immutable << true << false << false;
        row("append-only target") << "dst/a.txt" << append << true << false << false;
        // Its times cannot be set, and no new file may take its place.
        row("immutable target with the same bytes")
            << "dst/a.txt" << immutable << true << true << false;
    }
}

void TestLeftoverTemporaries::flagsLeaveNoHiddenName()
{
    QFETCH(QString, flagged);
    QFETCH(int, flag);
    QFETCH(bool, oldCopy);
    QFETCH(bool, sameContent);
    QFETCH(bool, copied);
    if (::geteuid() != 0)
        QSKIP("setting append-only or immutable flags needs root");

    // Read from the end of the row's tag instead of a column, so the suffix added in the data
    // function and this text have to stay the same.
    const bool hidden = QString::fromLatin1(QTest::currentDataTag()).endsWith("hidden names");
    const QString to = path("dst/a.txt");
    writeFile(path("src/a.txt"), randomBytes(512 * 1024));
    if (oldCopy)
        writeFile(to, sameContent ? stateOf(path("src/a.txt")).bytes : "old copy", 0644,
                  timespec{1000000000, 5});
    const FileState before = stateOf(to);
    const QStringList listed = listing(path("dst"));
    if (!setFlags(path(flagged), flagsOf(path(flagged)) | flag))
        QSKIP("this file system keeps no such flags");
    // A flagged folder or file cannot be cleared away, so the flag has to come off on every way
    // out. The other flags are kept.
    const auto clear =
        qScopeGuard([&] { setFlags(path(flagged), flagsOf(path(flagged)) & ~flag); });

    const auto operations = std::make_shared<RefusingAnonymous>(hidden);
    // A refused copy must leave everything as it was, so the batch starts from the same state as
    // the single copy before it.
    for (const bool batched : {false, true}) {
        if (batched) {
            StagedCopies copies(operations);
            StagedCopies::Committed committed = StagedCopies::Committed::Failed;
            const StagedCopies::Stage stage = copies.stage(path("src/a.txt"), to, &committed);
            copies.commit();
            // A refusal may come when staging or at the commit; either way the file counts as not
            // copied.
            QCOMPARE(stage == StagedCopies::Stage::Staged &&
                         committed == StagedCopies::Committed::Placed,
                     copied);
        } else {
            FileCopier copier(operations);
            QCOMPARE(copier.copy(path("src/a.txt"), to), copied);
        }
        QStringList after = listing(path("dst"));
        if (copied)
            after.removeOne("a.txt");
        QCOMPARE(after, listed);
        if (oldCopy)
            QVERIFY(stateOf(to) == before);
        if (copied)
            break; // the second would find the same bytes
    }
}

QTEST_GUILESS_MAIN(TestLeftoverTemporaries)
#include "tst_leftovertemporaries.moc"
