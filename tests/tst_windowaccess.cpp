/*
 * Drives a real TForm1 with simulated keys and clicks and checks focus, menus, panel text and what
 * Qt's accessibility interfaces report. A test starts from openWindow(), which writes a list into
 * the folder held in m_dir, shows the window and waits for its file panel to fill. Functions
 * ending in _data supply rows, and Qt Test runs the matching test once per row with init() and
 * cleanup() around it, so rows share no window or folder. Tests that need lines in the result
 * panel first run a command and wait until passRunning() is false. The default list names files a
 * and b, which do not exist, so a command reports two missing files and copies nothing.
 */
#include "WindowTestSupport.h"
#include "app/Brovena.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <utility>

// The window from the keyboard and for screen readers: the menu keys, Tab in the panels,
// the controls' spoken names and the list label's tooltip.
class TestWindowAccess : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row as well as each plain test, so a list written by one row is not
    // there for the next.
    void init();
    void cleanup();

    void f10OpensTheFirstMenu();
    void arrowKeysPassOverTheDivider_data();
    void arrowKeysPassOverTheDivider();
    void arrowKeysCrossTheButtons_data();
    void arrowKeysCrossTheButtons();
    void keysRunTheFocusedCommand_data();
    void keysRunTheFocusedCommand();
    void commandEndIsAnnounced_data();
    void commandEndIsAnnounced();
    void tabLeavesAPanel_data();
    void tabLeavesAPanel();
    void accessibleNames_data();
    void accessibleNames();
    void panelsAreReadLineByLine_data();
    void panelsAreReadLineByLine();
    void labelShowsTheListPath_data();
    void labelShowsTheListPath();
    void f6GoesRoundThePlaces_data();
    void f6GoesRoundThePlaces();
    void keysMoveLineByLineAndEachIsRead_data();
    void keysMoveLineByLineAndEachIsRead();
    void menuKeyOpensTheMenuAtTheLine_data();
    void menuKeyOpensTheMenuAtTheLine();

private:
    // The list is the raw content of Brovena.ini. Its newlines are counted to know how many panel
    // lines to wait for, so each entry has to end in one: "a\nb\n" waits for 2 lines.
    std::unique_ptr<TForm1> openWindow(const QByteArray &list = "a\nb\n");
    // Returns the menu whether or not it opened in time, so callers check isVisible() themselves.
    // The window owns the menu; the pointer must not outlive it.
    QMenu *openFirstMenu(TForm1 *window);

    // Has to outlast the window that uses it. Each test keeps its window in a local pointer, which
    // is destroyed when the test function returns, before cleanup() resets this folder.
    std::unique_ptr<WorkingFolder> m_dir;
};

void TestWindowAccess::init()
{
    m_dir = std::make_unique<WorkingFolder>();
    QVERIFY(m_dir->isValid());
}

void TestWindowAccess::cleanup()
{
    // A menu left open would take the next test's keys.
    while (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    m_dir.reset();
}

std::unique_ptr<TForm1> TestWindowAccess::openWindow(const QByteArray &list)
{
    // The list is written before the window exists, because nothing after this asks the window to
    // load it.
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), list);
    auto window = std::make_unique<TForm1>();
    window->show();
    // Keyboard focus needs an active window: without this the hasFocus() checks in the tests could
    // wait in vain.
    window->activateWindow();
    (void)QTest::qWaitFor([&] { return panelLineCount(window.get(), "Memo1") == list.count('\n'); },
                          5000);
    (void)QTest::qWaitForWindowActive(window.get());
    // Both waits drop their result, since QVERIFY returns without a value and cannot be used in a
    // function that returns one. A window that does not fill or become active in time is still
    // handed back, and the caller's own checks then fail.
    return window;
}

QMenu *TestWindowAccess::openFirstMenu(TForm1 *window)
{
    QTest::keyClick(window, Qt::Key_F10);
    auto *menu = control<QMenu>(window, "Plikkonfiguracyjny1");
    (void)QTest::qWaitFor([&] { return menu->isVisible(); }, 5000);
    // After a timeout this is a closed menu, not a null pointer.
    return menu;
}

