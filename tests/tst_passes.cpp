/*
 * Drives the copy commands through the real main window and checks what they leave behind, on disk
 * and on screen. A test usually writes its files and the list, opens the window, clicks a command
 * button and then compares the two panels, the progress bar, the beep count and the file contents.
 * Everything happens inside one temporary folder, made anew for each test and set as the working
 * folder, so the files must be written before the window opens and reads the list. Ages are
 * counted back from one fixed time, which lets a test decide which side is newer. Where timing
 * matters, the pass runner is given a hook or substitute file operations that hold the pass at a
 * known point.
 */
#include "TestFiles.h"
#include "WindowTestSupport.h"
#include "app/Brovena.h"
#include "app/ErrorBox.h"
#include "app/PassSummary.h"
#include "app/TerminationSignals.h"
#include "fakes/HoldingLargeSource.h"
#include "fakes/RefusingAnonymous.h"
#include "fakes/SignalAtOpening.h"
#include "transfer/PassRunner.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// The copy commands through the real window: the working folder "zapas" is the container,
// the listed files live in "dane".
class TestPasses : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function, and before each data row of one, with cleanup
    // after it, even when a check has failed. No row sees the files or the window of another.
    void init();
    void cleanup();

    void emptyList();
    void everyResultLine();
    void copyingTwiceCopiesAgain();
    void restoreIntoMissingFolder();
    void synchronisation();
    void unreadableListOnSynchronisationChangesNothing();
    // A slot with the _data ending supplies the rows for the slot of the same name, which then
    // runs once per row. Renaming one without the other cuts that link.
    void listOthersMayWriteIsRefused_data();
    void listOthersMayWriteIsRefused();
    void oneCopyNameForTwoPlaces();
    void entryOntoTheList();
    void commandsUnavailableDuringPass();
    void synchronisingTwiceKeepsFiles();
    void terminationSignalMidPass_data();
    void terminationSignalMidPass();
    void summaryOfAPassThatCopiedNothing();
    void summaryOfASynchronisationWhoseBackupFailed();
    void largeCountsAreGrouped();
    void escapeStopsALargeCopy_data();
    void escapeStopsALargeCopy();
    void bytesShownDuringALongCopy();
    void byteProgressTexts_data();
    void byteProgressTexts();

private:
    // The listed file, the side a backup reads and a restore writes. The name may hold a
    // subfolder, as in "a/settings.ini".
    QString place(const QString &name) const { return m_places + u'/' + name; }
    // The file in the container under a bare name. The list, Brovena.ini, lies in the same folder,
    // so it is reached this way too.
    QString copyOf(const QString &name) const { return m_container + u'/' + name; }
    void writeList(const QStringList &lines);
    // A larger ageSeconds means an older file: 0 is BaseTime itself, 100 is a hundred seconds
    // before it.
    void writeFile(const QString &path, const QByteArray &content, int ageSeconds);
    QByteArray contentOf(const QString &path);
    void openWindow();
    void click(const char *button);
    QString panel(const char *name);
    // The progress bar's text, empty when it shows none.
    QString barText() const;
    // What screen readers were last told, empty before anything.
    QString announced() const;

    // Owns all files of the running test; letting it go deletes them.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TForm1> m_window;
    // Counts passBeeped. A finished pass adds one, so a whole synchronisation adds two and a
    // stopped or refused command adds none.
    std::unique_ptr<QSignalSpy> m_beeps;
    QString m_places;
    QString m_container;
    // The working folder belongs to the whole process, so the earlier one is kept here to be put
    // back after each test.
    QString m_oldCurrent;
};

// The change of working folder has to come before any window exists, since the window finds its
// list and its container through it.
void TestPasses::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QDir(m_dir->path()).mkpath(QStringLiteral("dane"));
    QDir(m_dir->path()).mkpath(QStringLiteral("zapas"));
    m_places = m_dir->filePath(QStringLiteral("dane"));
    m_container = m_dir->filePath(QStringLiteral("zapas"));
    m_oldCurrent = QDir::currentPath();
    QDir::setCurrent(m_container);
}

// The order matters: the spy goes before the window it watches, the window before its files, and
// the process steps out of the temporary folder before that folder is deleted.
void TestPasses::cleanup()
{
    m_beeps.reset();
    m_window.reset();
    QDir::setCurrent(m_oldCurrent);
    m_dir.reset();
}

