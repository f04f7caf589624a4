#include "WindowTestSupport.h"
#include "app/Brovena.h"
#include "transfer/PassRunner.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <memory>

// The window while a pass is held on its worker: it repaints, takes input, and a request to
// close waits for the pass's end.
class TestPassResponse : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void windowAnswersWhileThePassIsHeld();
    void closeWaitsForThePass_data();
    void closeWaitsForThePass();
    void windowGoingStopsThePass();
    void readErrorIsShownBeforeTheClose();
    void escapeStopsBeforeTheNextEntry_data();
    void escapeStopsBeforeTheNextEntry();

private:
    // A list of count entries, each naming a small file in "dane"; the container is current.
    void writeEntries(int count);
    std::unique_ptr<TForm1> openWindow(int count);

    std::unique_ptr<WorkingFolder> m_dir;
};

namespace
{

constexpr int HeldEntry = 10;

// Counts the paint events a widget gets.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// How long each entry before the held one takes to look at, in milliseconds: more than a
// frame, so that the worker hands out what it has before every one of them.
constexpr unsigned long SlowEntry = 30;

// Holds the window's next pass at HeldEntry until let go, and lets go when it goes, so that a
// failed check never leaves the worker held while the window waits for it to stop. The
// entries before it are slow.
class HeldPass
{
public:
    explicit HeldPass(TForm1 *window)
    {
        window->passRunner()->setBeforeEntry([this](qint32 lineNo) {
            if (lineNo < HeldEntry)
                QThread::msleep(SlowEntry);
            if (lineNo == HeldEntry) {
                m_held.release();
                m_release.acquire();
            }
        });
    }
    ~HeldPass() { letGo(); }
    HeldPass(const HeldPass &) = delete;
    HeldPass &operator=(const HeldPass &) = delete;

    bool isHeld() const { return m_held.available() == 1; }
    void letGo() { m_release.release(); }

private:
    QSemaphore m_held, m_release;
};

} // namespace

void TestPassResponse::init()
{
    m_dir = std::make_unique<WorkingFolder>();
    QVERIFY(m_dir->isValid());
}

void TestPassResponse::cleanup()
{
    m_dir.reset();
}

void TestPassResponse::writeEntries(int count)
{
    QByteArray list;
    for (int i = 0; i < count; ++i) {
        const QString file = m_dir->filePath(QStringLiteral("dane/plik-%1.txt").arg(i));
        writeFile(file, QByteArray::number(i));
        list += QFile::encodeName(file) + '\n';
    }
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), list);
}

std::unique_ptr<TForm1> TestPassResponse::openWindow(int count)
{
    writeEntries(count);
    auto window = std::make_unique<TForm1>();
    window->show();
    if (!QTest::qWaitFor([&] { return panelLineCount(window.get(), "Memo1") == count; }, 5000))
        qFatal("the listing did not come");
    return window;
}

void TestPassResponse::windowAnswersWhileThePassIsHeld()
{
    auto window = openWindow(30);
    HeldPass pass(window.get());
    QSignalSpy beeps(window.get(), &TForm1::passBeeped);
    QTest::mouseClick(control<QPushButton>(window.get(), "do_kontenera"), Qt::LeftButton);
    QTRY_VERIFY(pass.isHeld());

    // The list panel shows every entry begun before the held one; the result panel and the
    // bar, filled by the same hand-out, trail it by the copies not yet on the disk then: at
    // least the entry before, staged since, and the one before that, being committed.
    QTRY_COMPARE(panelLineCount(window.get(), "Memo1"), HeldEntry - 1);
    const int results = panelLineCount(window.get(), "Memo2");
    QVERIFY(results <= HeldEntry - 3);
    QCOMPARE(control<QProgressBar>(window.get(), "ProgressBar1")->value(), results);

    // A repaint asked for now happens now.
    auto *result = panelView(window.get(), "Memo2");
    PaintCounter counter;
    result->viewport()->installEventFilter(&counter);
    result->viewport()->update();
    QTRY_VERIFY(counter.paints > 0);

    // Input queued as the system would deliver it reaches a panel: a key moves to its last
    // line.
    auto *files = panelView(window.get(), "Memo1");
    files->setFocus();
    files->setCurrentLine(0);
    QCoreApplication::postEvent(files,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier));
    QTRY_COMPARE(files->currentLine(), HeldEntry - 2); // the last of HeldEntry - 1

    QVERIFY(window->passRunning());
    QCOMPARE(beeps.count(), 0);
    pass.letGo();
    QTRY_COMPARE(beeps.count(), 1);
    QCOMPARE(panelLineCount(window.get(), "Memo2"), 30);
    QTRY_VERIFY(!window->passRunning());
}

