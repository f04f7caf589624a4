/*
 * Drives TForm1, LinePanel and the error box as a user would, and compares captions, geometry,
 * colours, drawn pixels, panel texts and the clipboard with fixed expectations. A typical test
 * writes a list into the working folder, opens the window, waits for the listing in Memo1, presses
 * a button and reads the results in Memo2. The list is read by a worker away from the window's
 * thread, so the first check on a panel or a count has to wait with a QTRY_ macro. The folder is
 * what test and window share, and it is made anew for each row.
 */
#include "WindowTestSupport.h"
#include "app/Brovena.h"
#include "app/DesignColours.h"
#include "app/ErrorBox.h"
#include "app/LinePanel.h"
#include "app/PanelText.h"
#include "transfer/PassRunner.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <memory>

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void captionAndControls();
    void controlsFollowTheWindowSize();
    void listing_data();
    void listing();
    void panelColours();
    void designColours();
    void windowIconInEverySize();
    void menuPictureAtItsDesignedSize();
    void progressBarFollowsTheCount();
    void lineBreakingCharacters_data();
    void lineBreakingCharacters();
    void longLinesAreCutInThePanels_data();
    void longLinesAreCutInThePanels();
    void resultsAsShown_data();
    void resultsAsShown();
    void keysMoveThroughALongPanel();
    void linesAreChosenAndCopied_data();
    void linesAreChosenAndCopied();
    void listIsReadOffTheWindowThread();
    void missingListAtFirstStart();
    void failedThenGoodInitialisation();
    void listErrorNamesTheList_data();
    void listErrorNamesTheList();
    void errorBoxText_data();
    void errorBoxText();
    void closeCommandEndsTheProgram();

private:
    // Called before openWindow() it decides what the start shows; tests that rewrite the list
    // later call Inicjalizacja() to have it read again.
    void writeList(const QByteArray &bytes);
    std::unique_ptr<TForm1> openWindow();
    // Clicks "Kopiuj do kontenera" and waits for the pass's end.
    void copyAll(TForm1 *window);

    // The tests count on this folder being the current one: lists are written into it, while the
    // window looks for Brovena.ini under QDir::currentPath().
    std::unique_ptr<WorkingFolder> m_dir;
};

void TestWindow::initTestCase()
{
    // Runs once, before any window is made, because the application's palette has to be settled
    // before widgets take theirs from it.
    UseDarkThemeWhenAsked();
}

void TestWindow::init()
{
    m_dir = std::make_unique<WorkingFolder>();
    // When this fails Qt Test skips the test function, so no test runs against whatever folder
    // happened to be current.
    QVERIFY(m_dir->isValid());
}

void TestWindow::cleanup()
{
    // The windows are local to the test functions and already destroyed here, so the folder is not
    // removed from under one.
    m_dir.reset();
}

void TestWindow::writeList(const QByteArray &bytes)
{
    writeFile(m_dir->filePath(QStringLiteral("Brovena.ini")), bytes);
}

std::unique_ptr<TForm1> TestWindow::openWindow()
{
    // Returns as soon as the window is shown, with the listing perhaps not there yet. The caller
    // owns the window and lets it go at the end of its test.
    auto window = std::make_unique<TForm1>();
    window->show();
    return window;
}