// Lines are joined without a closing newline, so an empty list gives a file of zero bytes. A
// failed QVERIFY returns from this helper only; the calling test is marked as failed but runs on.
void TestPasses::writeList(const QStringList &lines)
{
    QFile file(copyOf(QStringLiteral("Brovena.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines.join(u'\n').toUtf8());
}

// Creates the file or replaces its content, then stamps it. The tests rest on these stamps, not on
// the moment of writing, so two files written one after the other can be given any order of age.
void TestPasses::writeFile(const QString &path, const QByteArray &content, int ageSeconds)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.flush(); // a later flush would stamp the file with the current time
    // Qt sets a file time only through an open file, so this must stay ahead of the closing at the
    // end of the function.
    QVERIFY(file.setFileTime(BaseTime.addSecs(-ageSeconds), QFileDevice::FileModificationTime));
}

// A file that cannot be opened yields the marker text instead of an empty array, so a missing file
// is never mistaken for an empty one in a comparison.
QByteArray TestPasses::contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Returns once the first panel no longer shows its initial text "Memo1", so a test may take the
// panel's content as the listing straight away. The list must already be written.
void TestPasses::openWindow()
{
    m_window = std::make_unique<TForm1>();
    // Attached before the window is shown, so no beep from a later command can be missed.
    m_beeps = std::make_unique<QSignalSpy>(m_window.get(), &TForm1::passBeeped);
    m_window->show();
    QTRY_VERIFY(panel("Memo1") != QStringLiteral("Memo1\n"));
}

// Finds the button by its object name. The wait runs the event loop, for up to five seconds by
// default, so timers and queued signals a test has set up are served inside this call. An error
// box may still come up after it returns, which is why the tests wait for one separately.
void TestPasses::click(const char *button)
{
    // The pass runs on its own thread; the command has ended once the commands are back.
    QTest::mouseClick(m_window->findChild<QPushButton *>(QString::fromLatin1(button)),
                      Qt::LeftButton);
    QTRY_VERIFY(!m_window->passRunning());
}

QString TestPasses::panel(const char *name)
{
    return panelText(m_window.get(), name);
}

// An empty list file still counts as one entry with an empty name: each panel gets a line numbered
// 1, the second one reporting a missing source, and the bar ends at 1 of 1 with one beep.
void TestPasses::emptyList()
{
    writeList({});
    openWindow();
    click("do_kontenera");
    QCOMPARE(panel("Memo1"), QStringLiteral("1 \n"));
    QCOMPARE(panel("Memo2"), QStringLiteral("1 Brak pliku źródłowego: \n"));
    auto *bar = m_window->findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
    QCOMPARE(bar->maximum(), 1);
    QCOMPARE(bar->value(), 1);
    QCOMPARE(m_beeps->count(), 1);
}

// One entry for each outcome of a backup: copied, source missing, source older than its copy, and
// copy refused. The same files are then restored, where the age comparison runs the other way.
void TestPasses::everyResultLine()
{
    writeFile(place(QStringLiteral("nowy.txt")), "new", 0);
    writeFile(place(QStringLiteral("stary.txt")), "old", 100);
    writeFile(copyOf(QStringLiteral("stary.txt")), "newer copy", 0);
    // The source is 100 seconds newer than its copy, so the age rule would let it through. Only
    // the missing write permission set below can stop this entry.
    writeFile(place(QStringLiteral("zablokowany.txt")), "locked source", 0);
    writeFile(copyOf(QStringLiteral("zablokowany.txt")), "read-only copy", 100);
    QFile::setPermissions(copyOf(QStringLiteral("zablokowany.txt")),
                          QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    const QStringList lines{place(QStringLiteral("nowy.txt")), place(QStringLiteral("brak.txt")),
                            place(QStringLiteral("stary.txt")),
                            place(QStringLiteral("zablokowany.txt"))};
    writeList(lines);
    openWindow();

    click("do_kontenera");
    // The arg call with several arguments fills all places in one go, so a path that happened to
    // contain a percent sign and a digit would not be filled in again.
    QCOMPARE(
        panel("Memo1"),
        QStringLiteral("1 %1\n2 %2\n3 %3\n4 %4\n").arg(lines[0], lines[1], lines[2], lines[3]));
    // Numbers follow the position in the list, whatever the outcome. A copied entry shows the file
    // that was written, while the other three show the listed file that was to be read.
    QCOMPARE(panel("Memo2"),
             QStringLiteral("1 %1\n"
                            "2 Brak pliku źródłowego: %2\n"
                            "3 Nie skopiowano - plik starszy!: %3\n"
                            "4 Nie skopiowano: %4\n")
                 .arg(copyOf(QStringLiteral("nowy.txt")), lines[1], lines[2], lines[3]));
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("Label4"))->text(),
             QStringLiteral("Pliki skopiowane do kontenera:"));
    // Failed entries must not colour a panel: after a pass with three of them the background is
    // still white.
    for (const char *name : {"Memo1", "Memo2"})
        QCOMPARE(panelView(m_window.get(), name)->palette().color(QPalette::Base),
                 QColor(Qt::white));
    QCOMPARE(contentOf(copyOf(QStringLiteral("nowy.txt"))), QByteArray("new"));
    QCOMPARE(contentOf(copyOf(QStringLiteral("stary.txt"))), QByteArray("newer copy"));
    QCOMPARE(contentOf(copyOf(QStringLiteral("zablokowany.txt"))), QByteArray("read-only copy"));
    QCOMPARE(m_beeps->count(), 1);

    // Restoring brings the newer copy back.
    click("z_kontenera");
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("Label4"))->text(),
             QStringLiteral("Pliki odtworzone z kontenera:"));
    // The listed file is 100 seconds older than its copy, so the entry refused as older in the
    // backup is copied now, and its line shows the listed place as the file written.
    QVERIFY(panel("Memo2").contains(QStringLiteral("3 %1\n").arg(lines[2])));
    QCOMPARE(contentOf(lines[2]), QByteArray("newer copy"));
    QCOMPARE(m_beeps->count(), 2);
}

// The second pass meets the copy made by the first one. It must be reported as copied again,
// neither skipped nor taken for newer than its source.
void TestPasses::copyingTwiceCopiesAgain()
{
    writeFile(place(QStringLiteral("a.txt")), "a", 0);
    writeList({place(QStringLiteral("a.txt"))});
    openWindow();
    const QString copied = QStringLiteral("1 %1\n").arg(copyOf(QStringLiteral("a.txt")));
    click("do_kontenera");
    QCOMPARE(panel("Memo2"), copied);
    click("do_kontenera");
    QCOMPARE(panel("Memo2"), copied);
}

// Restoring does not create the folder of a listed file. The entry is reported as not copied, with
// the copy named because that is the file to be read, and the folder is still missing afterwards.
void TestPasses::restoreIntoMissingFolder()
{
    const QString listed = m_places + QStringLiteral("/usuniety/a.txt");
    writeFile(copyOf(QStringLiteral("a.txt")), "copy", 0);
    writeList({listed});
    openWindow();
    click("z_kontenera");
    QCOMPARE(panel("Memo2"),
             QStringLiteral("1 Nie skopiowano: %1\n").arg(copyOf(QStringLiteral("a.txt"))));
    QVERIFY(!QFileInfo::exists(m_places + QStringLiteral("/usuniety")));
}

