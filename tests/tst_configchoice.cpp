#include "WindowTestSupport.h"
#include "app/Brovena.h"
#include "app/LinePanel.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace
{

// What the file dialog showed when it came up, as the test found it.
struct DialogVisit {
    bool seen = false;
    QObject *parent = nullptr;
    QString objectName;
    Qt::WindowModality modality = Qt::NonModal;
    bool ownDialog = false;
    QFileDialog::FileMode fileMode = QFileDialog::ExistingFile;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptSave;
    QString defaultSuffix;
    QString directory;
    QStringList nameFilters;
    QString field;
    QStringList listed; // names the dialog lists in its folder, once these have appeared
};

enum class Answer { Confirm, Cancel };

// One showing of the dialog: what to note, and how to answer it.
struct DialogStep {
    DialogVisit *visit;
    Answer answer;
    QString typed;   // typed into the file-name field before confirming
    QString waitFor; // a name to wait for in the dialog's list before answering
};

// Types text key by key, as a user would; letters beyond ASCII arrive as their text alone.
void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

} // namespace

class TestConfigChoice : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dialogShowsTheCurrentFolderAndTheFilter();
    void choiceInAnotherFolder();
    void anotherNameInTheSameFolder();
    void cancelListsTheCurrentFileAgain();
    void typedNameThatDoesNotExist_data();
    void typedNameThatDoesNotExist();
    void nameInAMissingFolderIsRefused();
    void clickOnTheFileNameOpensTheDialog();
    void secondOpeningShowsTheLastChoice();

private:
    std::unique_ptr<TForm1> openWindow(const QString &listing);
    // Drives the next file dialog: records what it shows, waits until `waitFor` is listed
    // (when given), then types `typed` into the file-name field and confirms, or cancels.
    void driveDialog(DialogVisit *visit, Answer answer, const QString &typed = QString(),
                     const QString &waitFor = QString());
    // Drives the next showings of the dialog, one step each.
    void driveDialog(QList<DialogStep> steps);
    static void answerDialog(QFileDialog *dialog, const DialogStep &step);

    std::unique_ptr<WorkingFolder> m_dir;
};

void TestConfigChoice::init()
{
    m_dir = std::make_unique<WorkingFolder>();
    QVERIFY(m_dir->isValid());
}

void TestConfigChoice::cleanup()
{
    // A driver whose dialog never came must not answer the next test's dialog.
    qDeleteAll(findChildren<QTimer *>(Qt::FindDirectChildrenOnly));
    m_dir.reset();
}

std::unique_ptr<TForm1> TestConfigChoice::openWindow(const QString &listing)
{
    auto window = std::make_unique<TForm1>();
    window->show();
    // The first initialisation is queued behind the show; let it happen first.
    (void)QTest::qWaitFor([&] { return panelText(window.get(), "Memo1") == listing; }, 5000);
    return window;
}

void TestConfigChoice::driveDialog(DialogVisit *visit, Answer answer, const QString &typed,
                                   const QString &waitFor)
{
    driveDialog({{visit, answer, typed, waitFor}});
}

void TestConfigChoice::driveDialog(QList<DialogStep> steps)
{
    auto *timer = new QTimer(this);
    timer->setInterval(10);
    connect(timer, &QTimer::timeout, this,
            [timer, steps, deadline = QDeadlineTimer(5000)]() mutable {
                auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                if (!dialog) {
                    if (deadline.hasExpired()) {
                        timer->stop();
                        timer->deleteLater();
                    }
                    return;
                }
                const DialogStep step = steps.takeFirst();
                if (steps.isEmpty()) {
                    timer->stop();
                    timer->deleteLater();
                }
                deadline = QDeadlineTimer(5000);
                answerDialog(dialog, step);
            });
    timer->start();
}

