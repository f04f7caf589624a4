/*
 * Tests that the main window fits a screen smaller than its design. Before creating the
 * application, main describes one offscreen screen to Qt through a file and environment variables,
 * so the window tests meet a known area of 960 x 600. One test gives plain rectangles to
 * FitIntoArea; the other two open a real TForm1, wait until it is exposed and measure its frame
 * and controls.
 */
#include "WindowTestSupport.h"
#include "app/Brovena.h"
#include "app/WindowPlacement.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The screen the window tests run on: 1920 x 1200 at twice the scale, 960 x 600 for the
// window, too low for the window and too narrow for it at its designed place.
constexpr QSize ScreenPixels(1920, 1200);
constexpr int ScaleFactor = 2;

class TestPlacement : public QObject
{
    Q_OBJECT

private slots:
    void fitIntoArea_data();
    void fitIntoArea();
    void windowFitsAScaledScreen();
    void controlsFollowTheShrunkWindow();
};

void TestPlacement::fitIntoArea_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("placed");

    // The right edge is 230 + 764 = 994 and the lower edge 70 + 697 = 767, so an area of 994 x 767
    // just leaves the design untouched.
    const QRect design(230, 70, 764, 697);
    QTest::newRow("large screen") << QRect(0, 0, 1920, 1080) << design;
    QTest::newRow("just large enough") << QRect(0, 0, 994, 767) << design;
    // 994 is past 960, so the left moves to 960 - 764 = 196 and the size stays. A side is cut only
    // when it is longer than the area's, as 697 is to 600 two rows below.
    QTest::newRow("too narrow at the place") << QRect(0, 0, 960, 1200) << QRect(196, 70, 764, 697);
    QTest::newRow("too low") << QRect(0, 0, 1366, 720) << QRect(230, 23, 764, 697);
    QTest::newRow("scaled 1920 x 1200") << QRect(0, 0, 960, 600) << QRect(196, 0, 764, 600);
    QTest::newRow("smaller both ways") << QRect(0, 0, 683, 384) << QRect(0, 0, 683, 384);
    // The area need not start at 0: its lower edge is 40 + 700 = 740, which puts the top at 740 -
    // 697 = 43.
    QTest::newRow("panels at the left and top")
        << QRect(100, 40, 1180, 700) << QRect(230, 43, 764, 697);
    QTest::newRow("panel wider than the place")
        << QRect(300, 100, 1000, 500) << QRect(300, 100, 764, 500);
    QTest::newRow("screen left of the first")
        << QRect(-1000, 0, 1000, 800) << QRect(-764, 70, 764, 697);
    // An empty area leaves the design as it is instead of shrinking it to nothing.
    QTest::newRow("no area known") << QRect() << design;
}

void TestPlacement::fitIntoArea()
{
    QFETCH(QRect, area);
    QFETCH(QRect, placed);
    QCOMPARE(FitIntoArea(QRect(230, 70, 764, 697), area), placed);
}

void TestPlacement::windowFitsAScaledScreen()
{
    WorkingFolder dir;
    // With no such file the window reports an error in a box when it opens.
    writeFile(dir.filePath(QStringLiteral("Brovena.ini")), "a\n");
    TForm1 window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect area = window.screen()->availableGeometry();
    // Shows that the screen description and the scale were taken up, which the checks below rely
    // on.
    QCOMPARE(area.size(), ScreenPixels / ScaleFactor);

    // Moved left just far enough, and only as high as the screen; the width is the design's.
    const QRect frame = window.frameGeometry();
    const QMargins margins(
        window.geometry().left() - frame.left(), window.geometry().top() - frame.top(),
        frame.right() - window.geometry().right(), frame.bottom() - window.geometry().bottom());
    QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                  .arg(frame.x())
                                                  .arg(frame.y())
                                                  .arg(frame.width())
                                                  .arg(frame.height())));
    QCOMPARE(window.width(), 764);
    QCOMPARE(frame.right(), area.right());
    QCOMPARE(frame.top(), area.top());
    QCOMPARE(frame.height(), area.height());
    // The height limit holds for the whole frame, so the window inside it loses the frame's
    // margins.
    QCOMPARE(window.height(), area.height() - margins.top() - margins.bottom());

    // Everything the person needs is on the screen.
    for (const char *name : {"do_kontenera", "Zamknij_program", "Memo2"}) {
        auto *widget = control<QWidget>(&window, name);
        const QRect onScreen(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        QVERIFY2(area.contains(onScreen) || widget->height() == 0, name);
    }
}

void TestPlacement::controlsFollowTheShrunkWindow()
{
    WorkingFolder dir;
    writeFile(dir.filePath(QStringLiteral("Brovena.ini")), "a\n");
    TForm1 window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize client = window.centralWidget()->size();
    QVERIFY(client.height() < 675);

    // The two panels share the height that the rows leave; the rows keep their distances.
    const int panelHeight = (client.height() - 175) / 2;
    // The 175 is what the rows take: 96 above Memo1, 13 below it, 58 from the bar's top to Memo2
    // and 8 at the bottom. A client height of 575 gives each panel 200, the bar's top 309 and
    // Memo2's top 367.
    auto *memo1 = panelView(&window, "Memo1");
    QCOMPARE(memo1->geometry(), QRect(8, 96, 748, panelHeight));
    const int barTop = 96 + panelHeight + 13;
    QCOMPARE(control<QWidget>(&window, "ProgressBar1")->geometry(), QRect(8, barTop, 748, 26));
    QCOMPARE(control<QWidget>(&window, "Label4")->pos(), QPoint(8, barTop + 32));
    // Memo2 takes what is left rather than panelHeight, so it gets the odd pixel lost in the
    // division: at a client height of 576 it is 201 high and Memo1 200.
    QCOMPARE(panelView(&window, "Memo2")->geometry(),
             QRect(8, barTop + 58, client.width() - 16, client.height() - 8 - (barTop + 58)));
    QCOMPARE(control<QPushButton>(&window, "Zamknij_program")->pos(), QPoint(616, 40));

    // Nothing covers anything else.
    const char *const names[] = {"Label1",       "Label2",          "do_kontenera", "z_kontenera",
                                 "synchronizuj", "Zamknij_program", "Label3",       "Memo1",
                                 "ProgressBar1", "Label4",          "Memo2"};
    // Comparing the names skips a control paired with itself and takes each other pair once.
    for (const char *a : names)
        for (const char *b : names)
            if (qstrcmp(a, b) < 0)
                QVERIFY2(!control<QWidget>(&window, a)
                              ->geometry()
                              .intersects(control<QWidget>(&window, b)->geometry()),
                         qPrintable(QStringLiteral("%1, %2").arg(a, b)));
}

int main(int argc, char *argv[])
{
    // One offscreen screen of a chosen size, set up before the application exists.
    QTemporaryDir configDir;
    if (!configDir.isValid())
        qFatal("no temporary folder");
    const QString config = configDir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(config));
    file.write(QStringLiteral(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": %1,)"
                              R"( "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96,)"
                              R"( "dpr": 1}]})")
                   .arg(ScreenPixels.width())
                   .arg(ScreenPixels.height())
                   .toUtf8());
    // Closed before the application starts, so that the buffered text is in the file when the
    // platform plugin reads it.
    file.close();
    // Qt reads both variables while QApplication is being constructed; set later, they would have
    // no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    qputenv("QT_SCALE_FACTOR", QByteArray::number(ScaleFactor));

    QApplication application(argc, argv);
    TestPlacement test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_placement.moc"