void TestWindow::captionAndControls()
{
    writeList("a\n");
    auto window = openWindow();
    QCOMPARE(window->objectName(), QStringLiteral("Form1"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Brovena (program Vantrel) v.5.1"));
    // The design's size belongs to the central widget. The menu bar's height depends on the style,
    // so the size of the whole window is not compared.
    QCOMPARE(window->centralWidget()->size(), QSize(764, 675));
    QCOMPARE(window->palette().color(QPalette::Window), QColor(Qt::yellow));

    const struct {
        const char *name;
        QString caption;
        QRect geometry;
    } buttons[] = {
        {"do_kontenera", QStringLiteral("Kopiuj do kontenera"), {8, 40, 150, 28}},
        {"z_kontenera", QStringLiteral("Odtwórz z kontenera"), {164, 40, 150, 28}},
        {"synchronizuj", QStringLiteral("Synchronizuj"), {320, 40, 150, 28}},
        {"Zamknij_program", QStringLiteral("Zamknij program"), {616, 40, 141, 28}},
    };
    for (const auto &b : buttons) {
        auto *button = control<QPushButton>(window.get(), b.name);
        QCOMPARE(button->text(), b.caption);
        QCOMPARE(button->geometry(), b.geometry);
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    }
    QCOMPARE(
        control<QPushButton>(window.get(), "z_kontenera")->palette().color(QPalette::ButtonText),
        QColor(192, 192, 192));
    QCOMPARE(control<QPushButton>(window.get(), "Zamknij_program")
                 ->palette()
                 .color(QPalette::ButtonText),
             QColor(Qt::red));
    QCOMPARE(control<QLabel>(window.get(), "Label1")->text(),
             QStringLiteral("Plik konfiguracyjny:"));
    QCOMPARE(control<QLabel>(window.get(), "Label2")->text(), QStringLiteral("Brovena.ini"));
    QCOMPARE(control<QLabel>(window.get(), "Label3")->text(),
             QStringLiteral("Pliki do kopiowania wg pliku konfiguracyjnego:"));

    // Tab moves only between the copy button and the close button.
    QTRY_VERIFY(control<QPushButton>(window.get(), "do_kontenera")->hasFocus());
    // Click focus takes a button out of the Tab order while the mouse can still focus it, which
    // leaves two stops in the chain.
    for (const char *name : {"z_kontenera", "synchronizuj"})
        QCOMPARE(control<QPushButton>(window.get(), name)->focusPolicy(), Qt::ClickFocus);
    // The key goes to whichever widget has the focus, so each Tab is sent only after the wait
    // before it has seen the focus arrive.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_VERIFY(control<QPushButton>(window.get(), "Zamknij_program")->hasFocus());
    // The second Tab comes round to the start, which shows that no other control is in the chain.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_VERIFY(control<QPushButton>(window.get(), "do_kontenera")->hasFocus());

    // The menu: captions in order, "|" a plain divider.
    auto *menuBar = control<QMenuBar>(window.get(), "MainMenu1");
    QStringList titles;
    for (QAction *action : menuBar->actions())
        titles << action->text();
    QCOMPARE(titles, (QStringList{QStringLiteral("Plik konfiguracyjny"), QStringLiteral("|"),
                                  QStringLiteral("Pomoc")}));
    QVERIFY(!menuBar->actions().at(1)->menu());
    QCOMPARE(control<QAction>(window.get(), "Otwrz1")->text(), QStringLiteral("Otwórz"));
    QVERIFY(!control<QAction>(window.get(), "Otwrz1")->icon().isNull());
    QCOMPARE(control<QAction>(window.get(), "Opisplikukonfiguracyjnego1")->text(),
             QStringLiteral("Opis pliku konfiguracyjnego"));
    // The object called Pomoc1 is not the bar's entry "Pomoc": its title is another one. Object
    // names and captions do not match here, so go by the object name.
    QCOMPARE(control<QMenu>(window.get(), "Pomoc1")->title(), QStringLiteral("Info o autorze"));
    QCOMPARE(control<QAction>(window.get(), "Pelmorastronainternetowa1")->text(),
             QStringLiteral("Pelmora - strona internetowa"));
    QVERIFY(!control<QAction>(window.get(), "Pelmorastronainternetowa1")->icon().isNull());
    QCOMPARE(control<QAction>(window.get(), "emaildoautorazewuwagami1")->text(),
             QStringLiteral("e-mail do autora (z ew.uwagami) ;-)"));
    QVERIFY(!window->windowIcon().isNull());
}

void TestWindow::controlsFollowTheWindowSize()
{
    writeList("a\n");
    auto window = openWindow();
    auto *memo1 = panelView(window.get(), "Memo1");
    auto *memo2 = panelView(window.get(), "Memo2");
    QCOMPARE(memo1->geometry(), QRect(8, 96, 748, 250));
    QCOMPARE(memo2->geometry(), QRect(8, 417, 748, 250));

    // resize() sets the window with its menu bar, while the design's sizes are for the central
    // widget, so the bar's height is added to reach exactly 1528 x 1350.
    const int menuHeight = window->height() - window->centralWidget()->height();
    window->resize(764 * 2, 675 * 2 + menuHeight);
    QTRY_COMPARE(window->centralWidget()->size(), QSize(764 * 2, 675 * 2));
    // Memo2 takes up the growth: 16 less than the width and 425 less than the height. That gives
    // 748 x 250 at the design's size and 1512 x 925 at the doubled one.
    QCOMPARE(memo2->geometry(), QRect(8, 417, 764 * 2 - 16, 675 * 2 - 425));
    // Memo1 only moves. Half its width is 374, so its left edge goes from 382 - 374 = 8 to 764 -
    // 374 = 390.
    QCOMPARE(memo1->size(), QSize(748, 250));
    // Its centre moves across from 382 to twice that; it stays under its heading, above the
    // bar, which keeps its place as the design has it.
    QCOMPARE(memo1->geometry(), QRect(764 - 374, 96, 748, 250));
    QCOMPARE(control<QProgressBar>(window.get(), "ProgressBar1")->geometry(),
             QRect(8, 359, 748, 26));
    QCOMPARE(control<QLabel>(window.get(), "Label4")->pos(), QPoint(8, 391));
    QCOMPARE(control<QPushButton>(window.get(), "Zamknij_program")->pos(), QPoint(616, 40));
}

void TestWindow::listing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("panel");

    // An empty file still counts as one entry with no text, hence a numbered line with nothing
    // after the number.
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("1 \n");
    // The blank line keeps its number, so the last line is 3 and not 2; the line end that closes
    // the file does not start a fourth entry.
    QTest::newRow("three lines, one blank") << QByteArray("/home/a.txt\r\n\r\n/home/c.txt\r\n")
                                            << QStringLiteral("1 /home/a.txt\n2 \n3 /home/c.txt\n");
    QTest::newRow("container name listed whole") << QByteArray("/home/a.txt\\kopia a.txt\n")
                                                 << QStringLiteral("1 /home/a.txt\\kopia a.txt\n");
}

void TestWindow::listing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, panel);
    writeList(bytes);
    auto window = openWindow();
    // The one wait in this test: the labels and the state below are settled by the time the
    // listing is shown, so they are compared directly.
    QTRY_COMPARE(panelText(window.get(), "Memo1"), panel);
    QCOMPARE(panelText(window.get(), "Memo2"), QString());
    QCOMPARE(control<QLabel>(window.get(), "Label4")->text(), QString());
    QCOMPARE(window->state().WorkDir, QDir::currentPath());
    QCOMPARE(window->state().ConfigPath, QDir::currentPath() + QStringLiteral("/Brovena.ini"));
    QCOMPARE(window->state().EntryCount, window->state().EntryList.size());
    // After a complete listing the line counter has reached the last entry, so all three figures
    // agree: 3 for the row with three lines.
    QCOMPARE(window->state().LineNo, window->state().EntryCount);
}

void TestWindow::panelColours()
{
    writeList("a\n");
    auto window = openWindow();
    QTRY_COMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 a\n"));
    QCOMPARE(window->state().ListColour, QColor(255, 255, 255));
    // Six hex digits with no prefix: 255 * 65536 + 255 * 256 + 255 = 16777215.
    QCOMPARE(HexToInt(QStringLiteral("FFFFFF")), 16777215);
    QCOMPARE(window->state().FormColour, QColor(Qt::yellow));
    // Memo1 takes the list's colour and Memo2 the form's, matching the two state values checked
    // above.
    QCOMPARE(panelView(window.get(), "Memo1")->palette().color(QPalette::Base), QColor(Qt::white));
    QCOMPARE(panelView(window.get(), "Memo2")->palette().color(QPalette::Base), QColor(Qt::yellow));
}

namespace
{

// The colour that covers most of a widget as drawn: its background.
QColor backgroundOf(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    // Counts pixels by their exact colour. Text and edges are spread over many shades while the
    // background is not, so the background comes out on top.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    // Zero is fully transparent black. When no pixel has it, value() answers 0 and the first
    // counted colour takes its place.
    QRgb most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(most))
            most = it.key();
    return QColor(most);
}

// True when some pixel of the widget as drawn is near the colour.
bool drawsColour(QWidget *widget, const QColor &colour)
{
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Each channel may be up to 47 off, which lets antialiased strokes count: (40, 40, 0)
            // passes for black. Yellow and white differ by 255 in blue and cannot be confused.
            if (qAbs(pixel.red() - colour.red()) < 48 &&
                qAbs(pixel.green() - colour.green()) < 48 &&
                qAbs(pixel.blue() - colour.blue()) < 48)
                return true;
        }
    return false;
}

} // namespace