void TestConfigChoice::answerDialog(QFileDialog *dialog, const DialogStep &step)
{
    DialogVisit *visit = step.visit;
    visit->seen = true;
    visit->parent = dialog->parent();
    visit->objectName = dialog->objectName();
    visit->modality = dialog->windowModality();
    visit->ownDialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
    visit->fileMode = dialog->fileMode();
    visit->acceptMode = dialog->acceptMode();
    visit->defaultSuffix = dialog->defaultSuffix();
    visit->directory = dialog->directory().absolutePath();
    visit->nameFilters = dialog->nameFilters();
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (field)
        visit->field = field->text();

    auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
    if (list) {
        const auto names = [list] {
            QStringList shown;
            const QModelIndex root = list->rootIndex();
            for (int row = 0; row < list->model()->rowCount(root); ++row)
                shown << list->model()->index(row, 0, root).data().toString();
            shown.sort();
            return shown;
        };
        // The folder is read in the background, and once it is listed the dialog selects
        // the name in its field, rewriting the field. A person sees the folder before typing;
        // so does the test.
        (void)QTest::qWaitFor(
            [&] {
                const QStringList shown = names();
                return step.waitFor.isEmpty() ? !shown.isEmpty() : shown.contains(step.waitFor);
            },
            5000);
        QTest::qWait(50);
        visit->listed = names();
    }

    if (step.answer == Answer::Cancel || !field) {
        QTest::keyClick(dialog, Qt::Key_Escape);
        return;
    }
    field->selectAll();
    typeText(field, step.typed);
    // The dialog's completer fills in and pops up in its own time, from a folder read in the
    // background: a popup would take the Return key, and a completion would change the name.
    if (QCompleter *completer = field->completer())
        completer->popup()->hide();
    if (field->text() != step.typed)
        field->setText(step.typed);
    QTest::keyClick(field, Qt::Key_Return);
    // Should Return not close the dialog, the test must still end.
    if (dialog->isVisible())
        dialog->reject();
}

void TestConfigChoice::dialogShowsTheCurrentFolderAndTheFilter()
{
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), "a\n");
    writeFile(m_dir->filePath(QStringLiteral("inna.ini")), "b\n");
    writeFile(m_dir->filePath(QStringLiteral("notatki.txt")), "c\n");
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini.bak")), "d\n");
    QDir(m_dir->path()).mkdir(QStringLiteral("folder"));
    auto window = openWindow(QStringLiteral("1 a\n"));

    DialogVisit visit;
    driveDialog(&visit, Answer::Cancel, QString(), QStringLiteral("inna.ini"));
    control<QAction>(window.get(), "Otwrz1")->trigger();

    QVERIFY(visit.seen);
    QCOMPARE(visit.objectName, QStringLiteral("Otworz"));
    QCOMPARE(visit.parent, window.get());
    QVERIFY(visit.modality != Qt::NonModal);
    QVERIFY(visit.ownDialog);
    QCOMPARE(visit.fileMode, QFileDialog::AnyFile);
    QCOMPARE(visit.acceptMode, QFileDialog::AcceptOpen);
    QCOMPARE(visit.defaultSuffix, QString());
    QCOMPARE(visit.directory, QDir::currentPath());
    QCOMPARE(visit.nameFilters, QStringList{QStringLiteral("Pliki konfiguracyjne (*.ini)")});
    QCOMPARE(visit.field, QStringLiteral("Brovena.ini"));
    // Only *.ini files are listed, beside the folders one can go into.
    QCOMPARE(visit.listed, (QStringList{QStringLiteral("Brovena.ini"), QStringLiteral("folder"),
                                        QStringLiteral("inna.ini")}));
}

void TestConfigChoice::choiceInAnotherFolder()
{
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), "a\n");
    const QString folder = m_dir->filePath(QStringLiteral("drugi kontener"));
    const QString chosen = folder + QStringLiteral("/zestaw-dokumentów.ini");
    writeFile(chosen, "/home/ola/raport.txt\n/home/ola/notatki.txt\\kopia.txt\n");
    auto window = openWindow(QStringLiteral("1 a\n"));
    auto *memo2 = control<LinePanel>(window.get(), "Memo2");
    memo2->setPlainText(QStringLiteral("wyniki poprzedniej operacji\n"));
    auto *label2 = control<QLabel>(window.get(), "Label2");
    QCOMPARE(label2->toolTip(), m_dir->filePath(QStringLiteral("Brovena.ini")));

    DialogVisit visit;
    driveDialog(&visit, Answer::Confirm, chosen);
    control<QAction>(window.get(), "Otwrz1")->trigger();

    QVERIFY(visit.seen);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(window->state().WorkDir, folder);
    QCOMPARE(QDir::currentPath(), folder);
    QCOMPARE(window->state().ConfigPath, chosen);
    QCOMPARE(label2->text(), QStringLiteral("zestaw-dokumentów.ini"));
    // Two windows on two containers differ at least in this.
    QCOMPARE(label2->toolTip(), chosen);
    QCOMPARE(label2->size(), label2->sizeHint());
    QTRY_COMPARE(panelText(window.get(), "Memo1"),
                 QStringLiteral("1 /home/ola/raport.txt\n2 /home/ola/notatki.txt\\kopia.txt\n"));
    QCOMPARE(panelText(window.get(), "Memo2"), QString());
    QCOMPARE(window->state().EntryCount, 2);
}