// Checks that F10 opens the menu with its first item already active, and that leaving with Escape
// has no side effect. The menu is checked to be closed beforehand, so that its being open
// afterwards can be put down to the key.
void TestWindowAccess::f10OpensTheFirstMenu()
{
    auto window = openWindow();
    auto *menuBar = control<QMenuBar>(window.get(), "MainMenu1");
    auto *first = control<QMenu>(window.get(), "Plikkonfiguracyjny1");
    QVERIFY(!first->isVisible());

    // From a panel too, not only from the buttons.
    auto *memo1 = panelView(window.get(), "Memo1");
    memo1->setFocus();
    QTRY_VERIFY(memo1->hasFocus());
    QCOMPARE(openFirstMenu(window.get()), first);
    QTRY_VERIFY(first->isVisible());
    QCOMPARE(menuBar->activeAction(), first->menuAction());
    QCOMPARE(QApplication::activePopupWidget(), first);

    // Its item is reachable at once, and Escape closes the menu without choosing it.
    QCOMPARE(first->activeAction(), control<QAction>(window.get(), "Otwrz1"));
    QTest::keyClick(first, Qt::Key_Escape);
    QTRY_VERIFY(!first->isVisible());
    // Had Escape chosen the item, a dialog or a changed list would give it away. The panel shows
    // entries with their numbers, so the list a, b must still read "1 a", "2 b".
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 a\n2 b\n"));
}

void TestWindowAccess::arrowKeysPassOverTheDivider_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("menu");

    // Every row starts with the first menu open. Two menus with the divider between them form a
    // ring of two stops: Right goes to Pomoc2, and a second Right returns to the first menu. If
    // the divider were a stop, one Right would end on it and no menu would be open.
    const int right = Qt::Key_Right, left = Qt::Key_Left;
    QTest::newRow("right to Pomoc") << QList<int>{right} << QStringLiteral("Pomoc2");
    QTest::newRow("right and back left")
        << QList<int>{right, left} << QStringLiteral("Plikkonfiguracyjny1");
    QTest::newRow("right twice wraps round")
        << QList<int>{right, right} << QStringLiteral("Plikkonfiguracyjny1");
    QTest::newRow("left wraps round to Pomoc") << QList<int>{left} << QStringLiteral("Pomoc2");
}

void TestWindowAccess::arrowKeysPassOverTheDivider()
{
    QFETCH(QList<int>, keys);
    QFETCH(QString, menu);
    auto window = openWindow();
    auto *menuBar = control<QMenuBar>(window.get(), "MainMenu1");
    QVERIFY(openFirstMenu(window.get())->isVisible());

    // The popup is looked up again for each key, because an arrow closes the menu that had the
    // keys and opens another. A pointer kept from the first step would send the second key to a
    // closed menu.
    for (const int key : keys) {
        QWidget *popup = QApplication::activePopupWidget();
        QVERIFY(popup);
        QTest::keyClick(popup, Qt::Key(key));
    }
    auto *expected = window->findChild<QMenu *>(menu);
    QVERIFY(expected);
    QTRY_VERIFY(expected->isVisible());
    QCOMPARE(menuBar->activeAction(), expected->menuAction());

    // The divider is still there to be seen, between the two menus, and does nothing.
    auto *divider = control<QAction>(window.get(), "N1");
    QCOMPARE(menuBar->actions().indexOf(divider), 1);
    QCOMPARE(divider->text(), QStringLiteral("|"));
    QVERIFY(divider->isVisible());
    QVERIFY(!menuBar->actionGeometry(divider).isEmpty());
    // Without a menu of its own the divider has nothing to open. The colour check that follows
    // makes sure a disabled entry on the bar is not drawn greyed out.
    QVERIFY(!divider->menu());
    QCOMPARE(menuBar->palette().color(QPalette::Disabled, QPalette::ButtonText),
             menuBar->palette().color(QPalette::Active, QPalette::ButtonText));
}