void TestWindow::designColours()
{
    // Whatever the desktop's theme (the suite also runs under a dark one): the design's
    // colours, drawn as designed, while the desktop's own dialogs keep the desktop's.
    writeList("a\n");
    auto window = openWindow();
    QTRY_COMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 a\n"));
    const QColor black(Qt::black), yellow(Qt::yellow), white(Qt::white);
    // Both groups are checked, as the window under test may or may not be the active one.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        for (const char *name : {"Label1", "Label2", "Label3", "Label4"}) {
            const QPalette palette = control<QLabel>(window.get(), name)->palette();
            QCOMPARE(palette.color(group, QPalette::Window), yellow);
            QCOMPARE(palette.color(group, QPalette::WindowText), black);
        }
        const QPalette menu = control<QMenuBar>(window.get(), "MainMenu1")->palette();
        QCOMPARE(menu.color(group, QPalette::Window), yellow);
        QCOMPARE(menu.color(group, QPalette::WindowText), black);
        QCOMPARE(menu.color(group, QPalette::ButtonText), black);
        const struct {
            const char *name;
            QColor caption;
        } buttons[] = {{"do_kontenera", black},
                       {"z_kontenera", QColor(192, 192, 192)},
                       {"synchronizuj", QColor(192, 192, 192)},
                       {"Zamknij_program", QColor(Qt::red)}};
        for (const auto &b : buttons) {
            const QPalette palette = control<QPushButton>(window.get(), b.name)->palette();
            QCOMPARE(palette.color(group, QPalette::Button), DesignButtonFace);
            QCOMPARE(palette.color(group, QPalette::ButtonText), b.caption);
            // Unavailable: a lighter face, and a caption fainter than the silver of an idle one.
            QCOMPARE(palette.color(QPalette::Disabled, QPalette::Button), UnavailableFace);
            // Silver, 192 in each channel, has a lightness of 192, so anything above it is fainter
            // on a light face.
            QVERIFY(palette.color(QPalette::Disabled, QPalette::ButtonText).lightness() > 192);
        }
        for (const char *name : {"Memo1", "Memo2"})
            QCOMPARE(panelView(window.get(), name)->palette().color(group, QPalette::Text), black);
    }

    // As drawn: the labels' text is black on yellow (antialiased text between the two has
    // no blue in it; white text would), the buttons' faces are light, and the red caption
    // is there.
    auto *label1 = control<QLabel>(window.get(), "Label1");
    QCOMPARE(backgroundOf(label1), yellow);
    QVERIFY(drawsColour(label1, black));
    QVERIFY(!drawsColour(label1, white));
    QVERIFY(!drawsColour(control<QMenuBar>(window.get(), "MainMenu1"), white));
    // The button's name is the message, so a failure tells which of the four it was.
    for (const char *name : {"do_kontenera", "z_kontenera", "synchronizuj", "Zamknij_program"})
        QVERIFY2(backgroundOf(control<QPushButton>(window.get(), name)).lightness() > 200, name);
    QVERIFY(drawsColour(control<QPushButton>(window.get(), "Zamknij_program"), QColor(Qt::red)));
    QVERIFY(drawsColour(control<QPushButton>(window.get(), "do_kontenera"), black));
    QCOMPARE(backgroundOf(panelView(window.get(), "Memo1")->viewport()), white);
    QVERIFY(drawsColour(panelView(window.get(), "Memo1")->viewport(), black));

    // The file dialog and the error box keep the application's palette.
    const QPalette desktop = QApplication::palette();
    QPalette dialogPalette;
    // Set up before the action is triggered, so the handler is in place when the dialog opens. It
    // keeps a copy of the palette for the comparison after the dialog has closed, and rejects so
    // that no file is chosen.
    whenFileDialogShows(this, [&](QFileDialog *dialog) {
        if (!dialog)
            return;
        dialogPalette = dialog->palette();
        dialog->reject();
    });
    control<QAction>(window.get(), "Otwrz1")->trigger();
    for (const auto role : {QPalette::Window, QPalette::WindowText, QPalette::Button,
                            QPalette::ButtonText, QPalette::Base, QPalette::Text})
        QCOMPARE(dialogPalette.color(role), desktop.color(role));
    // The call has to come back with the box still open, for the next line looks for it on the
    // screen.
    ShowErrorBox(window.get(), QStringLiteral("x"));
    QMessageBox *box = waitForErrorBox();
    QVERIFY(box);
    for (const auto role :
         {QPalette::Window, QPalette::WindowText, QPalette::Button, QPalette::ButtonText})
        QCOMPARE(box->palette().color(role), desktop.color(role));
    box->close();
}

void TestWindow::windowIconInEverySize()
{
    writeList("a\n");
    auto window = openWindow();
    const QIcon icon = window->windowIcon();
    // The exact set: a size added to the icon or dropped from it fails the comparison below.
    const QList<int> sizes{16, 32, 48, 64, 128, 256};
    QList<int> available;
    for (const QSize &size : icon.availableSizes()) {
        QCOMPARE(size.width(), size.height());
        available.append(size.width());
    }
    // availableSizes() promises no order, so the widths are sorted before they are compared with
    // the ascending list.
    std::sort(available.begin(), available.end());
    QCOMPARE(available, sizes);
    for (const int size : sizes) {
        // Each size is its own drawing, handed out as drawn: not a smaller one scaled up.
        const QImage drawn = QImage(QStringLiteral(":/icons/brovena-%1.png").arg(size))
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(drawn.size(), QSize(size, size));
        // A pixel ratio of 1.0 asks for exactly size x size pixels, whatever the screen's scale.
        // Both images are brought to one format, so that only their pixels can make them differ.
        const QImage shown = icon.pixmap(QSize(size, size), 1.0)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(shown, drawn);
        // The container's yellow body, low in the middle of the picture.
        QCOMPARE(drawn.pixelColor(size / 2, size * 27 / 32), QColor(Qt::yellow));
    }
}