// A synchronisation is a backup followed by a restore. With ages 0 and 50 the backup replaces the
// older copy of nowszy.txt; with 50 and 0 it leaves starszy.txt alone and the restore brings the
// newer copy back. A file found on one side only ends up on both.
void TestPasses::synchronisation()
{
    // One entry for every row of the synchronisation rule.
    writeFile(place(QStringLiteral("tylko-na-miejscu.txt")), "only listed", 0);
    writeFile(place(QStringLiteral("nowszy.txt")), "listed newer", 0);
    writeFile(copyOf(QStringLiteral("nowszy.txt")), "copy older", 50);
    writeFile(place(QStringLiteral("starszy.txt")), "listed older", 50);
    writeFile(copyOf(QStringLiteral("starszy.txt")), "copy newer", 0);
    writeFile(copyOf(QStringLiteral("tylko-kopia.txt")), "only copy", 0);
    const QStringList names{QStringLiteral("tylko-na-miejscu.txt"), QStringLiteral("nowszy.txt"),
                            QStringLiteral("starszy.txt"), QStringLiteral("tylko-kopia.txt"),
                            QStringLiteral("nigdzie.txt")};
    QStringList lines;
    for (const QString &name : names)
        lines << place(name);
    writeList(lines);
    openWindow();

    click("synchronizuj");
    // Four contents for five names: the last name exists on neither side and is checked
    // separately, as there is nothing to compare.
    const QList<QByteArray> expected{"only listed", "listed newer", "copy newer", "only copy"};
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(contentOf(place(names[i])), expected[i]);
        QCOMPARE(contentOf(copyOf(names[i])), expected[i]);
    }
    QVERIFY(!QFileInfo::exists(place(names[4])));
    QVERIFY(!QFileInfo::exists(copyOf(names[4])));

    // The panels show the second pass alone; the heading is the synchronisation's.
    QCOMPARE(panel("Memo2"), QStringLiteral("1 %1\n2 %2\n3 %3\n4 %4\n"
                                            "5 Brak pliku źródłowego: %5\n")
                                 .arg(lines[0], lines[1], lines[2], lines[3], copyOf(names[4])));
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("Label4"))->text(),
             QStringLiteral("Pliki zsynchronizowane z kontenerem:"));
    // One beep for each of the two passes.
    QCOMPARE(m_beeps->count(), 2);
}

// The command reads the list again when it is clicked. If that fails, neither pass may start, and
// the listing already on screen, the empty second panel, the heading and the bar keep their state.
void TestPasses::unreadableListOnSynchronisationChangesNothing()
{
    writeFile(place(QStringLiteral("a.txt")), "a", 0);
    writeList({place(QStringLiteral("a.txt"))});
    openWindow();
    const QString listing = panel("Memo1");
    auto *bar = m_window->findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
    const int position = bar->value();
    // Removed only now, after the window has shown the listing, so that the failure falls to the
    // command and not to the opening.
    QFile::remove(copyOf(QStringLiteral("Brovena.ini")));

    click("synchronizuj");
    // The box may come up just after the click has returned, so it is waited for.
    QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    QCOMPARE(box->text(), QStringLiteral("The specified file was not found."));
    QCOMPARE(panel("Memo1"), listing);
    QCOMPARE(panel("Memo2"), QString());
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("Label4"))->text(), QString());
    QCOMPARE(bar->value(), position);
    QCOMPARE(m_beeps->count(), 0);
    QVERIFY(!QFileInfo::exists(copyOf(QStringLiteral("a.txt"))));
    // The box is modal and must be closed before the commands are checked as available again.
    box->accept();
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY(!m_window->passRunning());
    QVERIFY(m_window->findChild<QPushButton *>(QStringLiteral("synchronizuj"))->isEnabled());
}

void TestPasses::listOthersMayWriteIsRefused_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("backup") << "do_kontenera";
    QTest::newRow("restore") << "z_kontenera";
    QTest::newRow("synchronisation") << "synchronizuj";
}

// A list anyone may rewrite could send the command anywhere: the box says why and how to
// mend it, and nothing is read or written, the panels and the bar left as they were.
void TestPasses::listOthersMayWriteIsRefused()
{
    QFETCH(QString, button);
    writeFile(place(QStringLiteral("a.txt")), "a", 0);
    // The copy is 100 seconds older than its source, so a backup that did run would replace it.
    // Its unchanged content below therefore shows that nothing was written.
    writeFile(copyOf(QStringLiteral("a.txt")), "stara kopia", 100);
    writeList({place(QStringLiteral("a.txt"))});
    const QString list = copyOf(QStringLiteral("Brovena.ini"));
    // Mode 0666, the one the message is expected to name.
    QVERIFY(QFile::setPermissions(list, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                            QFile::WriteGroup | QFile::ReadOther |
                                            QFile::WriteOther));
    openWindow();
    const QString listing = panel("Memo1");
    auto *bar = m_window->findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
    const int position = bar->value();

    click(button.toLatin1().constData());
    QMessageBox *box = waitForErrorBox();
    QVERIFY(box);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    // The path stands in the message twice, as the list at fault and inside the chmod command. One
    // arg call fills both places marked %1.
    QCOMPARE(box->text(),
             ErrorBoxText(QStringLiteral("Plik listy %1 może zmieniać każdy użytkownik (prawa "
                                         "0666). Odbierz innym prawo zapisu: chmod go-w %1")
                              .arg(list)));
    QCOMPARE(panel("Memo1"), listing);
    QCOMPARE(panel("Memo2"), QString());
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("Label4"))->text(), QString());
    QCOMPARE(bar->value(), position);
    QCOMPARE(m_beeps->count(), 0);
    QCOMPARE(contentOf(place(QStringLiteral("a.txt"))), QByteArray("a"));
    QCOMPARE(contentOf(copyOf(QStringLiteral("a.txt"))), QByteArray("stara kopia"));
    box->accept();
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY(!m_window->passRunning());

    // Mended as the box says, the same command runs.
    QVERIFY(QFile::setPermissions(list, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                            QFile::ReadOther));
    click(button.toLatin1().constData());
    // A synchronisation beeps after each of its two passes, the other commands once.
    QTRY_COMPARE(m_beeps->count(), button == QStringLiteral("synchronizuj") ? 2 : 1);
    QVERIFY(!QApplication::activeModalWidget());
}

