#include "WindowTestSupport.h"
#include "app/Brovena.h"
#include "app/CommandButton.h"
#include "app/ErrorBox.h"
#include "transfer/PassRunner.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Where the focus is during and after a command, and after the file dialog and the error
// box: a key pressed then reaches the control the person chose, never "Zamknij program"
// by itself.
class TestCommandFocus : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void focusStaysOnTheCommand_data();
    void focusStaysOnTheCommand();
    void focusMovedDuringTheCommandStays();
    void focusReturnsAfterTheFileDialog_data();
    void focusReturnsAfterTheFileDialog();
    void focusReturnsAfterTheErrorBox_data();
    void focusReturnsAfterTheErrorBox();
    void unavailableLooksLessAvailable_data();
    void unavailableLooksLessAvailable();

private:
    std::unique_ptr<TForm1> openWindow(int count);
    QWidget *focusOn(TForm1 *window, const QString &name);

    std::unique_ptr<WorkingFolder> m_dir;
};

namespace
{

constexpr int HeldEntry = 5;

// Holds the window's passes before HeldEntry until let go, and lets go when it goes.
class HeldPasses
{
public:
    explicit HeldPasses(TForm1 *window)
    {
        window->passRunner()->setBeforeEntry([this](qint32 lineNo) {
            if (lineNo == HeldEntry) {
                m_held.release();
                m_release.acquire();
            }
        });
    }
    ~HeldPasses() { m_release.release(100); }
    HeldPasses(const HeldPasses &) = delete;
    HeldPasses &operator=(const HeldPasses &) = delete;

    bool waitUntilHeld()
    {
        return QTest::qWaitFor([this] { return m_held.tryAcquire(); }, 5000);
    }
    void letGo() { m_release.release(); }

private:
    QSemaphore m_held, m_release;
};

// The control the window gives the focus to when the desktop makes it active again, and
// the one that has it then.
void expectFocusBack(QWidget *window, QWidget *control)
{
    QTRY_COMPARE(window->focusWidget(), control);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTRY_COMPARE(QApplication::focusWidget(), control);
}

bool reportedUnavailable(QWidget *widget)
{
    return QAccessible::queryAccessibleInterface(widget)->state().disabled;
}

// A button as drawn: the lightness most of its face has, and that of the darkest grey
// between its edges, which is the caption's (a coloured focus line is not counted).
struct ButtonLook {
    int face;
    int ink;
};

ButtonLook lookOf(QWidget *button)
{
    const QImage image = button->grab().toImage();
    const QRect inside = image.rect().adjusted(6, 6, -6, -6);
    QMap<int, int> lightness;
    int ink = 255;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const int spread = qMax(pixel.red(), qMax(pixel.green(), pixel.blue())) -
                               qMin(pixel.red(), qMin(pixel.green(), pixel.blue()));
            ++lightness[pixel.lightness()];
            if (spread <= 8)
                ink = qMin(ink, pixel.lightness());
        }
    }
    int face = 0;
    for (auto it = lightness.cbegin(); it != lightness.cend(); ++it)
        if (it.value() > lightness.value(face))
            face = it.key();
    return {face, ink};
}

} // namespace

void TestCommandFocus::init()
{
    m_dir = std::make_unique<WorkingFolder>();
    QVERIFY(m_dir->isValid());
}

void TestCommandFocus::cleanup()
{
    while (QWidget *modal = QApplication::activeModalWidget())
        modal->close();
    qDeleteAll(findChildren<QTimer *>(Qt::FindDirectChildrenOnly));
    m_dir.reset();
}

std::unique_ptr<TForm1> TestCommandFocus::openWindow(int count)
{
    QByteArray list;
    for (int i = 0; i < count; ++i) {
        const QString file = m_dir->filePath(QStringLiteral("dane/plik-%1.txt").arg(i));
        writeFile(file, QByteArray::number(i));
        list += QFile::encodeName(file) + '\n';
    }
    if (count > 0)
        writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), list);
    auto window = std::make_unique<TForm1>();
    window->show();
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window.get());
    if (count > 0) {
        if (!QTest::qWaitFor([&] { return panelLineCount(window.get(), "Memo1") == count; }, 5000))
            qFatal("the listing did not come");
    }
    return window;
}

// Moves the focus to the named control as a keyboard user would: along the button row with
// the arrow keys, into a panel with the mouse.
QWidget *TestCommandFocus::focusOn(TForm1 *window, const QString &name)
{
    auto *target = window->findChild<QWidget *>(name);
    if (!target)
        qFatal("no control %s", qPrintable(name));
    if (auto *panel = qobject_cast<LinePanel *>(target)) {
        QTest::mouseClick(panel->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    } else {
        if (!QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }, 5000))
            qFatal("no focus in the window");
        for (int i = 0; i < 4 && QApplication::focusWidget() != target; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    }
    if (!QTest::qWaitFor([&] { return target->hasFocus(); }, 5000))
        qFatal("the focus did not reach %s", qPrintable(name));
    return target;
}

