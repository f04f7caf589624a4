/*
 * Redirects the URL schemes of the help menu to a recorder, so that a test compares what would
 * have reached the desktop and no browser, mail program or editor starts. The handlers stay
 * registered for the whole run, while the recorded list and the working folder are renewed before
 * each test function and each data row. A menu test first lays its files, then opens the window,
 * triggers an action by its object name and reads the recorder. The functions that build the URLs
 * are also checked directly, without a window.
 */
#include "WindowTestSupport.h"
#include "app/Brovena.h"
#include "help/HelpCommands.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

// Stands in for the desktop's default applications: notes every URL handed over.
class UrlRecorder : public QObject
{
    Q_OBJECT

public slots:
    // QDesktopServices calls this through the meta-object by the name given to setUrlHandler, so
    // it has to stay a slot called open that takes one QUrl.
    void open(const QUrl &url) { urls << url; }

public:
    QList<QUrl> urls;
};

class TestHelpCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void targets();
    void documentUrlKeepsEveryCharacterOfThePath();
    void menuItemsHandOverTheirTargets_data();
    void menuItemsHandOverTheirTargets();
    void missingDocumentHandsOverNothing_data();
    void missingDocumentHandsOverNothing();
    void documentFollowsTheChosenWorkingFolder();
    void installedDescriptionStandsIn_data();
    void installedDescriptionStandsIn();

private:
    std::unique_ptr<TForm1> openWindow();
    void trigger(TForm1 *window, const char *name);

    // Registered by address in initTestCase() and unregistered in cleanupTestCase(), so it has to
    // live as long as the test object. Its list carries over between tests unless init() clears
    // it.
    UrlRecorder m_recorder;
    std::unique_ptr<WorkingFolder> m_dir;
};

namespace
{

// A scheme missing here would go to the real desktop. Both web schemes are listed because the
// site's address is a build setting and targets() accepts either.
const QStringList Schemes{QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https"),
                          QStringLiteral("mailto")};

// The build settings, written in their normal form, are what reaches the desktop.
const QByteArray WebSite(BROVENA_WEB_SITE);
// Joined from adjacent literals, so the e-mail setting has to be a string literal. The subject is
// kept in its escaped form, with %20 for each space; targets() also checks the decoded text.
const QByteArray MailTo("mailto:" BROVENA_AUTHOR_EMAIL
                        "?subject=Uwagi%20do%20programu%20Brovena_v5");

// A folder name that a command line or a careless URL would break.
const QString AwkwardFolder = QStringLiteral("dokumenty #1 100% łódź; $(x) 'a'");
// The same name as it must stand in a URL: # becomes %23, since it would otherwise begin a
// fragment, % becomes %25, and the Polish letters become their UTF-8 bytes, ź giving %C5%BA. The
// characters ; $ ( ) and ' stay as they are.
const QByteArray
    AwkwardFolderEncoded("dokumenty%20%231%20100%25%20%C5%82%C3%B3d%C5%BA;%20$(x)%20'a'");

} // namespace

void TestHelpCommands::initTestCase()
{
    for (const QString &scheme : Schemes)
        QDesktopServices::setUrlHandler(scheme, &m_recorder, "open");
}

void TestHelpCommands::cleanupTestCase()
{
    for (const QString &scheme : Schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void TestHelpCommands::init()
{
    // The recorder outlives each test, and the menu tests count its entries, so one left from an
    // earlier row would fail the next.
    m_recorder.urls.clear();
    m_dir = std::make_unique<WorkingFolder>();
    QVERIFY(m_dir->isValid());
}

void TestHelpCommands::cleanup()
{
    // The stand-in for the installed description lives beside the test's own folder.
    const QString installed = InstalledDescriptionPath();
    // This file is what the program falls back on, so one left behind would be opened in the tests
    // that expect nothing to be handed over.
    if (QFileInfo::exists(installed)) {
        QFile::remove(installed);
        // Goes up from the file's folder removing empty folders and stops at the first one that
        // still holds something.
        QDir().rmpath(QFileInfo(installed).absolutePath());
    }
    // A dialog driver whose dialog never came must not outlive its test.
    qDeleteAll(findChildren<QTimer *>(Qt::FindDirectChildrenOnly));
    m_dir.reset();
}

// Opens the window on a list of one entry and waits up to five seconds for the panel to show it as
// "1 a". A timeout does not fail here, since QVERIFY cannot return from a function with a result;
// the window is returned as it stands. Files that a test needs beside the list are laid before
// this call.
std::unique_ptr<TForm1> TestHelpCommands::openWindow()
{
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), "a\n");
    auto window = std::make_unique<TForm1>();
    window->show();
    (void)QTest::qWaitFor(
        [&] { return panelText(window.get(), "Memo1") == QStringLiteral("1 a\n"); }, 5000);
    return window;
}