void TestConfigChoice::anotherNameInTheSameFolder()
{
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), "a\n");
    writeFile(m_dir->filePath(QStringLiteral("praca.ini")), "x\ny\nz\n");
    auto window = openWindow(QStringLiteral("1 a\n"));

    // A bare name is taken in the folder the dialog shows.
    DialogVisit visit;
    driveDialog(&visit, Answer::Confirm, QStringLiteral("praca.ini"));
    control<QAction>(window.get(), "Otwrz1")->trigger();

    QVERIFY(visit.seen);
    QCOMPARE(control<QLabel>(window.get(), "Label2")->text(), QStringLiteral("praca.ini"));
    QCOMPARE(window->state().WorkDir, m_dir->path());
    QCOMPARE(window->state().ConfigPath, m_dir->filePath(QStringLiteral("praca.ini")));
    QTRY_COMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 x\n2 y\n3 z\n"));
}

void TestConfigChoice::cancelListsTheCurrentFileAgain()
{
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), "a\n");
    auto window = openWindow(QStringLiteral("1 a\n"));
    // The file changed since it was listed, and a pass left its results behind.
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), "a\nb\n");
    control<LinePanel>(window.get(), "Memo2")->setPlainText(QStringLiteral("1 wynik\n"));
    control<QLabel>(window.get(), "Label4")->setText(QStringLiteral("Pliki skopiowane:"));
    const ProgramState before = window->state();

    DialogVisit visit;
    driveDialog(&visit, Answer::Cancel);
    control<QAction>(window.get(), "Otwrz1")->trigger();

    QVERIFY(visit.seen);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(control<QLabel>(window.get(), "Label2")->text(), QStringLiteral("Brovena.ini"));
    QCOMPARE(window->state().WorkDir, before.WorkDir);
    QCOMPARE(window->state().ConfigPath, before.ConfigPath);
    QCOMPARE(QDir::currentPath(), m_dir->path());
    QTRY_COMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 a\n2 b\n"));
    QCOMPARE(panelText(window.get(), "Memo2"), QString());
    QCOMPARE(control<QLabel>(window.get(), "Label4")->text(), QString());
}

void TestConfigChoice::typedNameThatDoesNotExist_data()
{
    QTest::addColumn<QString>("typed");  // relative to the working folder
    QTest::addColumn<QString>("folder"); // where the working folder moves, relative too
    QTest::addColumn<QString>("name");

    QTest::newRow("no extension added")
        << QStringLiteral("lista") << QString() << QStringLiteral("lista");
    QTest::newRow("in another folder")
        << QStringLiteral("inny/brak.ini") << QStringLiteral("inny") << QStringLiteral("brak.ini");
}

void TestConfigChoice::typedNameThatDoesNotExist()
{
    QFETCH(QString, typed);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), "a\nb\n");
    QDir(m_dir->path()).mkdir(QStringLiteral("inny"));
    auto window = openWindow(QStringLiteral("1 a\n2 b\n"));

    DialogVisit visit;
    driveDialog(&visit, Answer::Confirm, m_dir->filePath(typed));
    control<QAction>(window.get(), "Otwrz1")->trigger();
    QVERIFY(visit.seen);

    QMessageBox *box = waitForErrorBox();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("The specified file was not found."));
    const QString workDir = folder.isEmpty() ? m_dir->path() : m_dir->filePath(folder);
    QCOMPARE(control<QLabel>(window.get(), "Label2")->text(), name);
    QCOMPARE(window->state().WorkDir, workDir);
    QCOMPARE(QDir::currentPath(), workDir);
    QCOMPARE(window->state().ConfigPath, workDir + u'/' + name);
    // The failed load left the list and the panel as they were.
    QCOMPARE(window->state().EntryCount, 2);
    QCOMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 a\n2 b\n"));
    box->accept();
    QTRY_VERIFY(!QApplication::activeModalWidget());

    // Once the file exists, the next initialisation uses it.
    writeFile(workDir + u'/' + name, "nowy\n");
    window->Inicjalizacja(window.get());
    QTRY_COMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 nowy\n"));
}

