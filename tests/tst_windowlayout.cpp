#include "WindowTestSupport.h"
#include "app/Brovena.h"
#include "app/PanelLayout.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// The window on a 1366 x 768 screen at the scale the process runs at (QT_SCALE_FACTOR; ctest
// runs it at 1, 1.25, 1.5 and 2), as it opens and resized: every control inside the window,
// none over another, in the design's order from top to bottom.
constexpr QSize ScreenPixels(1366, 768);

class TestWindowLayout : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openedOnTheScreen_data();
    void openedOnTheScreen();
    void resized_data();
    void resized();

private:
    void openWindow();

    std::unique_ptr<WorkingFolder> m_dir;
    std::unique_ptr<TForm1> m_window;
};

namespace
{

double processScale()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok ? scale : 1.0;
}

QRect placeOf(TForm1 *window, const char *name)
{
    return control<QWidget>(window, name)->geometry();
}

// The controls from top to bottom, those side by side in one group.
const QList<QList<const char *>> Rows = {
    {"Label1", "Label2"},
    {"do_kontenera", "z_kontenera", "synchronizuj", "Zamknij_program"},
    {"Label3"},
    {"Memo1"},
    {"ProgressBar1"},
    {"Label4"},
    {"Memo2"},
};

// What must hold at any size the window takes: each control whole inside the client area,
// no two meeting, the rows in the design's order, the buttons in theirs, the fixed captions
// whole and each panel showing some lines.
void expectHoldsTogether(TForm1 *window)
{
    const QRect client = window->centralWidget()->rect();
    QList<const char *> all;
    for (const auto &row : Rows)
        all += row;
    for (const char *name : std::as_const(all)) {
        const QRect place = placeOf(window, name);
        QVERIFY2(!place.isEmpty() && client.contains(place),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 in %6x%7")
                                .arg(QLatin1String(name))
                                .arg(place.x())
                                .arg(place.y())
                                .arg(place.width())
                                .arg(place.height())
                                .arg(client.width())
                                .arg(client.height())));
        for (const char *other : std::as_const(all))
            if (qstrcmp(name, other) < 0)
                QVERIFY2(!place.intersects(placeOf(window, other)),
                         qPrintable(QStringLiteral("%1 and %2").arg(name, other)));
    }
    for (qsizetype i = 1; i < Rows.size(); ++i)
        for (const char *above : Rows.at(i - 1))
            for (const char *below : Rows.at(i))
                QVERIFY2(placeOf(window, above).bottom() < placeOf(window, below).top(),
                         qPrintable(QStringLiteral("%1 above %2").arg(above, below)));
    const QList<const char *> &buttons = Rows.at(1);
    for (qsizetype i = 1; i < buttons.size(); ++i)
        QVERIFY2(placeOf(window, buttons.at(i - 1)).right() < placeOf(window, buttons.at(i)).left(),
                 buttons.at(i));
    for (const char *name : {"Label1", "Label3"}) {
        auto *label = control<QLabel>(window, name);
        QVERIFY2(label->width() >= label->sizeHint().width(), name);
    }
    for (const char *name : {"Memo1", "Memo2"}) {
        LinePanel *panel = panelView(window, name);
        QVERIFY2(panel->viewport()->height() >= 4 * panel->lineRect(0).height(), name);
    }
}

} // namespace

void TestWindowLayout::init()
{
    m_dir = std::make_unique<WorkingFolder>();
    QVERIFY(m_dir->isValid());
}

void TestWindowLayout::cleanup()
{
    m_window.reset();
    m_dir.reset();
}

void TestWindowLayout::openWindow()
{
    // A few lines, and a command run, so that both panels and the heading have text.
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), "a\nb\nc\nd\ne\nf\n");
    m_window = std::make_unique<TForm1>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_COMPARE(panelLineCount(m_window.get(), "Memo1"), 6);
    QTest::mouseClick(control<QPushButton>(m_window.get(), "do_kontenera"), Qt::LeftButton);
    QTRY_COMPARE(panelLineCount(m_window.get(), "Memo2"), 6);
    QTRY_VERIFY(!m_window->passRunning());
    QVERIFY(!control<QLabel>(m_window.get(), "Label4")->text().isEmpty());
}

void TestWindowLayout::openedOnTheScreen_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<QRect>("filePanel");
    QTest::addColumn<QRect>("bar");
    QTest::addColumn<QPoint>("heading");
    QTest::addColumn<QRect>("resultPanel");

    // At 100 % the design, whole. Scaled, the screen is 1093 x 614, 911 x 512 or 683 x 384
    // and the window only as high as that: the two panels share what the rows leave.
    QTest::newRow("100 %") << 1.0 << QRect(8, 96, 748, 250) << QRect(8, 359, 748, 26)
                           << QPoint(8, 391) << QRect(8, 417, 748, 250);
    QTest::newRow("125 %") << 1.25 << QRect(8, 96, 748, 208) << QRect(8, 317, 748, 26)
                           << QPoint(8, 349) << QRect(8, 375, 748, 209);
    QTest::newRow("150 %") << 1.5 << QRect(8, 96, 748, 158) << QRect(8, 267, 748, 26)
                           << QPoint(8, 299) << QRect(8, 325, 748, 159);
    // Narrower than the design too: the panels and the bar as wide as the window leaves, the
    // close button moved left to stay inside.
    QTest::newRow("200 %") << 2.0 << QRect(8, 96, 665, 94) << QRect(8, 203, 665, 26)
                           << QPoint(8, 235) << QRect(8, 261, 665, 95);
}

