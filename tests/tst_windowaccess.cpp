#include "WindowTestSupport.h"
#include "app/Brovena.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <memory>

// The window from the keyboard and for screen readers: the menu keys, Tab in the panels,
// the controls' spoken names and the list label's tooltip.
class TestWindowAccess : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void f10OpensTheFirstMenu();
    void arrowKeysPassOverTheDivider_data();
    void arrowKeysPassOverTheDivider();
    void tabLeavesAPanel_data();
    void tabLeavesAPanel();
    void accessibleNames_data();
    void accessibleNames();
    void labelShowsTheListPath_data();
    void labelShowsTheListPath();

private:
    std::unique_ptr<TForm1> openWindow();
    QMenu *openFirstMenu(TForm1 *window);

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

std::unique_ptr<TForm1> TestWindowAccess::openWindow()
{
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), "a\nb\n");
    auto window = std::make_unique<TForm1>();
    window->show();
    window->activateWindow();
    auto *memo1 = window->findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));
    (void)QTest::qWaitFor([&] { return memo1->toPlainText() == QStringLiteral("1 a\n2 b\n"); },
                          5000);
    (void)QTest::qWaitForWindowActive(window.get());
    return window;
}

QMenu *TestWindowAccess::openFirstMenu(TForm1 *window)
{
    QTest::keyClick(window, Qt::Key_F10);
    auto *menu = control<QMenu>(window, "Plikkonfiguracyjny1");
    (void)QTest::qWaitFor([&] { return menu->isVisible(); }, 5000);
    return menu;
}

void TestWindowAccess::f10OpensTheFirstMenu()
{
    auto window = openWindow();
    auto *menuBar = control<QMenuBar>(window.get(), "MainMenu1");
    auto *first = control<QMenu>(window.get(), "Plikkonfiguracyjny1");
    QVERIFY(!first->isVisible());

    // From a panel too, not only from the buttons.
    auto *memo1 = control<QPlainTextEdit>(window.get(), "Memo1");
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
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(memo1->toPlainText(), QStringLiteral("1 a\n2 b\n"));
}

void TestWindowAccess::arrowKeysPassOverTheDivider_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("menu");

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
    QVERIFY(!divider->menu());
    QCOMPARE(menuBar->palette().color(QPalette::Disabled, QPalette::ButtonText),
             menuBar->palette().color(QPalette::Active, QPalette::ButtonText));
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

void TestWindowAccess::tabLeavesAPanel()
{
    QFETCH(QString, panel);
    QFETCH(bool, backwards);
    auto window = openWindow();
    auto *memo = window->findChild<QPlainTextEdit *>(panel);
    QVERIFY(memo);
    const QString text = memo->toPlainText();
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    QTRY_VERIFY(memo->hasFocus());

    QTest::keyClick(memo, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
    QTRY_VERIFY(!memo->hasFocus());
    // Focus goes to one of the two buttons in the Tab order, never into the other panel.
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus == control<QPushButton>(window.get(), "do_kontenera") ||
            focus == control<QPushButton>(window.get(), "Zamknij_program"));
    QCOMPARE(memo->toPlainText(), text);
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
    auto *widget = window->findChild<QWidget *>(control);
    QVERIFY(widget);
    QCOMPARE(widget->accessibleName(), name);
    // What a screen reader is told.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

void TestWindowAccess::labelShowsTheListPath_data()
{
    QTest::addColumn<bool>("listThere");
    QTest::newRow("list read") << true;
    // The tooltip says which file was looked for even when it is missing.
    QTest::newRow("list missing") << false;
}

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
    window->Inicjalizacja(window.get());
    QCOMPARE(label2->toolTip(), other.filePath(QStringLiteral("Brovena.ini")));
    if (!listThere) {
        QMessageBox *box = waitForErrorBox();
        QVERIFY(box);
        box->close();
    }
    QCOMPARE(label2->text(), QStringLiteral("Brovena.ini"));
}

QTEST_MAIN(TestWindowAccess)
#include "tst_windowaccess.moc"
