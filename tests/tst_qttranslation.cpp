/*
 * Checks that Qt's standard dialogs speak Polish while the program's own texts do not change. The
 * translation is installed once for the whole run, and each test then gets a folder of its own.
 * What is in that folder decides how the window starts: with Brovena.ini it lists the file,
 * without it an error box appears.
 */
#include "WindowTestSupport.h"
#include "app/Brovena.h"
#include "app/QtTranslation.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

// Qt's own texts under a Polish session, installed as the program entry does; the program's
// own texts stay as they are.
class TestQtTranslation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileDialogSpeaksPolish();
    void programTextsStayAsTheyAre();

private:
    std::unique_ptr<WorkingFolder> m_dir;
};

void TestQtTranslation::initTestCase()
{
    // Set before the installation, so that the result does not depend on the locale of the
    // machine.
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    QVERIFY(InstallQtTranslation());
}

void TestQtTranslation::init()
{
    m_dir = std::make_unique<WorkingFolder>();
    QVERIFY(m_dir->isValid());
}

void TestQtTranslation::cleanup()
{
    // This runs after a failed test too, so a timer left under the test object cannot fire into
    // the next test.
    qDeleteAll(findChildren<QTimer *>(Qt::FindDirectChildrenOnly));
    m_dir.reset();
}

void TestQtTranslation::fileDialogSpeaksPolish()
{
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), "a\n");
    TForm1 window;
    window.show();
    QTRY_COMPARE(panelText(&window, "Memo1"), QStringLiteral("1 a\n"));

    // The dialog's buttons, read while it is open, then the dialog cancelled.
    QString cancel, accept;
    bool seen = false;
    // Registered before trigger(), which may not return until the dialog is closed. A call without
    // a dialog leaves seen false, and a button not found leaves its text empty, so either fails a
    // check below.
    whenFileDialogShows(this, [&](QFileDialog *dialog) {
        if (!dialog)
            return;
        seen = true;
        if (auto *buttons = dialog->findChild<QDialogButtonBox *>()) {
            if (QPushButton *button = buttons->button(QDialogButtonBox::Cancel))
                cancel = button->text();
            if (QPushButton *button = buttons->button(QDialogButtonBox::Open))
                accept = button->text();
        }
        dialog->reject();
    });
    control<QAction>(&window, "Otwrz1")->trigger();

    QTRY_VERIFY(seen);
    QCOMPARE(cancel, QStringLiteral("Anuluj"));
    QCOMPARE(accept, QStringLiteral("&Otwórz"));
    // The program's own filter and listing are untouched.
    QTRY_COMPARE(panelText(&window, "Memo1"), QStringLiteral("1 a\n"));
}

void TestQtTranslation::programTextsStayAsTheyAre()
{
    // Nothing writes Brovena.ini in this test, so the window must report the file as not found.
    TForm1 window;
    window.show();
    QMessageBox *box = waitForErrorBox();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("The specified file was not found."));
    QCOMPARE(box->windowTitle(), QStringLiteral("Brovena"));
    box->close();

    QCOMPARE(window.windowTitle(), QStringLiteral("Brovena (program Vantrel) v.5.1"));
    QCOMPARE(control<QLabel>(&window, "Label1")->text(), QStringLiteral("Plik konfiguracyjny:"));
    QCOMPARE(control<QPushButton>(&window, "do_kontenera")->text(),
             QStringLiteral("Kopiuj do kontenera"));
    QCOMPARE(control<QAction>(&window, "Otwrz1")->text(), QStringLiteral("Otwórz"));
}

QTEST_MAIN(TestQtTranslation)
#include "tst_qttranslation.moc"