void TestWindowAccess::arrowKeysCrossTheButtons_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("to");

    // The rows describe a ring of four buttons: do_kontenera, z_kontenera, synchronizuj,
    // Zamknij_program. Three Rights from the first reach the last, and one more wraps to the
    // first. Down must act as Right and Up as Left, so two Downs from the first end on
    // synchronizuj.
    const int right = Qt::Key_Right, left = Qt::Key_Left, up = Qt::Key_Up, down = Qt::Key_Down;
    const QString copy = QStringLiteral("do_kontenera"), restore = QStringLiteral("z_kontenera"),
                  sync = QStringLiteral("synchronizuj"), close = QStringLiteral("Zamknij_program");
    QTest::newRow("right to restore") << copy << QList<int>{right} << restore;
    QTest::newRow("right along the row") << copy << QList<int>{right, right, right} << close;
    QTest::newRow("right round the end") << close << QList<int>{right} << copy;
    QTest::newRow("left round the start") << copy << QList<int>{left} << close;
    QTest::newRow("left back from synchronise") << sync << QList<int>{left, left} << copy;
    QTest::newRow("down as right") << copy << QList<int>{down, down} << sync;
    QTest::newRow("up as left") << restore << QList<int>{up} << copy;
    QTest::newRow("there and back") << restore << QList<int>{right, left} << restore;
}

void TestWindowAccess::arrowKeysCrossTheButtons()
{
    QFETCH(QString, from);
    QFETCH(QList<int>, keys);
    QFETCH(QString, to);
    auto window = openWindow();
    auto *start = window->findChild<QPushButton *>(from);
    QVERIFY(start);
    start->setFocus();
    QTRY_VERIFY(start->hasFocus());
    // Each key goes to whichever button has the focus now. Sending them all to the starting button
    // would repeat the first step instead of walking along the row.
    for (const int key : keys)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(QApplication::focusWidget(), window->findChild<QPushButton *>(to));
    // Only the focus moved: no command ran.
    QCOMPARE(control<QLabel>(window.get(), "Label4")->text(), QString());
    QCOMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 a\n2 b\n"));

    // The buttons' designed captions, Tab stops and colours stay.
    for (const char *name : {"z_kontenera", "synchronizuj"})
        QCOMPARE(control<QPushButton>(window.get(), name)->focusPolicy(), Qt::ClickFocus);
    // The two middle buttons take focus from a click or from code but are no Tab stops, so one Tab
    // from the first button has to skip them and land on the last.
    control<QPushButton>(window.get(), "do_kontenera")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(),
                 control<QPushButton>(window.get(), "Zamknij_program"));
}

void TestWindowAccess::keysRunTheFocusedCommand_data()
{
    // The number of Right presses from do_kontenera before the command key: 0 stays on copy, 1
    // reaches restore, 2 reaches synchronise. Key_Return is the main key and Key_Enter the one on
    // the number pad; Qt reports them as different keys.
    QTest::addColumn<int>("rights");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("heading");

    const QString copied = QStringLiteral("Pliki skopiowane do kontenera:");
    const QString restored = QStringLiteral("Pliki odtworzone z kontenera:");
    const QString synchronised = QStringLiteral("Pliki zsynchronizowane z kontenerem:");
    QTest::newRow("Space on copy") << 0 << int(Qt::Key_Space) << copied;
    QTest::newRow("Return on copy") << 0 << int(Qt::Key_Return) << copied;
    QTest::newRow("Space on restore") << 1 << int(Qt::Key_Space) << restored;
    QTest::newRow("Return on restore") << 1 << int(Qt::Key_Return) << restored;
    QTest::newRow("Enter on restore") << 1 << int(Qt::Key_Enter) << restored;
    QTest::newRow("Space on synchronise") << 2 << int(Qt::Key_Space) << synchronised;
    QTest::newRow("Return on synchronise") << 2 << int(Qt::Key_Return) << synchronised;
}