namespace
{

// The part of image (whose pixel ratio it carries) where it differs from the colour in the
// middle of its top row, taken column by column from the left up to the first column that is
// all background: the item's picture, before its caption. In the window's units.
QSizeF leftmostShape(const QImage &image)
{
    const QColor background = image.pixelColor(image.width() / 2, 0);
    const auto differs = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        // The three channel differences are summed and must exceed 40, so a faint shade in the
        // menu's background does not count as part of the picture.
        return qAbs(c.red() - background.red()) + qAbs(c.green() - background.green()) +
                   qAbs(c.blue() - background.blue()) >
               40;
    };
    QRect shape;
    for (int x = 0; x < image.width(); ++x) {
        bool any = false;
        for (int y = 0; y < image.height(); ++y) {
            if (differs(x, y)) {
                // Uniting one-pixel rectangles grows the bounding box; the empty QRect at the
                // start adds nothing to the first union.
                shape |= QRect(x, y, 1, 1);
                any = true;
            }
        }
        // Blank columns before the picture are passed over, as shape is still empty; the first
        // blank one after it ends the search. A picture with a blank column inside would be
        // measured only up to there.
        if (!any && !shape.isEmpty())
            break;
    }
    // From pixels to the window's units: 48 pixels at a ratio of 1.5 are 32.
    return QSizeF(shape.size()) / image.devicePixelRatio();
}

} // namespace

// The web site's picture is drawn at its designed 32 x 32, whatever the screen's scale (the
// test runs again with QT_SCALE_FACTOR set).
void TestWindow::menuPictureAtItsDesignedSize()
{
    writeList("a\n");
    auto window = openWindow();
    auto *menu = control<QMenu>(window.get(), "Pomoc1");
    QAction *site = control<QAction>(window.get(), "Pelmorastronainternetowa1");
    // What of the picture is not transparent, drawn pixel for pixel at 32 x 32.
    const QImage picture = site->icon().pixmap(QSize(32, 32), 1.0).toImage();
    QCOMPARE(picture.size(), QSize(32, 32));
    // Transparent margins cannot be seen in the menu, so the picture is measured by the box around
    // its visible pixels and not as 32 x 32.
    QRect opaque;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixelColor(x, y).alpha() > 0)
                opaque |= QRect(x, y, 1, 1);
        }
    }
    // Guards the comparison at the end: against an empty or tiny box its result would say little.
    QVERIFY(opaque.width() > 16 && opaque.height() > 16);

    menu->popup(window->mapToGlobal(QPoint(20, 20)));
    // The item's geometry and drawing are taken only once the menu is on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // A failed check returns from the function at once; the guard closes the popup on that way out
    // too.
    const auto close = qScopeGuard([&] { menu->close(); });
    const QRect item = menu->actionGeometry(site);
    const QImage shown = menu->grab().toImage();
    const qreal ratio = shown.devicePixelRatio();
    QCOMPARE(ratio, window->devicePixelRatio());
    // Inside the item, clear of the menu's frame.
    const QRect inside = item.adjusted(3, 2, -3, -2);
    // actionGeometry() speaks in the window's units and the grabbed image in pixels.
    // toAlignedRect() rounds outwards, so at a ratio of 1.5 a left edge of 3 becomes 4.5 and then
    // 4, and no part of the cell is lost.
    QImage cell = shown.copy(
        QRectF(QPointF(inside.topLeft()) * ratio, QSizeF(inside.size()) * ratio).toAlignedRect());
    cell.setDevicePixelRatio(ratio);
    // The margin allowed below is one pixel at each side, in the window's units: 2 at a ratio of
    // 1, and 1 at a ratio of 2. The extra 0.01 is for rounding in the division.
    const QSizeF drawn = leftmostShape(cell);
    // Scaled pictures blur into at most one more pixel at each side.
    QVERIFY2(qAbs(drawn.width() - opaque.width()) <= 2 / ratio + 0.01 &&
                 qAbs(drawn.height() - opaque.height()) <= 2 / ratio + 0.01,
             qPrintable(QStringLiteral("drawn %1 x %2 at scale %3, designed %4 x %5")
                            .arg(drawn.width())
                            .arg(drawn.height())
                            .arg(ratio)
                            .arg(opaque.width())
                            .arg(opaque.height())));
    // Its item holds it whole.
    QVERIFY(item.height() >= 32);
}

void TestWindow::progressBarFollowsTheCount()
{
    writeList("a\nb\nc\n");
    auto window = openWindow();
    auto *bar = control<QProgressBar>(window.get(), "ProgressBar1");
    QTRY_COMPARE(bar->maximum(), 3);
    QCOMPARE(bar->value(), 0);

    // A value set by hand stands for one left by an earlier pass. Reading the list again moves the
    // maximum from 3 to 5 and leaves the 2 alone.
    bar->setValue(2);
    writeList("a\nb\nc\nd\ne\n");
    window->Inicjalizacja(window.get());
    QTRY_COMPARE(bar->maximum(), 5);
    QCOMPARE(bar->value(), 2);
}

void TestWindow::copyAll(TForm1 *window)
{
    // The spy is made before the click, so a pass that ends quickly cannot beep unheard. The one
    // beep is taken as the end of the pass, and callers read Memo2 straight after it.
    QSignalSpy beeps(window, &TForm1::passBeeped);
    QTest::mouseClick(control<QPushButton>(window, "do_kontenera"), Qt::LeftButton);
    QTRY_COMPARE(beeps.count(), 1);
}

void TestWindow::lineBreakingCharacters_data()
{
    QTest::addColumn<QString>("character");
    // Draws a second line inside its block.
    QTest::newRow("U+2028 line separator") << QStringLiteral("\u2028");
    // Each of these starts a new block; the last two are the document's frame markers.
    QTest::newRow("U+2029 paragraph separator") << QStringLiteral("\u2029");
    QTest::newRow("U+FDD0 frame start") << QStringLiteral("\uFDD0");
    QTest::newRow("U+FDD1 frame end") << QStringLiteral("\uFDD1");
    QTest::newRow("all four in a row") << QStringLiteral("\u2028\u2029\uFDD0\uFDD1");
}