void TestWindowLayout::openedOnTheScreen()
{
    QFETCH(double, scale);
    QFETCH(QRect, filePanel);
    QFETCH(QRect, bar);
    QFETCH(QPoint, heading);
    QFETCH(QRect, resultPanel);
    if (std::abs(scale - processScale()) > 0.001)
        QSKIP("another scale: run by its own process");
    openWindow();
    TForm1 *window = m_window.get();
    const QRect area = window->screen()->availableGeometry();
    QCOMPARE(area.size(), (QSizeF(ScreenPixels) / scale).toSize());
    QVERIFY(area.contains(window->frameGeometry()));

    expectHoldsTogether(window);
    QCOMPARE(placeOf(window, "Memo1"), filePanel);
    QCOMPARE(placeOf(window, "ProgressBar1"), bar);
    QCOMPARE(placeOf(window, "Label4").topLeft(), heading);
    QCOMPARE(placeOf(window, "Memo2"), resultPanel);
    // The row of buttons as designed, where the window is wide enough for it.
    const int closeLeft = qMin(616, window->centralWidget()->width() - 148);
    QCOMPARE(placeOf(window, "do_kontenera"), QRect(8, 40, 150, 28));
    QCOMPARE(placeOf(window, "synchronizuj"), QRect(320, 40, 150, 28));
    QCOMPARE(placeOf(window, "Zamknij_program"), QRect(closeLeft, 40, 141, 28));
}

void TestWindowLayout::resized_data()
{
    QTest::addColumn<QSize>("size"); // the window's, with its menu bar
    QTest::newRow("1366 x 740") << QSize(1366, 740);
    QTest::newRow("600 x 500") << QSize(600, 500);
    QTest::newRow("1528 x 1370") << QSize(1528, 1370);
    QTest::newRow("620 x 420") << QSize(620, 420);
    QTest::newRow("narrower than the buttons' captions") << QSize(300, 600);
    QTest::newRow("as small as can be") << QSize(1, 1);
}

void TestWindowLayout::resized()
{
    QFETCH(QSize, size);
    openWindow();
    TForm1 *window = m_window.get();
    // A long list name, shown as a choice of list shows it, is cut at the window's edge.
    auto *name = control<QLabel>(window, "Label2");
    name->setText(QStringLiteral("kopia-zapasowa-ustawien-wszystkich-programow-z-calego-roku-2026-"
                                 "na-dysku-zewnetrznym.ini"));
    name->adjustSize();
    window->resize(size);
    // No smaller than the window allows.
    QTRY_COMPARE(window->size(), size.expandedTo(window->minimumSize()));
    QTRY_COMPARE(window->centralWidget()->size(),
                 window->size() - QSize(0, window->menuWidget()->height()));
    expectHoldsTogether(window);

    // And back at the designed size, everything is where the design has it.
    window->resize(DesignClientSize + QSize(0, window->menuWidget()->height()));
    QTRY_COMPARE(window->centralWidget()->size(), DesignClientSize);
    QCOMPARE(placeOf(window, "Memo1"), QRect(8, 96, 748, 250));
    QCOMPARE(placeOf(window, "ProgressBar1"), QRect(8, 359, 748, 26));
    QCOMPARE(placeOf(window, "Label4").topLeft(), QPoint(8, 391));
    QCOMPARE(placeOf(window, "Memo2"), QRect(8, 417, 748, 250));
    QCOMPARE(placeOf(window, "do_kontenera"), QRect(8, 40, 150, 28));
    QCOMPARE(placeOf(window, "z_kontenera"), QRect(164, 40, 150, 28));
    QCOMPARE(placeOf(window, "synchronizuj"), QRect(320, 40, 150, 28));
    QCOMPARE(placeOf(window, "Zamknij_program"), QRect(616, 40, 141, 28));
    expectHoldsTogether(window);
}

int main(int argc, char *argv[])
{
    // One offscreen screen of 1366 x 768 pixels, set up before the application exists; the
    // scale is the process's own.
    QTemporaryDir configDir;
    if (!configDir.isValid())
        qFatal("no temporary folder");
    const QString config = configDir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(config));
    file.write(QStringLiteral(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": %1,)"
                              R"( "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96,)"
                              R"( "dpr": 1}]})")
                   .arg(ScreenPixels.width())
                   .arg(ScreenPixels.height())
                   .toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));

    QApplication application(argc, argv);
    TestWindowLayout test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowlayout.moc"