void TestWindowAccess::keysRunTheFocusedCommand()
{
    QFETCH(int, rights);
    QFETCH(int, key);
    QFETCH(QString, heading);
    auto window = openWindow();
    auto *copy = control<QPushButton>(window.get(), "do_kontenera");
    // Nothing here sets the focus, so this also checks that a new window starts on the copy
    // button. The counts of Right presses in the rows depend on it.
    QTRY_VERIFY(copy->hasFocus());
    for (int i = 0; i < rights; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QWidget *focused = QApplication::focusWidget();
    QTest::keyClick(focused, Qt::Key(key));
    // The heading shows which command ran. The result lines are counted later, once the pass is
    // over, because the panel may still be filling until then.
    QTRY_COMPARE(control<QLabel>(window.get(), "Label4")->text(), heading);
    QTRY_VERIFY(!window->passRunning());
    // One pass or two, each entry reported once, by the last.
    QCOMPARE(panelText(window.get(), "Memo2").count(u'\n'), 2);
}

namespace
{

// What screen readers are told each time a control is shown (the accessibility bridge
// announces a shown notification): its role and name.
class ShowRecorder : public QObject
{
public:
    // One record per Show event. hiddenBefore tells whether a Hide event came since the previous
    // Show, which separates a fresh announcement from a repeated one.
    struct Shown {
        QAccessible::Role role;
        QString name;
        bool hiddenBefore;
    };
    QList<Shown> shown;

protected:
    // Only listens: returning false lets the watched control handle the event as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            m_hidden = true;
        if (event->type() == QEvent::Show) {
            // Role and name are read while the Show event is being delivered, so a name set after
            // the control was shown would not be recorded. That order matters to a reader that
            // announces on showing.
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(watched);
            // std::exchange hands over the flag and clears it in one step. The events Hide, Show,
            // Show are recorded as true, then false.
            shown.append({accessible->role(), accessible->text(QAccessible::Name),
                          std::exchange(m_hidden, false)});
        }
        return false;
    }

private:
    // Set by Hide and cleared by the next Show. A control that was hidden before the filter was
    // installed sent no Hide here, so its first record says false.
    bool m_hidden = false;
};

} // namespace

void TestWindowAccess::commandEndIsAnnounced_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("counts"); // the two entries name no file
    QTest::addColumn<QString>("spokenCounts");

    // The bar separates the counts with dots, while the spoken form uses commas that can be read
    // as pauses: "nie skopiowano 0 · brak 2" becomes "nie skopiowano 0, brak 2". The dash between
    // the two directions of a synchronisation becomes a semicolon.
    const QString single = QStringLiteral("skopiowano 0 · nie skopiowano 0 · brak 2 · starsze 0");
    const QString spokenSingle =
        QStringLiteral("skopiowano 0, nie skopiowano 0, brak 2, starsze 0");
    QTest::newRow("copy") << QStringLiteral("do_kontenera")
                          << QStringLiteral("Pliki skopiowane do kontenera:") << single
                          << spokenSingle;
    QTest::newRow("restore") << QStringLiteral("z_kontenera")
                             << QStringLiteral("Pliki odtworzone z kontenera:") << single
                             << spokenSingle;
    // Synchronising counts both directions, and both entries are missing each way, so brak 2
    // stands twice.
    QTest::newRow("synchronise")
        << QStringLiteral("synchronizuj") << QStringLiteral("Pliki zsynchronizowane z kontenerem:")
        << QStringLiteral(
               "do kontenera: skopiowano 0 · brak 2 — z kontenera: skopiowano 0 · brak 2")
        << QStringLiteral("do kontenera: skopiowano 0, brak 2; z kontenera: skopiowano 0, brak 2");
}