void TestPassResponse::closeWaitsForThePass_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Zamknij program") << true;
    QTest::newRow("the title bar's close") << false;
}

void TestPassResponse::closeWaitsForThePass()
{
    QFETCH(bool, byButton);
    auto window = openWindow(30);
    HeldPass pass(window.get());
    QSignalSpy beeps(window.get(), &TForm1::passBeeped);
    bool visibleAtTheEnd = false;
    connect(window.get(), &TForm1::passBeeped, this,
            [&] { visibleAtTheEnd = window->isVisible(); });
    QTest::mouseClick(control<QPushButton>(window.get(), "do_kontenera"), Qt::LeftButton);
    QTRY_VERIFY(pass.isHeld());

    if (byButton)
        QTest::mouseClick(control<QPushButton>(window.get(), "Zamknij_program"), Qt::LeftButton);
    else
        QVERIFY(!window->close());
    // Heard at once, on screen and by screen readers, though the program waits.
    const QString closing =
        QStringLiteral("Zamykanie po zakończeniu polecenia… Esc zatrzyma je od razu.");
    auto *bar = control<QProgressBar>(window.get(), "ProgressBar1");
    QVERIFY(bar->isTextVisible());
    QCOMPARE(bar->text(), closing);
    QCOMPARE(control<QLabel>(window.get(), "Announcer")->accessibleName(), closing);
    QTest::qWait(50);
    QVERIFY(window->isVisible());
    QVERIFY(window->passRunning());

    // Let the pass go on once the event loop runs; the program ends with the pass.
    QTimer::singleShot(20, this, [&] { pass.letGo(); });
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(beeps.count(), 1);
    QVERIFY(visibleAtTheEnd);
    QCOMPARE(panelLineCount(window.get(), "Memo2"), 30);
    QVERIFY(!window->isVisible());
}

void TestPassResponse::windowGoingStopsThePass()
{
    constexpr int count = 2000;
    auto window = openWindow(count);
    // A slow source: every entry takes a few milliseconds.
    window->passRunner()->setBeforeEntry([](qint32) { QThread::msleep(2); });
    QTest::mouseClick(control<QPushButton>(window.get(), "do_kontenera"), Qt::LeftButton);
    QTRY_VERIFY(panelLineCount(window.get(), "Memo2") > 0);

    QElapsedTimer timer;
    timer.start();
    window.reset();
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));

    // Every copy made is whole; the pass did not reach the end.
    int copies = 0;
    for (int i = 0; i < count; ++i) {
        QFile copy(m_dir->filePath(QStringLiteral("plik-%1.txt").arg(i)));
        if (!copy.open(QIODevice::ReadOnly))
            continue;
        ++copies;
        QCOMPARE(copy.readAll(), QByteArray::number(i));
    }
    QVERIFY(copies > 0);
    QVERIFY(copies < count);
}