void TestWindow::lineBreakingCharacters()
{
    QFETCH(QString, character);
    // The test needs a source that does not exist: the pass then answers with a line that repeats
    // the entry, and the character is tried in both panels.
    const QString entry = QStringLiteral("/nie-ma/a") + character + QStringLiteral("b.txt");
    writeList(entry.toUtf8() + "\n/nie-ma/c.txt\n");
    auto window = openWindow();
    QTRY_COMPARE(window->state().EntryCount, 2);
    // The entry itself is whole.
    QCOMPARE(window->state().EntryList.at(0), entry);

    // One replacement character for each one replaced: the row with all four in a row shows four
    // of them.
    const QString shown = QStringLiteral("/nie-ma/a") +
                          QString(character.size(), QChar::ReplacementCharacter) +
                          QStringLiteral("b.txt");
    const QStringList listing{QStringLiteral("1 ") + shown, QStringLiteral("2 /nie-ma/c.txt")};
    QTRY_COMPARE(panelLines(window.get(), "Memo1"), listing);

    copyAll(window.get());
    const QStringList results{QStringLiteral("1 Brak pliku źródłowego: ") + shown,
                              QStringLiteral("2 Brak pliku źródłowego: /nie-ma/c.txt")};
    // Memo1 reads the same after the pass, which puts its own lines into Memo2 and leaves the
    // listing as it was.
    QCOMPARE(panelLines(window.get(), "Memo1"), listing);
    QCOMPARE(panelLines(window.get(), "Memo2"), results);
    // Not one of them is left in a line, nor in the panels' text.
    for (const char *panel : {"Memo1", "Memo2"}) {
        for (const QString &block : panelLines(window.get(), panel)) {
            for (const QChar c : {QChar(0x2028), QChar(0x2029), QChar(0xFDD0), QChar(0xFDD1)})
                QVERIFY2(!block.contains(c), panel);
        }
        // Two entries, two line ends: a third would mean that a character had broken a line.
        QCOMPARE(panelText(window.get(), panel).count(u'\n'), 2);
    }
}

void TestWindow::longLinesAreCutInThePanels_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("shown");
    const QString pair = QStringLiteral("\U0001F600");                 // one code point, two units
    const QString start = QStringLiteral("/x/") + QString(4092, u'y'); // 4,095 code points

    // The limit is 4,096 code points: 4,095 from start and one z are shown as they are.
    QTest::newRow("4,096 code points, whole") << start + u'z' << start + u'z';
    // One more than the limit: the first 4,096 stay and the ellipsis is added after them, so the
    // shown text has 4,097.
    QTest::newRow("4,097 code points, cut")
        << start + QStringLiteral("zz") << start + QStringLiteral("z…");
    // Cutting at 4,096 units would split the pair.
    QTest::newRow("a surrogate pair at the cut")
        << start + pair + QStringLiteral("y") << start + pair + QStringLiteral("…");
    // 3 + 4,093 code points make 4,096, though they take 3 + 8,186 = 8,189 units: a count in units
    // would cut this one.
    QTest::newRow("pairs all along, whole") << QStringLiteral("/x/") + pair.repeated(4093)
                                            << QStringLiteral("/x/") + pair.repeated(4093);
    // Far beyond the limit the result has the same form: 3 + 4,093 characters, then the ellipsis.
    QTest::newRow("a megabyte") << QStringLiteral("/x/") + QString(1 << 20, u'y')
                                << QStringLiteral("/x/") + QString(4093, u'y') + u'…';
}