// Follows one command from key press to announcement, then runs it again to see that the second
// end is announced like the first, although its wording is the same.
void TestWindowAccess::commandEndIsAnnounced()
{
    QFETCH(QString, button);
    QFETCH(QString, heading);
    QFETCH(QString, counts);
    QFETCH(QString, spokenCounts);
    // The expected name is heading, space, counts, for example "Pliki skopiowane do kontenera:
    // skopiowano 0, nie skopiowano 0, brak 2, starsze 0".
    const QString spoken = heading + u' ' + spokenCounts;
    auto window = openWindow();
    auto *command = window->findChild<QPushButton *>(button);
    QVERIFY(command);
    command->setFocus();
    QTRY_VERIFY(command->hasFocus());
    auto *announcer = window->findChild<QLabel *>(QStringLiteral("Announcer"));
    QVERIFY(announcer);
    // Nothing to say before a command has ended.
    QVERIFY(!announcer->isVisible());
    ShowRecorder recorder;
    // Installed after the window has been shown, so that opening the window adds no record and the
    // counts below belong to the commands alone.
    announcer->installEventFilter(&recorder);

    QTest::keyClick(command, Qt::Key_Space);
    QTRY_COMPARE(control<QLabel>(window.get(), "Label4")->text(), heading);
    QTRY_VERIFY(!window->passRunning());
    // Shown once, at the end, as a notification named by the heading and the counts; the
    // focus stays. The bar shows the counts, and gives them as its description.
    QCOMPARE(recorder.shown.size(), 1);
    // Relies on the size check just above: constFirst() must not be called on an empty list.
    QCOMPARE(recorder.shown.constFirst().role, QAccessible::Notification);
    QCOMPARE(recorder.shown.constFirst().name, spoken);
    auto *bar = control<QProgressBar>(window.get(), "ProgressBar1");
    QVERIFY(bar->isTextVisible());
    QCOMPARE(bar->text(), counts);
    // The bar ends at the number of entries, 2, for a synchronisation too, although that goes
    // through the entries in both directions.
    QCOMPARE(bar->value(), 2);
    QCOMPARE(QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Description),
             spokenCounts);
    QCOMPARE(QApplication::focusWidget(), command);

    // An empty label that takes no room and no focus; no other label reports that role.
    QVERIFY(announcer->isVisible());
    QCOMPARE(announcer->text(), QString());
    // The label must count as visible to get a Show event, yet take no space in the window, hence
    // visible with an empty geometry.
    QVERIFY(announcer->geometry().isEmpty());
    QCOMPARE(announcer->focusPolicy(), Qt::NoFocus);
    QCOMPARE(QAccessible::queryAccessibleInterface(control<QLabel>(window.get(), "Label4"))->role(),
             QAccessible::StaticText);

    // The next command is told afresh: hidden, then shown again with its heading.
    QTest::keyClick(command, Qt::Key_Space);
    QTRY_COMPARE(recorder.shown.size(), 2);
    QTRY_VERIFY(!window->passRunning());
    // Checked again once the pass is over, since the wait above stops at the second record and
    // would not notice a third that came before the end.
    QCOMPARE(recorder.shown.size(), 2);
    // A widget that is already visible gets no new Show event from show(), so the label has to be
    // hidden between two commands or the second would go unannounced.
    QVERIFY(recorder.shown.at(1).hiddenBefore);
    QCOMPARE(recorder.shown.at(1).role, QAccessible::Notification);
    QCOMPARE(recorder.shown.at(1).name, spoken);
}

void TestWindowAccess::tabLeavesAPanel_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<bool>("backwards");

    QTest::newRow("Tab from the file panel") << QStringLiteral("Memo1") << false;
    QTest::newRow("Shift+Tab from the file panel") << QStringLiteral("Memo1") << true;
    QTest::newRow("Tab from the result panel") << QStringLiteral("Memo2") << false;
    QTest::newRow("Shift+Tab from the result panel") << QStringLiteral("Memo2") << true;
}

// A text field could take Tab as a character and hold the keyboard user inside. The panel's text
// is kept beforehand and compared at the end to show that the key was not typed into it.
void TestWindowAccess::tabLeavesAPanel()
{
    QFETCH(QString, panel);
    QFETCH(bool, backwards);
    auto window = openWindow();
    auto *memo = window->findChild<LinePanel *>(panel);
    QVERIFY(memo);
    const QString text = panelText(window.get(), qPrintable(panel));
    // Mouse events go to the viewport, which lies inside the panel, but the focus and the later
    // key belong to the panel itself.
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    QTRY_VERIFY(memo->hasFocus());

    // QWidget treats Key_Tab with Shift as a step backwards, the same as Key_Backtab.
    QTest::keyClick(memo, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
    QTRY_VERIFY(!memo->hasFocus());
    // Focus goes to one of the two buttons in the Tab order, never into the other panel.
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus == control<QPushButton>(window.get(), "do_kontenera") ||
            focus == control<QPushButton>(window.get(), "Zamknij_program"));
    QCOMPARE(panelText(window.get(), qPrintable(panel)), text);
}

void TestWindowAccess::accessibleNames_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");

    QTest::newRow("file panel") << QStringLiteral("Memo1") << QStringLiteral("Pliki do kopiowania");
    QTest::newRow("result panel") << QStringLiteral("Memo2") << QStringLiteral("Wyniki");
    QTest::newRow("progress bar") << QStringLiteral("ProgressBar1") << QStringLiteral("Postęp");
}

void TestWindowAccess::accessibleNames()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    auto window = openWindow();
    // The fetched column is called control and hides the control<>() helper inside this function,
    // so the widget is looked up with findChild.
    auto *widget = window->findChild<QWidget *>(control);
    QVERIFY(widget);
    QCOMPARE(widget->accessibleName(), name);
    // What a screen reader is told.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    // Checked besides the widget's own property, because an accessible interface may answer with a
    // name of its own.
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