// Both entries end in settings.ini and so share one copy in the container. The first entry keeps
// that name: although b's file is 10 seconds newer, the copy still holds "A" afterwards, and the
// restore must not carry "A" over b's own content.
void TestPasses::oneCopyNameForTwoPlaces()
{
    QVERIFY(QDir(m_places).mkpath(QStringLiteral("a")));
    QVERIFY(QDir(m_places).mkpath(QStringLiteral("b")));
    const QString a = place(QStringLiteral("a/settings.ini"));
    const QString b = place(QStringLiteral("b/settings.ini"));
    writeFile(a, "A", 10);
    writeFile(b, "B", 0);
    writeList({a, b});
    openWindow();

    click("synchronizuj");
    QTRY_COMPARE(m_beeps->count(), 2);
    QCOMPARE(contentOf(a), QByteArray("A"));
    QCOMPARE(contentOf(b), QByteArray("B"));
    QCOMPARE(contentOf(copyOf(QStringLiteral("settings.ini"))), QByteArray("A"));
    // Restoring, the shared copy is older than b's file: the age rule speaks first.
    QCOMPARE(panel("Memo2"), QStringLiteral("1 %1\n2 Nie skopiowano - plik starszy!: %2\n")
                                 .arg(a, copyOf(QStringLiteral("settings.ini"))));
}

// The first entry's copy name comes out as Brovena.ini, so backing it up would write over the list
// itself. The list must stay byte for byte the same, while the entry after it is still copied.
void TestPasses::entryOntoTheList()
{
    const QString list = copyOf(QStringLiteral("Brovena.ini"));
    writeFile(place(QStringLiteral("y.txt")), "y", 0);
    writeFile(place(QStringLiteral("x.txt")), "x", 0);
    writeList({place(QStringLiteral("y.txt")) + QStringLiteral("\\Brovena.ini"),
               place(QStringLiteral("x.txt"))});
    // Older than the entry's file, so that only the list's own rule keeps it.
    {
        QFile file(list);
        // ReadWrite opens the file without emptying it; only its time is to change.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(BaseTime.addSecs(-100), QFileDevice::FileModificationTime));
    }
    // Taken after the new stamp and before the window opens, as the state the synchronisation must
    // leave untouched.
    const QByteArray listBefore = contentOf(list);
    openWindow();

    click("synchronizuj");
    QTRY_COMPARE(m_beeps->count(), 2);
    QCOMPARE(contentOf(list), listBefore);
    QCOMPARE(contentOf(place(QStringLiteral("y.txt"))), QByteArray("y"));
    QCOMPARE(contentOf(copyOf(QStringLiteral("x.txt"))), QByteArray("x"));
    // Restoring, the list is the older file before it is the list.
    QCOMPARE(panel("Memo2"), QStringLiteral("1 Nie skopiowano - plik starszy!: %1\n2 %2\n")
                                 .arg(list, place(QStringLiteral("x.txt"))));
}