void TestPassResponse::readErrorIsShownBeforeTheClose()
{
    auto window = openWindow(30);
    HeldPass pass(window.get());
    QSignalSpy beeps(window.get(), &TForm1::passBeeped);
    QTest::mouseClick(control<QPushButton>(window.get(), "synchronizuj"), Qt::LeftButton);
    QTRY_VERIFY(pass.isHeld());
    QTest::mouseClick(control<QPushButton>(window.get(), "Zamknij_program"), Qt::LeftButton);
    // The restoring pass will find no list.
    QVERIFY(QFile::rename(m_dir->filePath(QStringLiteral("Brovena.ini")),
                          m_dir->filePath(QStringLiteral("Brovena.old"))));

    QString shown;
    bool runningWithTheBox = false;
    whenModalShows<QMessageBox>(this, [&](QMessageBox *box) {
        if (!box)
            return;
        shown = box->text();
        // The box stays until it is dismissed; the program waits for it.
        QTimer::singleShot(200, box, [&, box] {
            runningWithTheBox = window->isVisible() && box->isVisible();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
    });
    QTimer::singleShot(20, this, [&] { pass.letGo(); });
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(shown, QStringLiteral("The specified file was not found."));
    QVERIFY(runningWithTheBox);
    QCOMPARE(beeps.count(), 1); // the first pass ended; the second never started
    QCOMPARE(panelLineCount(window.get(), "Memo2"), 30);
    QVERIFY(!window->isVisible());
}

void TestPassResponse::escapeStopsBeforeTheNextEntry_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("stopped"); // %1: the lines shown
    QTest::addColumn<QString>("spokenStopped");
    QTest::addColumn<QString>("whole");
    QTest::addColumn<int>("beepsWhole");
    QTest::addColumn<bool>("fromPanel"); // the result panel has the focus, not the button

    QTest::newRow("copy") << QStringLiteral("do_kontenera")
                          << QStringLiteral("zatrzymano · skopiowano %1 · nie skopiowano 0 · "
                                            "brak 0 · starsze 0")
                          << QStringLiteral("Pliki skopiowane do kontenera: zatrzymano, "
                                            "skopiowano %1, nie skopiowano 0, brak 0, starsze 0")
                          << QStringLiteral("skopiowano 30 · nie skopiowano 0 · brak 0 · "
                                            "starsze 0")
                          << 1 << false;
    QTest::newRow("copy, from the result panel")
        << QStringLiteral("do_kontenera")
        << QStringLiteral("zatrzymano · skopiowano %1 · nie skopiowano 0 · brak 0 · starsze 0")
        << QStringLiteral("Pliki skopiowane do kontenera: zatrzymano, skopiowano %1, "
                          "nie skopiowano 0, brak 0, starsze 0")
        << QStringLiteral("skopiowano 30 · nie skopiowano 0 · brak 0 · starsze 0") << 1 << true;
    // Stopped in its backup: the restore never runs.
    QTest::newRow("synchronisation")
        << QStringLiteral("synchronizuj")
        << QStringLiteral("zatrzymano · do kontenera: skopiowano %1")
        << QStringLiteral("Pliki skopiowane do kontenera: zatrzymano, do kontenera: skopiowano %1")
        << QStringLiteral("do kontenera: skopiowano 30 — z kontenera: skopiowano 30") << 2 << false;
}

void TestPassResponse::escapeStopsBeforeTheNextEntry()
{
    QFETCH(QString, button);
    QFETCH(QString, stopped);
    QFETCH(QString, spokenStopped);
    QFETCH(QString, whole);
    QFETCH(int, beepsWhole);
    QFETCH(bool, fromPanel);
    auto window = openWindow(30);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *bar = control<QProgressBar>(window.get(), "ProgressBar1");
    // Escape does nothing without a command.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QVERIFY(!bar->isTextVisible());
    QSignalSpy beeps(window.get(), &TForm1::passBeeped);
    {
        HeldPass pass(window.get());
        QTest::mouseClick(window->findChild<QPushButton *>(button), Qt::LeftButton);
        QTRY_VERIFY(pass.isHeld());
        // As a key reaches the window: at the control with the focus, the held button or a
        // panel.
        if (fromPanel) {
            panelView(window.get(), "Memo2")->setFocus();
            QTRY_VERIFY(panelView(window.get(), "Memo2")->hasFocus());
        }
        QVERIFY(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(bar->text(), QStringLiteral("Zatrzymywanie…"));
        pass.letGo();
        QTRY_VERIFY(!window->passRunning());
    }

    // Stopped before the held entry: every line shown stays, and the counts are of them.
    const QStringList shown = panelLines(window.get(), "Memo2");
    QVERIFY(shown.size() < HeldEntry);
    for (qsizetype i = 0; i < shown.size(); ++i)
        QCOMPARE(shown[i], QStringLiteral("%1 %2").arg(i + 1).arg(
                               m_dir->filePath(QStringLiteral("plik-%1.txt").arg(i))));
    for (int i = HeldEntry - 1; i < 30; ++i)
        QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("plik-%1.txt").arg(i))));
    const QString counts = stopped.arg(shown.size());
    QCOMPARE(bar->text(), counts);
    QCOMPARE(control<QLabel>(window.get(), "Announcer")->accessibleName(),
             spokenStopped.arg(shown.size()));
    QCOMPARE(beeps.count(), 0);

    // The next command runs whole.
    window->passRunner()->setBeforeEntry({});
    QTest::mouseClick(window->findChild<QPushButton *>(button), Qt::LeftButton);
    QTRY_VERIFY(!window->passRunning());
    QCOMPARE(panelLineCount(window.get(), "Memo2"), 30);
    QCOMPARE(bar->text(), whole);
    QCOMPARE(beeps.count(), beepsWhole);
}

QTEST_MAIN(TestPassResponse)
#include "tst_passresponse.moc"