void TestWindowAccess::panelsAreReadLineByLine_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QStringList>("lines");

    // Both rows are checked after a copy, so the file panel must keep its entries while the result
    // panel gets one message for each missing file. The number in front of a line is part of what
    // is read.
    QTest::newRow("file panel") << QStringLiteral("Memo1")
                                << QStringList{QStringLiteral("1 a"), QStringLiteral("2 b")};
    QTest::newRow("result panel") << QStringLiteral("Memo2")
                                  << QStringList{QStringLiteral("1 Brak pliku źródłowego: a"),
                                                 QStringLiteral("2 Brak pliku źródłowego: b")};
}

// Checks the list both ways, from index to item and from item back to index, then checks that
// moving the current line changes the focused and selected states.
void TestWindowAccess::panelsAreReadLineByLine()
{
    QFETCH(QString, panel);
    QFETCH(QStringList, lines);
    auto window = openWindow();
    QTest::mouseClick(control<QPushButton>(window.get(), "do_kontenera"), Qt::LeftButton);
    QTRY_VERIFY(!window->passRunning());
    QTRY_COMPARE(panelLineCount(window.get(), "Memo2"), 2);

    // A list, each line one of its items, read in order.
    QAccessibleInterface *list =
        QAccessible::queryAccessibleInterface(window->findChild<QWidget *>(panel));
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    // Has to hold before the loop, which asks for one child per expected line.
    QCOMPARE(list->childCount(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        QAccessibleInterface *item = list->child(i);
        QVERIFY(item);
        QCOMPARE(item->role(), QAccessible::ListItem);
        QCOMPARE(item->text(QAccessible::Name), lines.at(i));
        // Items are compared as pointers here and at the end, so the panel has to give the same
        // interface object each time it is asked for the same line.
        QCOMPARE(list->indexOfChild(item), i);
    }

    // The line the keyboard moves to is the one focused and chosen.
    auto *view = panelView(window.get(), qPrintable(panel));
    // Clicking the first line fixes the starting point: one Down must then lead to the line with
    // index 1.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->lineRect(0).center());
    QTRY_VERIFY(view->hasFocus());
    QTest::keyClick(view, Qt::Key_Down);
    QAccessibleInterface *focused = list->focusChild();
    QVERIFY(focused);
    QCOMPARE(focused->text(QAccessible::Name), lines.at(1));
    QVERIFY(focused->state().focused);
    QVERIFY(focused->state().selected);
    QVERIFY(!list->child(0)->state().selected);
    // rect() and childAt() both work in screen coordinates, so the middle of the item has to lead
    // back to the item. Mixing in window coordinates would find another line or none.
    QCOMPARE(list->childAt(focused->rect().center().x(), focused->rect().center().y()), focused);
}

void TestWindowAccess::labelShowsTheListPath_data()
{
    QTest::addColumn<bool>("listThere");
    QTest::newRow("list read") << true;
    // The tooltip says which file was looked for even when it is missing.
    QTest::newRow("list missing") << false;
}

// Loads the list twice, from the folder of init() and then from a second one, so that a tooltip
// left over from the first load would show up as a wrong path.
void TestWindowAccess::labelShowsTheListPath()
{
    QFETCH(bool, listThere);
    auto window = openWindow();
    auto *label2 = control<QLabel>(window.get(), "Label2");
    const QString path = m_dir->filePath(QStringLiteral("Brovena.ini"));
    QCOMPARE(label2->toolTip(), path);
    QCOMPARE(label2->text(), QStringLiteral("Brovena.ini"));

    // A second folder, entered by the program as when a list is chosen there.
    WorkingFolder other;
    if (listThere)
        writeFile(other.filePath(QStringLiteral("Brovena.ini")), "c\n");
    // Called directly, without going through a menu or a file dialog.
    window->Inicjalizacja(window.get());
    QCOMPARE(label2->toolTip(), other.filePath(QStringLiteral("Brovena.ini")));
    if (!listThere) {
        // By now the call has returned and the tooltip has been checked, so the error box must not
        // hold up the program. It is closed here to leave no dialog behind.
        QMessageBox *box = waitForErrorBox();
        QVERIFY(box);
        box->close();
    }
    QCOMPARE(label2->text(), QStringLiteral("Brovena.ini"));
}

namespace
{

// The line a screen reader reads in a panel: the focused item of the panel's list, which
// must say that it is focused and chosen.
QString lineRead(QWidget *panel)
{
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(panel);
    QAccessibleInterface *item = list ? list->focusChild() : nullptr;
    if (!item || item->role() != QAccessible::ListItem || !item->state().focused ||
        !item->state().selected || list->indexOfChild(item) < 0)
        return QString();
    return item->text(QAccessible::Name);
}

} // namespace

void TestWindowAccess::f6GoesRoundThePlaces_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("backwards");

    QTest::newRow("F6 from the copy button") << QStringLiteral("do_kontenera") << false;
    QTest::newRow("F6 from the close button") << QStringLiteral("Zamknij_program") << false;
    QTest::newRow("Shift+F6 from the copy button") << QStringLiteral("do_kontenera") << true;
    QTest::newRow("Shift+F6 from the restore button") << QStringLiteral("z_kontenera") << true;
}