// Checks from inside a running pass that the other commands are out of reach. The pass is held at
// entry 25 of 50, the checks run from a timer served by the waiting loop in click, and the
// semaphore then lets the pass go on.
void TestPasses::commandsUnavailableDuringPass()
{
    QStringList lines;
    for (int i = 0; i < 50; ++i)
        lines << place(QStringLiteral("brak-%1.txt").arg(i));
    writeList(lines);
    openWindow();
    // The pass waits before its 25th entry until the checks below have run.
    QSemaphore checked;
    // Blocks the pass, not the window: the window's thread has to stay free, as it alone can run
    // the checks that release the semaphore.
    m_window->passRunner()->setBeforeEntry([&](qint32 lineNo) {
        if (lineNo == 25)
            checked.acquire();
    });

    bool sawRunning = false;
    QStringList enabledDuringPass;
    QTimer::singleShot(0, m_window.get(), [&] {
        sawRunning = m_window->passRunning();
        // As screen readers are told: the button with the focus keeps it, held unavailable.
        for (const char *name : {"do_kontenera", "z_kontenera", "synchronizuj"}) {
            auto *button = m_window->findChild<QPushButton *>(QString::fromLatin1(name));
            if (!QAccessible::queryAccessibleInterface(button)->state().disabled)
                enabledDuringPass << QString::fromLatin1(name);
        }
        if (m_window->findChild<QAction *>(QStringLiteral("Otwrz1"))->isEnabled())
            enabledDuringPass << QStringLiteral("Otwrz1");
        if (m_window->findChild<QPushButton *>(QStringLiteral("Zamknij_program"))->isEnabled())
            enabledDuringPass << QStringLiteral("Zamknij_program");
        // A second command reaching the window now is turned away, and so is a click on the
        // list's name, which would otherwise open the file dialog inside the pass.
        m_window->z_konteneraClick(m_window.get());
        // Queued before the click below because a modal dialog would keep that click from
        // returning. The timer would then fire inside the dialog's own loop, record it and close
        // it, so the test fails instead of hanging.
        QTimer::singleShot(0, m_window.get(), [&] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                enabledDuringPass << QStringLiteral("file dialog");
                dialog->reject();
            }
        });
        QTest::mouseClick(m_window->findChild<QLabel *>(QStringLiteral("Label2")), Qt::LeftButton);
        // The delay of 50 ms lets the dialog check queued above run first, while the pass is still
        // held.
        QTimer::singleShot(50, m_window.get(), [&] { checked.release(); });
    });
    click("do_kontenera");
    // The hook refers to a semaphore that lives in this function, so it must be gone before the
    // function returns.
    m_window->passRunner()->setBeforeEntry({});

    QVERIFY(sawRunning);
    // Only the closing button may stay available during a pass. A file dialog that had opened
    // would appear in this list too.
    QCOMPARE(enabledDuringPass, QStringList{QStringLiteral("Zamknij_program")});
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("Label4"))->text(),
             QStringLiteral("Pliki skopiowane do kontenera:"));
    // Fifty lines and one beep: the restore asked for in the middle neither added lines nor ran
    // afterwards.
    QCOMPARE(panel("Memo2").count(u'\n'), 50);
    QCOMPARE(m_beeps->count(), 1);
    QVERIFY(!m_window->passRunning());
    for (const char *name : {"do_kontenera", "z_kontenera", "synchronizuj"})
        QVERIFY(m_window->findChild<QPushButton *>(QString::fromLatin1(name))->isEnabled());
    QVERIFY(m_window->findChild<QAction *>(QStringLiteral("Otwrz1"))->isEnabled());
}

// Synchronising files that already agree must report them as copied and yet leave each checked
// file in place. A replaced file would get another inode, and a program holding the old one open
// would go on writing to a file no longer in the folder.
void TestPasses::synchronisingTwiceKeepsFiles()
{
    // Each file holds its own name as content, apart from pusty.txt, which covers the empty file.
    // Comparing with a QByteArray compares the text; two plain char pointers would be compared by
    // address.
    for (const char *name : {"log.txt", "notatki.txt", "pusty.txt"})
        writeFile(place(QString::fromLatin1(name)), name == QByteArray("pusty.txt") ? "" : name,
                  10);
    const QStringList lines{place("log.txt"), place("notatki.txt"), place("pusty.txt")};
    writeList(lines);
    openWindow();
    click("synchronizuj");
    const QString shown = panel("Memo2");
    QCOMPARE(shown, QStringLiteral("1 %1\n2 %2\n3 %3\n").arg(lines[0], lines[1], lines[2]));

    // A program goes on writing to its log, and the file stays the one it writes to.
    const int log =
        ::open(QFile::encodeName(place("log.txt")).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    QVERIFY(log >= 0);
    const auto closeLog = qScopeGuard([&] { ::close(log); });
    // Lists the inode of each path in a fixed order, so that the two results can be compared as
    // whole lists.
    const auto inodes = [&] {
        QList<ino_t> found;
        for (const QString &path : lines + QStringList{copyOf("log.txt"), copyOf("notatki.txt")}) {
            struct stat st = {};
            ::stat(QFile::encodeName(path).constData(), &st);
            found << st.st_ino;
        }
        return found;
    };
    const QList<ino_t> before = inodes();
    click("synchronizuj");
    QCOMPARE(panel("Memo2"), shown);
    QCOMPARE(inodes(), before);
    // The descriptor was opened before the second synchronisation. Its six bytes turn "log.txt"
    // into "log.txtlater\n" at the listed place, which shows it is still the same file, while the
    // unchanged copy shows that the two are not one file under two names.
    QCOMPARE(::write(log, "later\n", 6), ssize_t(6));
    QCOMPARE(contentOf(place("log.txt")), QByteArray("log.txtlater\n"));
    QCOMPARE(contentOf(copyOf("log.txt")), QByteArray("log.txt"));
}

void TestPasses::terminationSignalMidPass_data()
{
    // Handed to the substitute file operations, so that the same stop is tested with both ways of
    // staging a copy.
    QTest::addColumn<bool>("hiddenNames");

    QTest::newRow("anonymous files") << false;
    QTest::newRow("hidden names") << true;
}

// Stops a backup of 40 files by SIGTERM while its 20th file is being copied, and checks that what
// the panel reports and what the container holds agree.
void TestPasses::terminationSignalMidPass()
{
    QFETCH(bool, hiddenNames);
    QStringList lines;
    for (int i = 1; i <= 40; ++i) {
        const QString name = QStringLiteral("p%1.txt").arg(i);
        // Neighbouring files get different letters: 1 gives 'b', 25 gives 'z', 26 wraps round to
        // 'a'.
        writeFile(place(name), QByteArray(64 * 1024, char('a' + i % 26)), 0);
        lines << place(name);
    }
    // Older than its source, so the backup replaces it. This entry stands for a copy that existed
    // before, which must be either the old one or the new one.
    writeFile(copyOf("p3.txt"), "old copy", 100);
    writeList(lines);
    // The session ends while the 20th file is being copied: the signal comes in the middle of
    // an entry, which goes on until the window has heard it.
    const auto signalling = std::make_shared<SignalAtOpening>(SIGTERM, 20, hiddenNames);
    openWindow();
    // The runner belongs to the window, so this can only follow openWindow, and it must come
    // before the command starts.
    m_window->passRunner()->setFileOperations(signalling);
    // Must exist before the pass starts, since a SIGTERM that nobody handles ends the whole test
    // process.
    TerminationSignals terminations;
    connect(&terminations, &TerminationSignals::received, m_window.get(), &TForm1::endForSignal);
    // Connected second on purpose: slots run in the order of their connection, so the window has
    // been told to end before the held entry is allowed to go on.
    connect(&terminations, &TerminationSignals::received, this,
            [signalling] { signalling->heard(); });

    // The application's own loop, as the program runs it: the window ends it.
    QTimer::singleShot(10000, this, [] { QCoreApplication::exit(1); });
    QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("do_kontenera")),
                      Qt::LeftButton);
    QCOMPARE(QApplication::exec(), 0);

    // The pass stopped before its next entry: nothing after the 20th was copied, the staged
    // copies went with their hidden files, and each copy is there only when it was shown.
    QCOMPARE(signalling->openings(), 20);
    QStringList hidden;
    // Hidden names have to be asked for, because a staged copy left behind would begin with a dot.
    QDirIterator it(m_container,
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString name = it.next().section(u'/', -1);
        if (name.startsWith(u'.'))
            hidden << name;
    }
    QCOMPARE(hidden, QStringList());
    const QString shown = panel("Memo2");
    for (int i = 1; i <= 40; ++i) {
        const QString copy = copyOf(QStringLiteral("p%1.txt").arg(i));
        // The closing newline makes this a match for a complete line, number and path together.
        const bool reported = shown.contains(QStringLiteral("%1 %2\n").arg(i).arg(copy));
        if (i == 3 && !reported)
            QCOMPARE(contentOf(copy), QByteArray("old copy"));
        else
            QCOMPARE(QFileInfo::exists(copy), reported);
        QVERIFY(i <= 20 || !QFileInfo::exists(copy) || i == 3);
    }
}