void TestCommandFocus::focusStaysOnTheCommand_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("passes");

    QTest::newRow("copy, Space") << QStringLiteral("do_kontenera") << int(Qt::Key_Space) << 1;
    QTest::newRow("copy, Return") << QStringLiteral("do_kontenera") << int(Qt::Key_Return) << 1;
    QTest::newRow("restore, Space") << QStringLiteral("z_kontenera") << int(Qt::Key_Space) << 1;
    QTest::newRow("synchronise, Return")
        << QStringLiteral("synchronizuj") << int(Qt::Key_Return) << 2;
}

void TestCommandFocus::focusStaysOnTheCommand()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, passes);
    auto window = openWindow(10);
    HeldPasses held(window.get());
    QSignalSpy beeps(window.get(), &TForm1::passBeeped);
    auto *command = static_cast<CommandButton *>(focusOn(window.get(), button));
    const QColor caption = command->palette().color(QPalette::Active, QPalette::ButtonText);
    QVERIFY(!reportedUnavailable(command));

    QTest::keyClick(command, Qt::Key(key));
    QVERIFY(held.waitUntilHeld());
    QVERIFY(window->passRunning());
    // The focus stays; the button is held, unavailable to screen readers and drawn so.
    QCOMPARE(QApplication::focusWidget(), command);
    QVERIFY(command->isHeld());
    QVERIFY(reportedUnavailable(command));
    QCOMPARE(command->palette().color(QPalette::Active, QPalette::ButtonText),
             command->palette().color(QPalette::Disabled, QPalette::ButtonText));
    for (const char *name : {"do_kontenera", "z_kontenera", "synchronizuj"})
        QVERIFY2(reportedUnavailable(control<QPushButton>(window.get(), name)), name);
    QVERIFY(!reportedUnavailable(control<QPushButton>(window.get(), "Zamknij_program")));

    // Further presses of the held button, by key, mouse or screen reader, do nothing: no
    // second command, no close.
    for (const Qt::Key again : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(QApplication::focusWidget(), again);
    QTest::mouseClick(command, Qt::LeftButton);
    QAccessible::queryAccessibleInterface(command)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    QCOMPARE(QApplication::focusWidget(), command);

    for (int i = 0; i < passes; ++i) {
        if (i > 0)
            QVERIFY(held.waitUntilHeld());
        held.letGo();
    }
    QTRY_VERIFY(!window->passRunning());
    QCOMPARE(beeps.count(), passes);
    QCOMPARE(QApplication::focusWidget(), command);
    QVERIFY(!command->isHeld());
    QVERIFY(!reportedUnavailable(command));
    QCOMPARE(command->palette().color(QPalette::Active, QPalette::ButtonText), caption);
    QVERIFY(window->isVisible());

    // The next Space runs the same command again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    for (int i = 0; i < passes; ++i) {
        QVERIFY(held.waitUntilHeld());
        held.letGo();
    }
    QTRY_VERIFY(!window->passRunning());
    QCOMPARE(beeps.count(), 2 * passes);
    QCOMPARE(QApplication::focusWidget(), command);
}

void TestCommandFocus::focusMovedDuringTheCommandStays()
{
    // A person who moves on while the command runs is not brought back.
    auto window = openWindow(10);
    HeldPasses held(window.get());
    auto *copy = focusOn(window.get(), QStringLiteral("do_kontenera"));
    QTest::keyClick(copy, Qt::Key_Space);
    QVERIFY(held.waitUntilHeld());
    // The other commands are unavailable, so the row goes straight to the close button.
    QTest::keyClick(copy, Qt::Key_Right);
    auto *close = control<QPushButton>(window.get(), "Zamknij_program");
    QCOMPARE(QApplication::focusWidget(), close);
    QTest::keyClick(close, Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget(), copy);
    auto *memo2 = panelView(window.get(), "Memo2");
    QTest::mouseClick(memo2->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    QTRY_COMPARE(QApplication::focusWidget(), memo2);
    held.letGo();
    QTRY_VERIFY(!window->passRunning());
    QCOMPARE(QApplication::focusWidget(), memo2);
    QVERIFY(copy->isEnabled());
    QVERIFY(!static_cast<CommandButton *>(copy)->isHeld());
}

void TestCommandFocus::focusReturnsAfterTheFileDialog_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("choose");

    QTest::newRow("copy, cancelled") << QStringLiteral("do_kontenera") << false;
    QTest::newRow("restore, cancelled") << QStringLiteral("z_kontenera") << false;
    QTest::newRow("synchronise, chosen") << QStringLiteral("synchronizuj") << true;
    QTest::newRow("result panel, chosen") << QStringLiteral("Memo2") << true;
}