// QVERIFY2 leaves this function but not its caller: with an unknown name the test is marked failed
// and the caller's next checks still run.
void TestHelpCommands::trigger(TForm1 *window, const char *name)
{
    auto *action = window->findChild<QAction *>(QString::fromLatin1(name));
    QVERIFY2(action, name);
    action->trigger();
}

void TestHelpCommands::targets()
{
    QCOMPARE(DescriptionDocumentUrl(),
             QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("Brovena.txt"))));
    QVERIFY(DescriptionDocumentUrl().isLocalFile());

    const QUrl site = WebSiteUrl();
    QVERIFY(site.isValid());
    QVERIFY(site.scheme() == QStringLiteral("http") || site.scheme() == QStringLiteral("https"));
    // Compared as encoded bytes, so a setting that QUrl would rewrite while parsing fails here.
    QCOMPARE(site.toEncoded(), WebSite);

    const QUrl mail = AuthorMailUrl();
    QVERIFY(mail.isValid());
    QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
    QCOMPARE(mail.path(), QStringLiteral(BROVENA_AUTHOR_EMAIL));
    QCOMPARE(QUrlQuery(mail).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
             QStringLiteral("Uwagi do programu Brovena_v5"));
    QCOMPARE(mail.toEncoded(), MailTo);
}

void TestHelpCommands::documentUrlKeepsEveryCharacterOfThePath()
{
    const QString folder = m_dir->filePath(AwkwardFolder);
    QVERIFY(QDir().mkpath(folder));
    // The document is looked for in the process's current folder, so the change has to come before
    // the URL is asked for.
    QDir::setCurrent(folder);
    const QUrl url = DescriptionDocumentUrl();
    QCOMPARE(url.toLocalFile(), folder + QStringLiteral("/Brovena.txt"));
    // The round trip above could hide an escaping mistake that decoding undoes, so the encoded
    // form is compared too. The temporary folder's own path goes in unescaped and must hold no
    // character that a URL escapes.
    QCOMPARE(url.toEncoded(), "file://" + QFile::encodeName(m_dir->path()) + '/' +
                                  AwkwardFolderEncoded + "/Brovena.txt");
}

void TestHelpCommands::menuItemsHandOverTheirTargets_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QByteArray>("url"); // empty: the document in the working folder

    // Left empty because data rows are made before init() runs, when this row's folder does not
    // exist yet. The test fills in the path.
    QTest::newRow("description") << QByteArray("Opisplikukonfiguracyjnego1") << QByteArray();
    QTest::newRow("web site") << QByteArray("Pelmorastronainternetowa1") << WebSite;
    QTest::newRow("e-mail") << QByteArray("emaildoautorazewuwagami1") << MailTo;
}

void TestHelpCommands::menuItemsHandOverTheirTargets()
{
    QFETCH(QByteArray, action);
    QFETCH(QByteArray, url);
    if (url.isEmpty())
        url = "file://" + QFile::encodeName(m_dir->path()) + "/Brovena.txt";
    writeFile(m_dir->filePath(QStringLiteral("Brovena.txt")), "opis\n");
    auto window = openWindow();

    trigger(window.get(), action.constData());
    QCOMPARE(m_recorder.urls.size(), 1);
    QCOMPARE(m_recorder.urls.constFirst().toEncoded(), url);
    // Nothing of the program's own is shown.
    QVERIFY(!QApplication::activeModalWidget());
}

void TestHelpCommands::missingDocumentHandsOverNothing_data()
{
    QTest::addColumn<bool>("folderOfThatName");
    QTest::newRow("no such file") << false;
    QTest::newRow("a folder named like the document") << true;
}