namespace
{

// Replaces the whole set of flags of a folder, so passing 0 clears them all. Returns false when
// the folder cannot be opened or when the file system or the user's rights do not allow the
// change.
bool setFolderFlags(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return set;
}

// Every name in a folder, hidden ones included.
QStringList namesIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    // Plain order by character code, so capitals come first: Brovena.ini stands before a.txt in
    // the lists the tests expect.
    names.sort();
    return names;
}

// Sources this large are held in their copy: until let go, or for HeldFor milliseconds.
constexpr qint64 LargeSize = 64 * 1024 * 1024;
// Together with the 1200 ms pause in bytesShownDuringALongCopy this makes 3.2 seconds, which
// leaves room for the copying itself within the five seconds that click waits.
constexpr int HeldFor = 2000;

} // namespace

QString TestPasses::barText() const
{
    auto *bar = m_window->findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
    // A progress bar returns its text even while it is set not to show it, so the visibility has
    // to be asked first.
    return bar->isTextVisible() ? bar->text() : QString();
}

// Reads the accessible name of the label called Announcer, and only while that label is visible; a
// hidden one counts as silent.
QString TestPasses::announced() const
{
    auto *announcer = m_window->findChild<QLabel *>(QStringLiteral("Announcer"));
    return announcer->isVisible() ? announcer->accessibleName() : QString();
}

void TestPasses::summaryOfAPassThatCopiedNothing()
{
    // The immutable flag can be set only with root's rights, and for root ordinary permissions
    // would not keep the container from being written.
    if (::geteuid() != 0)
        QSKIP("an immutable container needs root");
    QStringList lines;
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
        writeFile(place(QString::fromLatin1(name)), name, 0);
        lines << place(QString::fromLatin1(name));
    }
    writeList(lines);
    openWindow();
    // A container that takes no file, as a stick mounted read-only; root writes anywhere else.
    if (!setFolderFlags(m_container, FS_IMMUTABLE_FL))
        QSKIP("this file system keeps no immutable flag");
    // Runs on an early return too. With the flag still set, cleanup could not delete the temporary
    // folder.
    const auto clear = qScopeGuard([&] { setFolderFlags(m_container, 0); });

    click("do_kontenera");
    QCOMPARE(panel("Memo2"), QStringLiteral("1 Nie skopiowano: %1\n2 Nie skopiowano: %2\n"
                                            "3 Nie skopiowano: %3\n")
                                 .arg(lines[0], lines[1], lines[2]));
    // The heading stays the design's; the counts say what happened.
    const QString counts = QStringLiteral("skopiowano 0 · nie skopiowano 3 · brak 0 · starsze 0");
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("Label4"))->text(),
             QStringLiteral("Pliki skopiowane do kontenera:"));
    QCOMPARE(barText(), counts);
    // Heard with pauses, not with the dots named.
    QCOMPARE(announced(), QStringLiteral("Pliki skopiowane do kontenera: skopiowano 0, "
                                         "nie skopiowano 3, brak 0, starsze 0"));
    // Hidden names are listed as well, so this also shows that no staged copy was left.
    QCOMPARE(namesIn(m_container), QStringList{QStringLiteral("Brovena.ini")});
}