void TestCommandFocus::focusReturnsAfterTheFileDialog()
{
    QFETCH(QString, focus);
    QFETCH(bool, choose);
    auto window = openWindow(2);
    QWidget *target = focusOn(window.get(), focus);
    const QString other = m_dir->filePath(QStringLiteral("inny/Brovena.ini"));
    writeFile(other, "x\n");

    bool seen = false;
    whenFileDialogShows(this, [&](QFileDialog *dialog) {
        if (!dialog)
            return;
        seen = true;
        if (choose) {
            dialog->selectFile(other);
            static_cast<QDialog *>(dialog)->accept();
        } else {
            dialog->reject();
        }
    });
    // From the menu, as F10 and Return would choose it.
    control<QAction>(window.get(), "Otwrz1")->trigger();
    QVERIFY(seen);
    expectFocusBack(window.get(), target);
    QCOMPARE(window->state().ConfigPath, choose ? other : m_dir->filePath("Brovena.ini"));
}

void TestCommandFocus::focusReturnsAfterTheErrorBox_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("byKey");

    QTest::newRow("copy, OK by key") << QStringLiteral("do_kontenera") << true;
    QTest::newRow("restore, OK by key") << QStringLiteral("z_kontenera") << true;
    QTest::newRow("synchronise, OK clicked") << QStringLiteral("synchronizuj") << false;
}

void TestCommandFocus::focusReturnsAfterTheErrorBox()
{
    QFETCH(QString, focus);
    QFETCH(bool, byKey);
    auto window = openWindow(2);
    auto *command = focusOn(window.get(), focus);
    // The list is gone when the command starts: the box tells so, and the command ends.
    QVERIFY(QFile::remove(m_dir->filePath(QStringLiteral("Brovena.ini"))));
    QTest::keyClick(command, Qt::Key_Space);
    QMessageBox *box = waitForErrorBox();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("The specified file was not found."));
    QTRY_VERIFY(box->isActiveWindow());
    if (byKey)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    else
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    expectFocusBack(window.get(), command);
    QVERIFY(!window->passRunning());
    QVERIFY(!reportedUnavailable(command));
}

void TestCommandFocus::unavailableLooksLessAvailable_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("passes");
    QTest::newRow("copy focused") << QStringLiteral("do_kontenera") << 1;
    QTest::newRow("restore focused") << QStringLiteral("z_kontenera") << 1;
    QTest::newRow("synchronise focused") << QStringLiteral("synchronizuj") << 2;
}

void TestCommandFocus::unavailableLooksLessAvailable()
{
    QFETCH(QString, focus);
    QFETCH(int, passes);
    auto window = openWindow(10);
    HeldPasses held(window.get());
    const char *const names[] = {"do_kontenera", "z_kontenera", "synchronizuj"};
    auto *command = focusOn(window.get(), focus);
    QMap<QString, ButtonLook> idle;
    for (const char *name : names)
        idle.insert(QString::fromLatin1(name), lookOf(control<QWidget>(window.get(), name)));
    // The faintest caption of an idle button: the design's silver.
    int faintestIdle = 0;
    for (const ButtonLook &look : std::as_const(idle))
        faintestIdle = qMax(faintestIdle, look.ink);
    QVERIFY2(faintestIdle >= 150, "an idle silver caption");

    QTest::keyClick(command, Qt::Key_Space);
    QVERIFY(held.waitUntilHeld());
    for (const char *name : names) {
        auto *button = control<QWidget>(window.get(), name);
        // Held (the focused one) or disabled, each looks less available than it did and than
        // any idle button: a lighter face, a fainter caption, less contrast between them.
        const ButtonLook before = idle.value(QString::fromLatin1(name));
        const ButtonLook now = lookOf(button);
        const QString seen = QStringLiteral("%1: face %2 -> %3, caption %4 -> %5")
                                 .arg(QLatin1String(name))
                                 .arg(before.face)
                                 .arg(now.face)
                                 .arg(before.ink)
                                 .arg(now.ink);
        QVERIFY2(now.face > before.face, qPrintable(seen));
        QVERIFY2(now.ink > before.ink && now.ink > faintestIdle, qPrintable(seen));
        QVERIFY2(now.face - now.ink < before.face - before.ink, qPrintable(seen));
        QVERIFY2(now.ink < now.face, qPrintable(seen)); // the caption is still there
        // And a screen reader hears that it is unavailable.
        QVERIFY2(reportedUnavailable(button), name);
    }
    QCOMPARE(QApplication::focusWidget(), command);

    for (int i = 0; i < passes; ++i) {
        if (i > 0)
            QVERIFY(held.waitUntilHeld());
        held.letGo();
    }
    QTRY_VERIFY(!window->passRunning());
    for (const char *name : names) {
        auto *button = control<QWidget>(window.get(), name);
        const ButtonLook after = lookOf(button);
        const ButtonLook before = idle.value(QString::fromLatin1(name));
        QCOMPARE(after.face, before.face);
        QCOMPARE(after.ink, before.ink);
        QVERIFY2(!reportedUnavailable(button), name);
    }
}

QTEST_MAIN(TestCommandFocus)
#include "tst_commandfocus.moc"