void TestWindow::longLinesAreCutInThePanels()
{
    QFETCH(QString, entry);
    QFETCH(QString, shown);
    writeList(entry.toUtf8() + "\r\n/home/ola/a.txt\r\n");
    auto window = openWindow();
    QTRY_COMPARE(window->state().EntryCount, 2);
    // Only the display is cut; the entry kept in the state has its full length.
    QCOMPARE(window->state().EntryList.at(0), entry);
    QTRY_COMPARE(panelLineCount(window.get(), "Memo1"), 2);
    // The length is compared ahead of the text; the 2 is for the number and the space before the
    // entry.
    QCOMPARE(panelLines(window.get(), "Memo1").at(0).size(), 2 + shown.size());
    QCOMPARE(panelLines(window.get(), "Memo1").at(0), QStringLiteral("1 ") + shown);
    // Drawn within the panel's width, cut there, the long line and the short one alike.
    LinePanel *memo1 = panelView(window.get(), "Memo1");
    for (int row = 0; row < 2; ++row)
        QVERIFY(memo1->lineRect(row).width() <= memo1->viewport()->width());
    // The cut line is shown whole in its tooltip; the short one has none.
    const auto tooltipOf = [memo1](int row) {
        // The event is sent straight to the viewport, with no hovering to wait for. It needs the
        // point both in the viewport's and in the screen's coordinates.
        const QPoint at = memo1->lineRect(row).center();
        QHelpEvent help(QEvent::ToolTip, at, memo1->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(memo1->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QTRY_VERIFY(!QToolTip::isVisible());
    // The short line is asked first, while no tooltip is up. After the long one, a tooltip still
    // on its way out could be taken for the short line's.
    QCOMPARE(tooltipOf(1), QString());
    QCOMPARE(tooltipOf(0), QStringLiteral("1 ") + shown);
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());

    copyAll(window.get());
    const QStringList files = panelLines(window.get(), "Memo1");
    const QStringList results = panelLines(window.get(), "Memo2");
    QCOMPARE(files.at(0), QStringLiteral("1 ") + shown);
    QCOMPARE(files.at(1), QStringLiteral("2 /home/ola/a.txt"));
    // The result holds the whole path, and is cut alike: never longer than the panel's limit.
    const QString result = QStringLiteral("Brak pliku źródłowego: ") + entry;
    QVERIFY(results.at(0).startsWith(QStringLiteral("1 Brak pliku źródłowego: /x/")));
    // toUcs4() counts code points. The words before the path are 23 of them, so even the entry of
    // exactly 4,096 gives 4,119 and its result is cut, though its listing is whole.
    QCOMPARE(results.at(0).endsWith(u'…'), result.toUcs4().size() > 4096);
    // At most the number with its space, the limit of 4,096 and the ellipsis.
    QVERIFY(results.at(0).toUcs4().size() <= 2 + 4096 + 1);
    QCOMPARE(results.at(1), QStringLiteral("2 Brak pliku źródłowego: /home/ola/a.txt"));
}

void TestWindow::resultsAsShown_data()
{
    // The four lists of a row run in parallel and must be equally long: the test takes outcome,
    // path and result i for each line i.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<Outcome>>("outcomes");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("results"); // as the result panel shows them, uncut

    // A copied file has no words before its path; each of the other three outcomes has its own.
    const QString missing = QStringLiteral("Brak pliku źródłowego: ");
    const QString notCopied = QStringLiteral("Nie skopiowano: ");
    const QString older = QStringLiteral("Nie skopiowano - plik starszy!: ");
    // The second line shows the copy's path and not the list line: what the result panel prints
    // comes from the path in the result.
    QTest::newRow("words before the path, a copy's path, the line itself")
        << QStringList{QStringLiteral("/a/x.txt"), QStringLiteral("/a/y.txt\\k.txt"),
                       QStringLiteral("/a/z.txt"), QStringLiteral("/a/w.txt")}
        << QList<Outcome>{Outcome::MissingSource, Outcome::Copied, Outcome::Copied,
                          Outcome::OlderFile}
        << QStringList{QStringLiteral("/a/x.txt"), QStringLiteral("/zapas/k.txt"),
                       QStringLiteral("/a/z.txt"), QStringLiteral("/a/w.txt")}
        << QStringList{missing + QStringLiteral("/a/x.txt"), QStringLiteral("/zapas/k.txt"),
                       QStringLiteral("/a/z.txt"), older + QStringLiteral("/a/w.txt")};
    // With an empty path just the words remain, and their closing space is kept.
    QTest::newRow("an empty line")
        << QStringList{QString(), QString()}
        << QList<Outcome>{Outcome::MissingSource, Outcome::NotCopied}
        << QStringList{QString(), QString()} << QStringList{missing, notCopied};
    // Every outcome, many times over, in one panel.
    QStringList many, manyResults;
    QList<Outcome> manyOutcomes;
    const QList<Outcome> each{Outcome::MissingSource, Outcome::OlderFile, Outcome::Copied,
                              Outcome::NotCopied};
    const QStringList words{missing, older, QString(), notCopied};
    // The outcomes take turns: i = 5 gives 5 % 4 = 1, an older file, together with its words.
    // Neighbouring lines thus differ in kind.
    for (int i = 0; i < 50; ++i) {
        many << QStringLiteral("/b/%1").arg(i);
        manyOutcomes << each.at(i % 4);
        manyResults << words.at(i % 4) + QStringLiteral("/b/%1").arg(i);
    }
    QTest::newRow("fifty results") << many << manyOutcomes << many << manyResults;
    const QString longLine = QStringLiteral("/x/") + QString(5000, u'y');
    QTest::newRow("cut after its beginning")
        << QStringList{longLine} << QList<Outcome>{Outcome::MissingSource} << QStringList{longLine}
        << QStringList{missing + longLine};
    // Longer than the part of a line put together with its beginning, and longer in units
    // than in code points.
    const QString megabyte = QStringLiteral("/x/") + QString(1 << 20, u'y');
    // 5,003 code points in 10,003 units, with no words before them, so the cut falls among the
    // pairs.
    const QString pairs = QStringLiteral("/x/") + QStringLiteral("\U0001F600").repeated(5000);
    QTest::newRow("a megabyte after its beginning")
        << QStringList{megabyte, pairs} << QList<Outcome>{Outcome::MissingSource, Outcome::Copied}
        << QStringList{megabyte, pairs} << QStringList{missing + megabyte, pairs};
}

void TestWindow::resultsAsShown()
{
    QFETCH(QStringList, lines);
    QFETCH(QList<Outcome>, outcomes);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, results);
    // The panels stand alone here, with no window and no pass, so only the way entries become
    // lines is tested.
    LinePanel files, shown;
    QList<PassEntry> started, settled;
    QStringList expectedFiles, expectedResults;
    for (int i = 0; i < lines.size(); ++i) {
        // Numbers count from 1 and indexes from 0. The listing takes the line under Pending, the
        // result panel the path with its settled outcome.
        started.append({i + 1, Outcome::Pending, lines.at(i)});
        settled.append({i + 1, outcomes.at(i), paths.at(i)});
        // The expected lines go through PanelText() themselves, so the test tells whether the
        // panel agrees with it. For results the words and the path are joined first and cut
        // afterwards.
        expectedFiles << QString::number(i + 1) + u' ' + PanelText(lines.at(i));
        expectedResults << QString::number(i + 1) + u' ' + PanelText(results.at(i));
    }
    // In two hand-outs, as a pass makes them.
    const qsizetype half = started.size() / 2;
    // With a single entry half is 0, so the first hand-out is empty and has to be accepted; fifty
    // entries go in as 25 and 25.
    files.appendEntries(started.first(half));
    shown.appendEntries(settled.first(half));
    files.appendEntries(started.sliced(half));
    shown.appendEntries(settled.sliced(half));
    QCOMPARE(linesOf(&files), expectedFiles);
    QCOMPARE(linesOf(&shown), expectedResults);
}

void TestWindow::keysMoveThroughALongPanel()
{
    LinePanel panel;
    // Small enough that 1,000 lines cannot fit, so that moving through them has to scroll.
    panel.resize(300, 120);
    QList<PassEntry> lines;
    for (int i = 0; i < 1000; ++i)
        lines.append({i + 1, Outcome::Pending, QStringLiteral("/a/%1").arg(i + 1)});
    panel.appendEntries(lines);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.setFocus();

    // Where the keyboard goes, the panel follows.
    QTest::keyClick(&panel, Qt::Key_End);
    // Rows count from 0 and the shown numbers from 1: row 999 reads 1000.
    QCOMPARE(panel.currentLine(), 999);
    // lineRect() is empty for a row out of view, which is how these checks tell what the panel
    // shows.
    QVERIFY(!panel.lineRect(999).isEmpty());
    QVERIFY(panel.lineRect(0).isEmpty());
    QCOMPARE(panel.selectedText(), QStringLiteral("1000 /a/1000\n"));
    // Integer division drops a row that is only partly visible. The row measured has to be one in
    // view, as the rectangle of others is empty.
    const int page = panel.viewport()->height() / panel.lineRect(999).height();
    QTest::keyClick(&panel, Qt::Key_PageUp);
    QCOMPARE(panel.currentLine(), 999 - page);
    QVERIFY(!panel.lineRect(999 - page).isEmpty());
    QTest::keyClick(&panel, Qt::Key_Home);
    QCOMPARE(panel.currentLine(), 0);
    QVERIFY(!panel.lineRect(0).isEmpty());
    // From row 0 with Shift held, the choice stretches over all 1,000 rows, each with its line end
    // in the selected text.
    QTest::keyClick(&panel, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(panel.selectedText().count(u'\n'), 1000);
    QTest::keyClick(&panel, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(panel.currentLine(), 998);
    QCOMPARE(panel.selectedText().count(u'\n'), 1000); // moved, nothing chosen anew

    // Lines added later leave the view where it is.
    panel.appendEntries({{1001, Outcome::Pending, QStringLiteral("/a/1001")}});
    QVERIFY(!panel.lineRect(998).isEmpty());
    QCOMPARE(panel.lineCount(), 1001);
}

void TestWindow::linesAreChosenAndCopied_data()
{
    QTest::addColumn<QString>("panel");
    // The steps are a small language: "click", "shift-click" and "ctrl-click" take a row counted
    // from 0, "menu" takes the exact text of an action, and anything else is read as a key
    // sequence. A new kind of step needs a branch in linesAreChosenAndCopied().
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("copied");

    // None of these files is expected to exist, so the pass gives three missing sources and both
    // panels have three known lines.
    const QString files = QStringLiteral("1 /nie-ma/a.txt\n2 /nie-ma/b.txt\n3 /nie-ma/c.txt\n");
    const QString results = QStringLiteral("1 Brak pliku źródłowego: /nie-ma/a.txt\n"
                                           "2 Brak pliku źródłowego: /nie-ma/b.txt\n"
                                           "3 Brak pliku źródłowego: /nie-ma/c.txt\n");
    QTest::newRow("Ctrl+A, Ctrl+C")
        << QStringLiteral("Memo1")
        << QStringList{QStringLiteral("Ctrl+A"), QStringLiteral("Ctrl+C")} << files;
    QTest::newRow("one line clicked")
        << QStringLiteral("Memo1")
        << QStringList{QStringLiteral("click 1"), QStringLiteral("Ctrl+C")}
        << QStringLiteral("2 /nie-ma/b.txt\n");
    // Widening works upwards too: from row 2 to row 0 all three lines are chosen.
    QTest::newRow("Shift+click widens")
        << QStringLiteral("Memo1")
        << QStringList{QStringLiteral("click 2"), QStringLiteral("shift-click 0"),
                       QStringLiteral("Ctrl+C")}
        << files;
    // Chosen in the order 2, 0 but copied from the top down.
    QTest::newRow("Ctrl+click adds, copied in order")
        << QStringLiteral("Memo1")
        << QStringList{QStringLiteral("click 2"), QStringLiteral("ctrl-click 0"),
                       QStringLiteral("Ctrl+C")}
        << QStringLiteral("1 /nie-ma/a.txt\n3 /nie-ma/c.txt\n");
    // sliced() drops the first line with its line end, leaving rows 1 and 2.
    QTest::newRow("Shift+Down from a line")
        << QStringLiteral("Memo2")
        << QStringList{QStringLiteral("click 1"), QStringLiteral("Shift+Down"),
                       QStringLiteral("Ctrl+C")}
        << results.sliced(results.indexOf(u'\n') + 1);
    QTest::newRow("the panel's menu")
        << QStringLiteral("Memo2")
        << QStringList{QStringLiteral("menu Zaznacz &wszystko"), QStringLiteral("menu &Kopiuj")}
        << results;
    // Nothing chosen, nothing copied: the clipboard keeps what it held.
    QTest::newRow("nothing chosen")
        << QStringLiteral("Memo2") << QStringList{QStringLiteral("Ctrl+C")}
        << QStringLiteral("przedtem");
}

void TestWindow::linesAreChosenAndCopied()
{
    QFETCH(QString, panel);
    QFETCH(QStringList, steps);
    QFETCH(QString, copied);
    writeList("/nie-ma/a.txt\n/nie-ma/b.txt\n/nie-ma/c.txt\n");
    auto window = openWindow();
    QTRY_COMPARE(panelLineCount(window.get(), "Memo1"), 3);
    copyAll(window.get());
    QCOMPARE(panelLineCount(window.get(), "Memo2"), 3);
    // Keeps the bytes alive for the constData() pointers used below.
    const QByteArray name = panel.toLatin1();
    LinePanel *view = panelView(window.get(), name.constData());
    const QString before = panelText(window.get(), name.constData());
    // A known text from before, so that a step which copies nothing leaves something to recognise.
    QGuiApplication::clipboard()->setText(QStringLiteral("przedtem"));

    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    for (const QString &step : std::as_const(steps)) {
        // What follows the first space: "menu &Kopiuj" gives "&Kopiuj", "click 2" gives "2", and
        // "Ctrl+C" gives an empty text that is not used.
        const QString argument = step.section(u' ', 1);
        if (step.startsWith(QStringLiteral("menu "))) {
            QAction *chosen = nullptr;
            // The text has to match in full, with its ampersand. The action is triggered directly,
            // so no popup opens.
            for (QAction *action : view->actions())
                if (action->text() == argument)
                    chosen = action;
            QVERIFY2(chosen, qPrintable(step));
            chosen->trigger();
        } else if (step.contains(QStringLiteral("click "))) {
            // The condition above also lets in "shift-click 0" and "ctrl-click 0"; the start of
            // the step then decides the modifier.
            const Qt::KeyboardModifiers modifiers =
                step.startsWith(QStringLiteral("shift"))  ? Qt::ShiftModifier
                : step.startsWith(QStringLiteral("ctrl")) ? Qt::ControlModifier
                                                          : Qt::NoModifier;
            // The row has to be in view, for lineRect() of one that is not gives no point to
            // click.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers,
                              view->lineRect(argument.toInt()).center());
        } else {
            const QKeySequence keys(step);
            QTest::keySequence(view, keys);
        }
    }
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    // Choosing and copying must not alter what the panel holds.
    QCOMPARE(panelText(window.get(), name.constData()), before);
}

void TestWindow::listIsReadOffTheWindowThread()
{
    writeList("a\n");
    auto window = openWindow();
    QTRY_COMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 a\n"));

    // The worker is kept busy; meanwhile the window goes on.
    QSemaphore busy, release;
    // Queued, so this call returns at once and the blocking function runs in the runner's thread;
    // a direct call would hold up the test itself.
    QMetaObject::invokeMethod(
        window->passRunner(),
        [&] {
            // Tells the test that the worker has arrived; the next line then holds it until the
            // test gives release.
            busy.release();
            release.acquire();
        },
        Qt::QueuedConnection);
    // A failed check still lets the worker go, and waits until it has.
    auto letGo = qScopeGuard([&] {
        // The order matters: the blocking call below waits for the worker, which cannot answer
        // before it is released. That wait also keeps the two semaphores alive until the worker's
        // function, which refers to them, has ended.
        release.release();
        QMetaObject::invokeMethod(
            window->passRunner(), [] {}, Qt::BlockingQueuedConnection);
    });
    // From here the worker is surely held, so the new reading can only queue behind it.
    QTRY_COMPARE(busy.available(), 1);
    writeList("b\nc\n");
    window->Inicjalizacja(window.get());
    bool timerRan = false;
    QTimer::singleShot(0, this, [&] { timerRan = true; });
    // Waiting runs the event loop; the timer firing shows that Inicjalizacja() came back and that
    // the window's thread still handles events.
    QTRY_VERIFY(timerRan);
    QCOMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 a\n"));
    QCOMPARE(window->state().EntryCount, 1);

    // Dismissed first, so the guard does not release a second time. The listing awaited next can
    // only come from a worker that has left the function above, which makes the guard's own wait
    // needless.
    letGo.dismiss();
    release.release();
    QTRY_COMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 b\n2 c\n"));
    QCOMPARE(window->state().EntryCount, 2);
}

void TestWindow::missingListAtFirstStart()
{
    // No list is written, so the first reading fails.
    auto window = openWindow();
    QMessageBox *box = waitForErrorBox();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("Brovena"));
    QCOMPARE(box->text(), QStringLiteral("The specified file was not found."));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    // Nothing was touched: the panels still show their design texts, black on white.
    QCOMPARE(panelText(window.get(), "Memo1"), QStringLiteral("Memo1\n"));
    for (const char *name : {"Memo1", "Memo2"}) {
        const QPalette palette = panelView(window.get(), name)->palette();
        QCOMPARE(palette.color(QPalette::Base), QColor(Qt::white));
        QCOMPARE(palette.color(QPalette::Text), QColor(Qt::black));
    }
    QCOMPARE(panelText(window.get(), "Memo2"), QStringLiteral("Memo2\n"));
    // The path is known even though nothing could be read from it.
    QCOMPARE(window->state().ConfigPath, QDir::currentPath() + QStringLiteral("/Brovena.ini"));
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    // Waits until the box is gone, so that it does not outlast the test's window.
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

void TestWindow::failedThenGoodInitialisation()
{
    auto window = openWindow();
    QMessageBox *box = waitForErrorBox();
    QVERIFY(box);
    box->accept();
    QTRY_VERIFY(!QApplication::activeModalWidget());

    writeList("x\ny\n");
    // The same window is used again: a failed start must not keep it from reading a good list
    // later.
    window->Inicjalizacja(window.get());
    QTRY_COMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 x\n2 y\n"));
    QCOMPARE(window->state().EntryCount, 2);
}

void TestWindow::listErrorNamesTheList_data()
{
    // folder puts a directory where the list should be. byCommand lets the start succeed and takes
    // the list away before the button is pressed. With both false there is no list at all.
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("byCommand");
    QTest::addColumn<QString>("message");

    const QString missing = QStringLiteral("The specified file was not found.");
    QTest::newRow("missing at start") << false << false << missing;
    QTest::newRow("a folder at start") << true << false << QStringLiteral("File access denied.");
    QTest::newRow("missing when a command reads it") << false << true << missing;
}

void TestWindow::listErrorNamesTheList()
{
    QFETCH(bool, folder);
    QFETCH(bool, byCommand);
    QFETCH(QString, message);
    const QString list = m_dir->filePath(QStringLiteral("Brovena.ini"));
    if (byCommand)
        writeList("a\n");
    else if (folder)
        QVERIFY(QDir().mkdir(list));
    auto window = openWindow();
    if (byCommand) {
        // The start has to be through with the list before it is removed, or the error would be
        // the start's and not the command's.
        QTRY_COMPARE(panelText(window.get(), "Memo1"), QStringLiteral("1 a\n"));
        QVERIFY(QFile::remove(list));
        QTest::mouseClick(control<QPushButton>(window.get(), "do_kontenera"), Qt::LeftButton);
    }
    QMessageBox *box = waitForErrorBox();
    QVERIFY(box);
    // The error's own words first, as ever; then, in Polish, which file and what to do.
    QCOMPARE(box->windowTitle(), QStringLiteral("Brovena"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QCOMPARE(box->text(), message);
    const QStringList advice = box->informativeText().split(u'\n');
    QCOMPARE(advice.value(0), QStringLiteral("Nie można odczytać pliku konfiguracyjnego:"));
    QCOMPARE(advice.value(1), list);
    QVERIFY2(advice.value(3).contains(QStringLiteral("„Plik konfiguracyjny” → „Otwórz”")) &&
                 advice.value(3).contains(QStringLiteral("utwórz ten plik")),
             qPrintable(box->informativeText()));
    box->accept();
    QTRY_VERIFY(!QApplication::activeModalWidget());
    // A command that fails on its list must leave no pass marked as running.
    QTRY_VERIFY(!window->passRunning());
}

void TestWindow::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The rows fit one rule: a full stop is added when the last character sorts after it. The
    // slash, 0x2F, comes just after 0x2E and gets one; the space that ends the fifth message,
    // 0x20, comes before it and does not.
    QTest::newRow("letter") << "Disk full"
                            << "Disk full.";
    QTest::newRow("digit") << "I/O error 32"
                           << "I/O error 32.";
    QTest::newRow("path ending in a slash") << "Invalid file name - /a/"
                                            << "Invalid file name - /a/.";
    QTest::newRow("full stop already") << "Done."
                                       << "Done.";
    QTest::newRow("hyphen, below the full stop") << "Invalid file name - "
                                                 << "Invalid file name - ";
    // With no last character to look at, nothing is added.
    QTest::newRow("empty") << ""
                           << "";
}

void TestWindow::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message), shown);
}

void TestWindow::closeCommandEndsTheProgram()
{
    writeList("a\n");
    auto window = openWindow();
    // The click is queued now and delivered once exec() runs its loop, as quitting has no effect
    // on a loop that has not begun.
    QTimer::singleShot(0, control<QPushButton>(window.get(), "Zamknij_program"),
                       &QPushButton::click);
    // If the button does not end the loop, this does after five seconds with code 1, so the
    // comparison fails and the suite does not hang.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
}

// Widgets, palettes and pixmaps need a full QApplication, which this main makes before the tests
// run.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