// Backup: starszy.txt is 50 seconds older than its copy and counts under "starsze", nowy.txt is
// copied. Restore: both copies go back, giving 2. The panels alone would show a full success, so
// the warning has to come from the summary.
void TestPasses::summaryOfASynchronisationWhoseBackupFailed()
{
    // The copy is newer than its listed file: the backup cannot replace it.
    writeFile(place(QStringLiteral("starszy.txt")), "listed older", 50);
    writeFile(copyOf(QStringLiteral("starszy.txt")), "copy newer", 0);
    writeFile(place(QStringLiteral("nowy.txt")), "new", 0);
    const QStringList lines{place(QStringLiteral("starszy.txt")),
                            place(QStringLiteral("nowy.txt"))};
    writeList(lines);
    openWindow();

    click("synchronizuj");
    // The panels show the restore, as designed; the summary says first that the backup failed.
    QCOMPARE(panel("Memo2"), QStringLiteral("1 %1\n2 %2\n").arg(lines[0], lines[1]));
    const QString warning = QStringLiteral("Kopia do kontenera niepełna!");
    // A synchronisation names only the counts that are not zero, one group for each direction.
    const QString counts =
        QStringLiteral("do kontenera: skopiowano 1 · starsze 1 — z kontenera: skopiowano 2");
    QCOMPARE(barText(), warning + u' ' + counts);
    QCOMPARE(announced(), warning + QStringLiteral(" Pliki zsynchronizowane z kontenerem: do "
                                                   "kontenera: skopiowano 1, starsze 1; z "
                                                   "kontenera: skopiowano 2"));

    // In sync now: nothing is said to have failed.
    click("synchronizuj");
    QCOMPARE(barText(), QStringLiteral("do kontenera: skopiowano 2 — z kontenera: skopiowano 2"));
    QCOMPARE(announced(), QStringLiteral("Pliki zsynchronizowane z kontenerem: do kontenera: "
                                         "skopiowano 2; z kontenera: skopiowano 2"));
}

// 12345 missing files must read as 12 345, parted by a no-break space so that the number cannot be
// split over two lines. The escape takes exactly four digits, so the 345 after it stays plain
// text.
void TestPasses::largeCountsAreGrouped()
{
    QStringList lines;
    for (int i = 0; i < 12345; ++i)
        lines << place(QStringLiteral("brak-%1.txt").arg(i));
    writeList(lines);
    openWindow();
    click("z_kontenera");
    QCOMPARE(barText(), QStringLiteral("skopiowano 0 · nie skopiowano 0 · brak 12\u00A0345 · "
                                       "starsze 0"));
}

void TestPasses::escapeStopsALargeCopy_data()
{
    // As in the signal test, each row picks one way of staging, because the leftovers to be
    // cleared away differ between them.
    QTest::addColumn<bool>("hiddenNames");

    QTest::newRow("anonymous files") << false;
    QTest::newRow("hidden names") << true;
}

// Escape during the second of three entries. The large copy is held until the test lets it go,
// which gives a known moment to look at the panels, press the key and look again.
void TestPasses::escapeStopsALargeCopy()
{
    QFETCH(bool, hiddenNames);
    writeFile(place(QStringLiteral("a.txt")), "a", 0);
    writeFile(place(QStringLiteral("duzy.bin")), QByteArray(LargeSize, 'n'), 0);
    // An older copy that the backup would replace. It has to survive the stop with its content
    // intact.
    writeFile(copyOf(QStringLiteral("duzy.bin")), "old copy", 100);
    writeFile(place(QStringLiteral("c.txt")), "c", 0);
    const QStringList lines{place(QStringLiteral("a.txt")), place(QStringLiteral("duzy.bin")),
                            place(QStringLiteral("c.txt"))};
    writeList(lines);
    const auto holding = std::make_shared<HoldingLargeSource>(
        LargeSize, HoldingLargeSource::UntilLetGo, hiddenNames);
    openWindow();
    m_window->passRunner()->setFileOperations(holding);
    // A key press needs a widget with the focus, and the application has one only while its window
    // is active.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // If a check fails and the function returns early, the copy must still be let go, or the pass
    // would stay held while cleanup takes the window down.
    const auto letGo = qScopeGuard([holding] { holding->letGo(); });

    // Not the click helper: that one waits for the pass to end, and this pass is held.
    QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("do_kontenera")),
                      Qt::LeftButton);
    QVERIFY(holding->held(5000));
    // The copy before the large one is in place and shown while the large one runs.
    const QString first = QStringLiteral("1 %1\n").arg(copyOf(QStringLiteral("a.txt")));
    QTRY_COMPARE(panel("Memo2"), first);
    // The first panel is one line ahead: an entry is listed there when it starts and in the second
    // panel when its outcome is known.
    QTRY_COMPARE(panelLineCount(m_window.get(), "Memo1"), 2);

    QVERIFY(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Compared at once, without waiting: the key press itself must change the text. The pass is
    // still running then, as Escape only asks for the stop and the held copy has yet to notice it.
    QCOMPARE(barText(), QStringLiteral("Zatrzymywanie…"));
    QVERIFY(m_window->passRunning());
    holding->letGo();
    QTRY_VERIFY(!m_window->passRunning());

    // The lines shown stay, the old copy is whole, nothing hidden is left, nothing after it
    // was copied, and the summary says the command was stopped.
    QCOMPARE(panel("Memo2"), first);
    QCOMPARE(panel("Memo1"), QStringLiteral("1 %1\n2 %2\n").arg(lines[0], lines[1]));
    QCOMPARE(contentOf(copyOf(QStringLiteral("duzy.bin"))), QByteArray("old copy"));
    QCOMPARE(namesIn(m_container),
             (QStringList{QStringLiteral("Brovena.ini"), QStringLiteral("a.txt"),
                          QStringLiteral("duzy.bin")}));
    // The interrupted entry counts neither as copied nor as failed, and the entry after it, never
    // reached, is missing from the counts as well.
    const QString counts =
        QStringLiteral("zatrzymano · skopiowano 1 · nie skopiowano 0 · brak 0 · starsze 0");
    QCOMPARE(barText(), counts);
    QCOMPARE(announced(), QStringLiteral("Pliki skopiowane do kontenera: zatrzymano, "
                                         "skopiowano 1, nie skopiowano 0, brak 0, starsze 0"));
    QCOMPARE(m_beeps->count(), 0);

    // The stop was this command's: the next runs to its end.
    m_window->passRunner()->setFileOperations(std::make_shared<RefusingAnonymous>(hiddenNames));
    click("do_kontenera");
    QCOMPARE(panelLineCount(m_window.get(), "Memo2"), 3);
    QCOMPARE(barText(), QStringLiteral("skopiowano 3 · nie skopiowano 0 · brak 0 · starsze 0"));
    QCOMPARE(contentOf(copyOf(QStringLiteral("duzy.bin"))), QByteArray(LargeSize, 'n'));
    // The only beep of the test comes from the second command, since the stopped one gave none.
    QCOMPARE(m_beeps->count(), 1);
}