void TestHelpCommands::missingDocumentHandsOverNothing()
{
    QFETCH(bool, folderOfThatName);
    // A folder of that name exists but is no document, so a mere test for existence would wrongly
    // hand it over.
    if (folderOfThatName)
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Brovena.txt")));
    auto window = openWindow();

    trigger(window.get(), "Opisplikukonfiguracyjnego1");
    QCOMPARE(m_recorder.urls, QList<QUrl>());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 a\n"));
}

void TestHelpCommands::documentFollowsTheChosenWorkingFolder()
{
    // The first folder has a description as well, so a command that stayed with the folder it
    // started in would open an existing file, but the wrong one.
    writeFile(m_dir->filePath(QStringLiteral("Brovena.txt")), "stary opis\n");
    const QString folder = m_dir->filePath(AwkwardFolder);
    writeFile(folder + QStringLiteral("/inna.ini"), "b\n");
    writeFile(folder + QStringLiteral("/Brovena.txt"), "nowy opis\n");
    auto window = openWindow();

    // Choose the list in the other folder through the dialog, as a user would.
    bool chosen = false;
    // Set up before the action is triggered, because chosen is checked as soon as trigger()
    // returns. The lambda uses this function's locals by reference; cleanup() deletes a driver
    // that never fired.
    whenFileDialogShows(this, [&](QFileDialog *dialog) {
        auto *field =
            dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
        // Without the name field the dialog is closed so that it cannot hold up the run, and
        // chosen stays false, which the check after trigger() reports.
        if (!field) {
            if (dialog)
                dialog->reject();
            return;
        }
        // The dialog lists its folder in the background and then selects the name in its
        // field, rewriting the field: a person sees the folder before typing, so does the test.
        if (auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"))) {
            (void)QTest::qWaitFor([list] { return list->model()->rowCount(list->rootIndex()) > 0; },
                                  5000);
            QTest::qWait(50);
        }
        field->setText(folder + QStringLiteral("/inna.ini"));
        QTest::keyClick(field, Qt::Key_Return);
        chosen = true;
        // If Return did not accept the name, the dialog is closed here, and the comparison of
        // WorkDir fails instead of the test hanging.
        if (dialog->isVisible())
            dialog->reject();
    });
    trigger(window.get(), "Otwrz1");
    QVERIFY(chosen);
    QCOMPARE(window->state().WorkDir, folder);

    trigger(window.get(), "Opisplikukonfiguracyjnego1");
    QCOMPARE(m_recorder.urls.size(), 1);
    QCOMPARE(m_recorder.urls.constFirst().toEncoded(), "file://" +
                                                           QFile::encodeName(m_dir->path()) + '/' +
                                                           AwkwardFolderEncoded + "/Brovena.txt");
    QCOMPARE(m_recorder.urls.constFirst().toLocalFile(), folder + QStringLiteral("/Brovena.txt"));
}

void TestHelpCommands::installedDescriptionStandsIn_data()
{
    QTest::addColumn<QString>("inWorkingFolder");
    QTest::addColumn<bool>("installedOpens");

    QTest::newRow("nothing in the working folder") << QString() << true;
    QTest::newRow("a folder named like the document") << QStringLiteral("folder") << true;
    // Both files exist in this row, and the one in the working folder has to win.
    QTest::newRow("the working folder's own first") << QStringLiteral("file") << false;
}

void TestHelpCommands::installedDescriptionStandsIn()
{
    QFETCH(QString, inWorkingFolder);
    QFETCH(bool, installedOpens);
    // Where the package puts it, seen from the program's folder: <prefix>/bin and
    // <prefix>/share/brovena.
    const QString installed = InstalledDescriptionPath();
    QCOMPARE(installed, QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                        QStringLiteral("/../share/brovena/Brovena.txt")));
    QVERIFY2(!QFileInfo::exists(installed), qPrintable(installed));
    writeFile(installed, "opis z pakietu\n");
    const QString local = m_dir->filePath(QStringLiteral("Brovena.txt"));
    if (inWorkingFolder == QStringLiteral("file"))
        writeFile(local, "opis w kontenerze\n");
    else if (inWorkingFolder == QStringLiteral("folder"))
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Brovena.txt")));
    auto window = openWindow();

    trigger(window.get(), "Opisplikukonfiguracyjnego1");
    // The whole list is compared, so a second URL would fail as surely as a wrong one.
    QCOMPARE(m_recorder.urls, QList<QUrl>{QUrl::fromLocalFile(installedOpens ? installed : local)});
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestHelpCommands)
#include "tst_helpcommands.moc"