// Walks one full round and one step more. The focus must return to the button it left, whichever
// that was, and the panel entered again must be back on its first line.
void TestWindowAccess::f6GoesRoundThePlaces()
{
    QFETCH(QString, start);
    QFETCH(bool, backwards);
    auto window = openWindow();
    // Results in the lower panel, so that both panels have lines to read.
    QTest::mouseClick(control<QPushButton>(window.get(), "do_kontenera"), Qt::LeftButton);
    QTRY_VERIFY(!window->passRunning());
    QTRY_COMPARE(panelLineCount(window.get(), "Memo2"), 2);
    auto *button = control<QPushButton>(window.get(), qPrintable(start));
    button->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(button->hasFocus());
    const Qt::KeyboardModifiers shift = backwards ? Qt::ShiftModifier : Qt::NoModifier;
    const QString first = backwards ? QStringLiteral("Memo2") : QStringLiteral("Memo1");
    const QString second = backwards ? QStringLiteral("Memo1") : QStringLiteral("Memo2");
    // From do_kontenera with F6 the places are Memo1, Memo2, do_kontenera, Memo1. From z_kontenera
    // with Shift+F6 they are Memo2, Memo1, z_kontenera, Memo2. The lines are taken when the table
    // is built, so both panels must be filled by then, as constFirst() needs at least one line.
    const struct {
        QString focus;
        QString line; // what a screen reader then reads
    } round[] = {
        {first, panelLines(window.get(), qPrintable(first)).constFirst()},
        {second, panelLines(window.get(), qPrintable(second)).constFirst()},
        {start, QString()},
        {first, panelLines(window.get(), qPrintable(first)).constFirst()},
    };
    for (const auto &step : round) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, shift);
        auto *focus = window->findChild<QWidget *>(step.focus);
        QTRY_VERIFY2(focus->hasFocus(), qPrintable(step.focus));
        // In a panel, on its first line, focused and read by its text.
        if (!step.line.isEmpty())
            QCOMPARE(lineRead(focus), step.line);
    }

    // Tab keeps its two stops, from a panel as from a button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus == control<QPushButton>(window.get(), "do_kontenera") ||
            focus == control<QPushButton>(window.get(), "Zamknij_program"));
}

void TestWindowAccess::keysMoveLineByLineAndEachIsRead_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("line"); // from 1, after the key, starting on line 5

    QTest::newRow("Down") << int(Qt::Key_Down) << 6;
    QTest::newRow("Up") << int(Qt::Key_Up) << 4;
    QTest::newRow("Home") << int(Qt::Key_Home) << 1;
    QTest::newRow("End") << int(Qt::Key_End) << 100;
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << -1;
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << 1;
}

void TestWindowAccess::keysMoveLineByLineAndEachIsRead()
{
    QFETCH(int, key);
    QFETCH(int, line);
    QByteArray list;
    for (int i = 1; i <= 100; ++i)
        list += "plik-" + QByteArray::number(i) + '\n';
    auto window = openWindow(list);
    auto *panel = panelView(window.get(), "Memo1");
    control<QPushButton>(window.get(), "do_kontenera")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    QTRY_VERIFY(panel->hasFocus());
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(panel, Qt::Key_Down);
    QCOMPARE(panel->currentLine(), 4);
    // A page is the lines that the panel shows whole.
    const int page = panel->viewport()->height() / (panel->lineRect(0).height());
    if (line < 0)
        line = 5 + page;

    QTest::keyClick(panel, Qt::Key(key));
    QCOMPARE(panel->currentLine(), line - 1);
    const QString shown = QStringLiteral("%1 plik-%1").arg(line);
    QCOMPARE(lineRead(panel), shown);
    // Chosen alone, in sight.
    QCOMPARE(panel->selectedText(), shown + u'\n');
    QVERIFY(!panel->lineRect(line - 1).isEmpty());
}