// Records what the bar shows at each report of bytes during a 64 MiB copy and checks every record
// against one pattern. The pauses make the pass slow enough for a time left to be worked out.
void TestPasses::bytesShownDuringALongCopy()
{
    writeFile(place(QStringLiteral("a.txt")), "a", 0);
    writeFile(place(QStringLiteral("duzy.bin")), QByteArray(LargeSize, 'n'), 0);
    writeList({place(QStringLiteral("a.txt")), place(QStringLiteral("duzy.bin"))});
    // The large copy waits a few seconds before its first byte, as a cold disk would, after
    // a slow look at its source.
    openWindow();
    m_window->passRunner()->setFileOperations(
        std::make_shared<HoldingLargeSource>(LargeSize, HeldFor));
    // Sleeps in the pass before the second entry, so the slow look delays the large file and not
    // the small one.
    m_window->passRunner()->setBeforeEntry([](qint32 lineNo) {
        if (lineNo == 2)
            QThread::msleep(1200);
    });
    auto *bar = m_window->findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
    // What the bar says each time the worker tells the bytes, after the window has shown them.
    struct Told {
        QString text;
        QString description;
        int value;
    };
    QList<Told> told;
    // With the window as context the function runs on the window's thread, where reading the
    // widgets is allowed, although the report comes from the worker.
    connect(m_window->passRunner(), &PassRunner::bytesCopied, m_window.get(), [&] {
        told.append({barText(),
                     QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Description),
                     bar->value()});
    });

    click("do_kontenera");
    // Without any report the loop below would pass without checking anything.
    QVERIFY(!told.isEmpty());
    // Bytes of the whole pass, with the time left, as the screen reader reads it too; the
    // bar's value stays the entries.
    static const QRegularExpression form(
        QStringLiteral("^(\\d+,\\d z 64,0 MiB) · (zostało ok\\. \\d+ s)$"));
    for (const Told &moment : std::as_const(told)) {
        const QRegularExpressionMatch match = form.match(moment.text);
        QVERIFY2(match.hasMatch(), qPrintable(moment.text));
        QCOMPARE(moment.description, match.captured(1) + QStringLiteral(", ") + match.captured(2));
        // One entry, a.txt, is done throughout the large copy, so bytes move the text but not the
        // bar.
        QCOMPARE(moment.value, 1);
    }
    QCOMPARE(barText(), QStringLiteral("skopiowano 2 · nie skopiowano 0 · brak 0 · starsze 0"));
    m_window->passRunner()->setBeforeEntry({});
}

// A total or a time of -1 means not known, and that part of the text is left out. Both amounts
// share the unit of the total when there is one.
void TestPasses::byteProgressTexts_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("secondsLeft");
    QTest::addColumn<QString>("text");

    constexpr qint64 KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB;
    // 1.2 GiB is no whole number of bytes; the conversion cuts the fraction off, too little to
    // change the one decimal shown.
    QTest::newRow("the example") << qint64(1.2 * GiB) << 5 * GiB << qint64(9)
                                 << QStringLiteral("1,2 z 5,0 GiB · zostało ok. 9 s");
    QTest::newRow("whole not yet known")
        << 300 * MiB << qint64(-1) << qint64(-1) << QStringLiteral("300,0 MiB");
    QTest::newRow("pace not yet judged")
        << qint64(0) << 64 * MiB << qint64(-1) << QStringLiteral("0,0 z 64,0 MiB");
    // Bytes are shown without a decimal, and a time of 0 seconds still reads as 1.
    QTest::newRow("a few bytes") << qint64(10) << qint64(1000) << qint64(0)
                                 << QStringLiteral("10 z 1000 B · zostało ok. 1 s");
    // 61 seconds are one minute and a second, shown as 2 minutes so that the time is not
    // understated.
    QTest::newRow("minutes, rounded up") << 1 * GiB << 100 * GiB << qint64(61)
                                         << QStringLiteral("1,0 z 100,0 GiB · zostało ok. 2 min");
    // 2048 GiB make 2,0 TiB. The one GiB done is about 0.0005 TiB and reads as 0,0, while 12600
    // seconds come out as 3 hours and 30 minutes.
    QTest::newRow("hours") << 1 * GiB << 2048 * GiB << qint64(3 * 3600 + 1800)
                           << QStringLiteral("0,0 z 2,0 TiB · zostało ok. 3 godz. 30 min");
    // 1023 is the last total still given in bytes, as 1024 make one KiB.
    QTest::newRow("just under a kibibyte") << qint64(1000) << qint64(1023) << qint64(5)
                                           << QStringLiteral("1000 z 1023 B · zostało ok. 5 s");
}

// Calls the formatting directly, without a window or a pass, so exact amounts and times can be
// checked that a real copy would hardly produce.
void TestPasses::byteProgressTexts()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, secondsLeft);
    QFETCH(QString, text);
    QCOMPARE(ByteProgressText({done, total, secondsLeft}), text);
}

// Supplies main with an application object and runs the slots above. The moc file is included
// after it because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(TestPasses)
#include "tst_passes.moc"