void TestConfigChoice::nameInAMissingFolderIsRefused()
{
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), "a\n");
    auto window = openWindow(QStringLiteral("1 a\n"));
    // A file of that name beside the current list must not be taken instead.
    writeFile(m_dir->filePath(QStringLiteral("brak.ini")), "zly\n");
    const QString typed = m_dir->filePath(QStringLiteral("nie-ma/brak.ini"));

    DialogVisit refused;
    DialogVisit again;
    driveDialog({{&refused, Answer::Confirm, typed, {}}, {&again, Answer::Cancel, {}, {}}});
    control<QAction>(window.get(), "Otwrz1")->trigger();

    QVERIFY(refused.seen);
    QVERIFY(again.seen);
    QCOMPARE(again.field, typed);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(control<QLabel>(window.get(), "Label2")->text(), QStringLiteral("Brovena.ini"));
    QCOMPARE(window->state().WorkDir, m_dir->path());
    QCOMPARE(window->state().ConfigPath, m_dir->filePath(QStringLiteral("Brovena.ini")));
    QCOMPARE(QDir::currentPath(), m_dir->path());
    QCOMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 a\n"));
}

void TestConfigChoice::clickOnTheFileNameOpensTheDialog()
{
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), "a\n");
    writeFile(m_dir->filePath(QStringLiteral("druga.ini")), "b\n");
    auto window = openWindow(QStringLiteral("1 a\n"));
    auto *label2 = control<QLabel>(window.get(), "Label2");

    DialogVisit visit;
    driveDialog(&visit, Answer::Confirm, QStringLiteral("druga.ini"));
    // Another button does nothing; the left one opens the dialog.
    QTest::mouseClick(label2, Qt::RightButton);
    QVERIFY(!visit.seen);
    QTest::mouseClick(label2, Qt::LeftButton);
    QVERIFY(visit.seen);
    QCOMPARE(visit.objectName, QStringLiteral("Otworz"));
    QCOMPARE(label2->text(), QStringLiteral("druga.ini"));
    QTRY_COMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 b\n"));
}

void TestConfigChoice::secondOpeningShowsTheLastChoice()
{
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), "a\n");
    const QString first = m_dir->filePath(QStringLiteral("pierwszy/lista.ini"));
    writeFile(first, "p\n");
    auto window = openWindow(QStringLiteral("1 a\n"));
    auto *open = control<QAction>(window.get(), "Otwrz1");

    DialogVisit visit1;
    driveDialog(&visit1, Answer::Confirm, first);
    open->trigger();
    QCOMPARE(visit1.field, QStringLiteral("Brovena.ini"));
    QCOMPARE(window->state().ConfigPath, first);

    DialogVisit visit2;
    driveDialog(&visit2, Answer::Cancel);
    open->trigger();
    QVERIFY(visit2.seen);
    QCOMPARE(visit2.field, first);
    QCOMPARE(visit2.directory, m_dir->filePath(QStringLiteral("pierwszy")));
    // A cancel keeps the chosen file.
    QCOMPARE(window->state().ConfigPath, first);
    QCOMPARE(control<QLabel>(window.get(), "Label2")->text(), QStringLiteral("lista.ini"));

    // The dialog opens wherever the current directory is now, with the last choice shown;
    // the cancel then lists the file of that name there.
    QDir::setCurrent(m_dir->path());
    writeFile(m_dir->filePath(QStringLiteral("lista.ini")), "q\n");
    DialogVisit visit3;
    driveDialog(&visit3, Answer::Cancel);
    open->trigger();
    QVERIFY(visit3.seen);
    QCOMPARE(visit3.directory, m_dir->path());
    QCOMPARE(visit3.field, first);
    QCOMPARE(window->state().ConfigPath, m_dir->filePath(QStringLiteral("lista.ini")));
    QTRY_COMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 q\n"));
}

QTEST_MAIN(TestConfigChoice)
#include "tst_configchoice.moc"