void TestWindowAccess::menuKeyOpensTheMenuAtTheLine_data()
{
    QTest::addColumn<QString>("panel");
    // 0 means no key: that row sends a context menu event of the mouse instead.
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("shift");

    QTest::newRow("Menu in the file panel")
        << QStringLiteral("Memo1") << int(Qt::Key_Menu) << false;
    QTest::newRow("Shift+F10 in the file panel")
        << QStringLiteral("Memo1") << int(Qt::Key_F10) << true;
    QTest::newRow("Menu in the result panel")
        << QStringLiteral("Memo2") << int(Qt::Key_Menu) << false;
    // The mouse's right button, as the platform tells it, opens it where the pointer is.
    QTest::newRow("right button in the file panel") << QStringLiteral("Memo1") << 0 << false;
}

// Opens the panel's menu on its second line by key or by mouse, checks the place and the items,
// then uses the menu to see that it acts on that line and gives the focus back.
void TestWindowAccess::menuKeyOpensTheMenuAtTheLine()
{
    QFETCH(QString, panel);
    QFETCH(int, key);
    QFETCH(bool, shift);
    auto window = openWindow();
    QTest::mouseClick(control<QPushButton>(window.get(), "do_kontenera"), Qt::LeftButton);
    QTRY_VERIFY(!window->passRunning());
    QTRY_COMPARE(panelLineCount(window.get(), "Memo2"), 2);
    auto *view = panelView(window.get(), qPrintable(panel));
    // From the copy button the file panel is one F6 away and the result panel two, so the loop
    // needs at most two presses and stops as soon as the wanted panel has the focus.
    for (int i = 0; i < 2 && !view->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    QTRY_VERIFY(view->hasFocus());
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->currentLine(), 1);
    // Emptied so that the text found at the end must have come from the menu's copy item.
    QApplication::clipboard()->clear();

    const QRect line = view->lineRect(1);
    // Turned into screen coordinates, because that is how the position of a popup is given and
    // compared below.
    QPoint at = view->viewport()->mapToGlobal(line.bottomLeft() + QPoint(3, 0));
    if (key == 0) {
        at = view->viewport()->mapToGlobal(line.center());
        // Carries the same point twice, in viewport and in screen coordinates. sendEvent()
        // delivers it before returning, so an event on the stack is enough.
        QContextMenuEvent click(QContextMenuEvent::Mouse, line.center(), at);
        QApplication::sendEvent(view->viewport(), &click);
    } else {
        QTest::keyClick(view, Qt::Key(key), shift ? Qt::ShiftModifier : Qt::NoModifier);
    }
    QMenu *menu = nullptr;
    // The condition assigns as well as tests: it is tried again until a popup that is a QMenu is
    // open, and menu then points to it. The panel has to open the menu without blocking, or the
    // key or event sent above would not return to this wait.
    QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
    QTRY_VERIFY(menu->isVisible());
    QStringList captions;
    // The & that marks an access key in a caption is taken out, so the comparison does not depend
    // on which letter has it.
    for (const QAction *action : menu->actions())
        captions << action->text().remove(u'&');
    QCOMPARE(captions, (QStringList{QStringLiteral("Kopiuj"), QStringLiteral("Zaznacz wszystko")}));
    // From the keyboard at the current line: just below it, where its text begins.
    QCOMPARE(menu->pos(), at);

    // Its first item copies the line.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // The copy holds the line as shown, number included, with a newline at its end: in the file
    // panel that is "2 b" and a newline.
    QCOMPARE(QApplication::clipboard()->text(),
             panelLines(window.get(), qPrintable(panel)).at(1) + u'\n');
    QTRY_VERIFY(view->hasFocus());
}

// Supplies main() with a QApplication and runs the private slots. The moc file is included below
// because the Q_OBJECT classes are declared in this source and not in a header.
QTEST_MAIN(TestWindowAccess)
#include "tst_windowaccess.moc"
