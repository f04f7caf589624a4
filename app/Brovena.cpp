#include "app/Brovena.h"

#include "app/Announcer.h"
#include "app/ButtonRow.h"
#include "app/CommandButton.h"
#include "app/DesignColours.h"
#include "app/DesignFonts.h"
#include "app/ErrorBox.h"
#include "app/FocusPlaces.h"
#include "app/LinePanel.h"
#include "app/MenuPictureSize.h"
#include "app/PanelLayout.h"
#include "app/PassFeed.h"
#include "app/ProgramIcon.h"
#include "app/ProgramTexts.h"
#include "app/WindowPlacement.h"
#include "entries/EntryList.h"
#include "help/HelpCommands.h"
#include "transfer/PassRunner.h"
#include "ui_Brovena.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>

qint32 HexToInt(const QString &text)
{
    // Only ever given "FFFFFF"; anything that is not hexadecimal reads as 0.
    return static_cast<qint32>(text.toUInt(nullptr, 16));
}

TForm1::TForm1(QWidget *parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TForm1>()),
      m_chosenPath(QStringLiteral("Brovena.ini"))
{
    Q_INIT_RESOURCE(Brovena);
    SubstituteDesignFonts();
    ui->setupUi(this);
    ApplyDesignColours(this);
    setWindowIcon(ProgramIcon()); // the design's 32 x 32 picture, drawn in every size
    // Labels size themselves to their captions, whatever font stands in.
    for (QLabel *label : {ui->Label1, ui->Label2, ui->Label3, ui->Label4})
        label->adjustSize();
    // The client area below the menu bar has the designed size, at the designed place.
    resize(DesignClientSize.width(),
           DesignClientSize.height() + ui->MainMenu1->sizeHint().height());
    move(230, 70);
    new WindowPlacement(this);
    new PanelLayout(ui->centralwidget,
                    {{ui->Label1, ui->Label3},
                     {ui->Label2, ui->Label4},
                     {ui->do_kontenera, ui->z_kontenera, ui->synchronizuj, ui->Zamknij_program},
                     ui->Memo1,
                     ui->ProgressBar1,
                     ui->Label4,
                     ui->Memo2});
    setTabOrder(ui->do_kontenera, ui->Zamknij_program);
    // Tab keeps its two stops; the arrow keys reach every command.
    new ButtonRow({ui->do_kontenera, ui->z_kontenera, ui->synchronizuj, ui->Zamknij_program}, this);
    // F6 reaches the panels' lines, which Tab passes by.
    new FocusPlaces(this,
                    {ui->do_kontenera, ui->z_kontenera, ui->synchronizuj, ui->Zamknij_program},
                    {ui->Memo1, ui->Memo2});

    // F10 opens the first menu with its first item ready, as on the common Linux desktops.
    auto *menuKey = new QAction(this);
    menuKey->setShortcut(Qt::Key_F10);
    addAction(menuKey);
    connect(menuKey, &QAction::triggered, this, [this] {
        QMenu *first = ui->Plikkonfiguracyjny1;
        ui->MainMenu1->setActiveAction(first->menuAction());
        if (!first->actions().isEmpty())
            first->setActiveAction(first->actions().constFirst());
    });
    // Escape stops a command; at other times it is left to whatever has the focus.
    m_stopKey = new QAction(this);
    m_stopKey->setShortcut(Qt::Key_Escape);
    m_stopKey->setEnabled(false);
    addAction(m_stopKey);
    connect(m_stopKey, &QAction::triggered, this, &TForm1::stopCommand);
    // The "|" divider is disabled so that the arrow keys pass over it; it keeps the colour
    // of the other menu titles.
    ui->N1->setEnabled(false);
    QPalette menuPalette = ui->MainMenu1->palette();
    for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText})
        menuPalette.setColor(QPalette::Disabled, role, menuPalette.color(QPalette::Active, role));
    ui->MainMenu1->setPalette(menuPalette);
    // The web site's picture is designed at 32 x 32; the style would draw it at 16.
    ShowMenuPicturesAtSize(ui->Pomoc1, 32);

    connect(ui->Zamknij_program, &QPushButton::clicked, this,
            [this] { Zamknij_programClick(ui->Zamknij_program); });
    connect(ui->do_kontenera, &QPushButton::clicked, this,
            [this] { do_konteneraClick(ui->do_kontenera); });
    connect(ui->z_kontenera, &QPushButton::clicked, this,
            [this] { z_konteneraClick(ui->z_kontenera); });
    connect(ui->synchronizuj, &QPushButton::clicked, this,
            [this] { synchronizujClick(ui->synchronizuj); });
    connect(ui->Otwrz1, &QAction::triggered, this, [this] { Otwrz1Click(ui->Otwrz1); });
    connect(ui->Opisplikukonfiguracyjnego1, &QAction::triggered, this,
            [this] { Opisplikukonfiguracyjnego1Click(ui->Opisplikukonfiguracyjnego1); });
    connect(ui->Pelmorastronainternetowa1, &QAction::triggered, this,
            [this] { Pelmorastronainternetowa1Click(ui->Pelmorastronainternetowa1); });
    connect(ui->emaildoautorazewuwagami1, &QAction::triggered, this,
            [this] { emaildoautorazewuwagami1Click(ui->emaildoautorazewuwagami1); });

    m_runner = std::make_unique<PassRunner>();
    m_runner->moveToThread(&m_passThread);
    connect(m_runner.get(), &PassRunner::listLoaded, this, &TForm1::listLoaded);
    connect(m_runner.get(), &PassRunner::loadFailed, this, [this](const QString &message) {
        ShowListErrorBox(this, message, m_loadsAsked.value(0, m_state.ConfigPath));
        if (!m_loadsAsked.isEmpty())
            m_loadsAsked.removeFirst();
    });
    connect(m_runner.get(), &PassRunner::listFailed, this, &TForm1::passFailed);
    connect(m_runner.get(), &PassRunner::passStarted, this, &TForm1::passStarted);
    m_feed = new PassFeed(m_runner.get(), ui->Memo1, ui->Memo2, ui->ProgressBar1, this);
    connect(m_runner.get(), &PassRunner::passEnded, this, &TForm1::passEnded);
    connect(m_runner.get(), &PassRunner::passStopped, this,
            [this](Direction, const PassCounts &counts) { m_summary.passes << counts; });
    connect(m_runner.get(), &PassRunner::commandEnded, this, &TForm1::commandEnded);
    m_passThread.setObjectName(QStringLiteral("pass"));
    m_passThread.start();

    installEventFilter(this);
    ui->Label2->installEventFilter(this);
    m_announcer = new Announcer(ui->centralwidget);
}

TForm1::~TForm1()
{
    // A window that goes in the middle of a pass stops it before its next entry.
    m_runner->stop();
    m_passThread.quit();
    m_passThread.wait();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && event->type() == QEvent::Show && !m_initialised) {
        // Initialise once, when first shown: queued so that the window is up first, and
        // still ahead of any input, which can only arrive once the window is on screen.
        m_initialised = true;
        ui->do_kontenera->setFocus();
        QMetaObject::invokeMethod(
            this, [this] { Inicjalizacja(this); }, Qt::QueuedConnection);
    } else if (watched == ui->Label2 && event->type() == QEvent::MouseButtonRelease) {
        // A click: the left button let go over the label it was pressed on.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton &&
            ui->Label2->rect().contains(mouse->position().toPoint())) {
            Otwrz1Click(ui->Label2);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::setHeading(const QString &text)
{
    ui->Label4->setText(text);
    ui->Label4->adjustSize(); // the heading sizes itself to its caption
}

void TForm1::Inicjalizacja(QObject *)
{
    m_state.WorkDir = QDir::currentPath();
    m_state.ConfigPath = m_state.WorkDir + u'/' + ui->Label2->text();
    ui->Label2->setToolTip(m_state.ConfigPath);
    m_loadsAsked.append(m_state.ConfigPath);
    // Read on the worker, so that a long list or a slow disk never holds the window; after
    // whatever the worker has still to do, so that the results come in order.
    QMetaObject::invokeMethod(
        m_runner.get(),
        [runner = m_runner.get(), list = m_state.ConfigPath] { runner->load(list); },
        Qt::QueuedConnection);
}

void TForm1::listLoaded(const QStringList &entries)
{
    if (!m_loadsAsked.isEmpty())
        m_loadsAsked.removeFirst();
    m_state.EntryList = entries;
    m_state.EntryCount = static_cast<qint32>(m_state.EntryList.size());
    // The position stays where it was, as far as the new range allows.
    const int position = ui->ProgressBar1->value();
    ui->ProgressBar1->setMaximum(m_state.EntryCount);
    ui->ProgressBar1->setValue(qMin(position, m_state.EntryCount));
    ui->Memo1->clear();
    ui->Memo2->clear();
    setHeading(QString());
    m_feed->showText(QString());
    m_state.ListColour = QColor::fromRgb(HexToInt(QStringLiteral("FFFFFF")));
    m_state.FormColour = palette().color(QPalette::Window);
    QPalette formPalette = palette();
    formPalette.setColor(QPalette::Window, m_state.FormColour);
    setPalette(formPalette);
    ui->Memo1->setColour(m_state.ListColour);
    ui->Memo2->setColour(m_state.FormColour);

    // The panel numbers the list it shares with the window: nothing is copied or composed
    // until a line is drawn.
    ui->Memo1->showEntries(m_state.EntryList);
    m_state.LineNo = m_state.EntryCount;
}

void TForm1::passFailed(const QString &message)
{
    // A command reads the list the window holds; no other list can be chosen while it runs.
    QMessageBox *box = ShowListErrorBox(this, message, m_state.ConfigPath);
    if (m_quitRequested) {
        // A close asked for during the command waits for the box: the person learns first
        // that the pass did not run.
        m_quitRequested = false;
        connect(box, &QMessageBox::finished, qApp, &QApplication::quit, Qt::QueuedConnection);
    }
    // The worker's commandEnded follows.
}

void TForm1::Zamknij_programClick(QObject *)
{
    // Qt's quit closes every window first: the pass would go on unseen.
    if (passRunning()) {
        closeHeard();
        return;
    }
    QApplication::quit();
}

void TForm1::endForSignal()
{
    m_ending = true;
    if (!passRunning()) {
        QCoreApplication::exit(0);
        return;
    }
    // Its staged copies go with it; commandEnded then ends the program. Exit, not quit: quit
    // would close the window first, and the window refuses while a pass runs.
    m_runner->stop();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The window stays up, showing the pass, and the program ends with the pass.
    if (passRunning()) {
        closeHeard();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TForm1::closeHeard()
{
    if (m_quitRequested)
        return;
    m_quitRequested = true;
    m_feed->holdText(ClosingText());
    m_announcer->announce(ClosingText());
}

void TForm1::stopCommand()
{
    // Asked once the last pass has ended, the stop changes nothing the command tells.
    if (m_phase == CommandPhase::Idle || m_phase == CommandPhase::Stopping)
        return;
    if (m_phase == CommandPhase::Running)
        m_phase = CommandPhase::Stopping;
    m_runner->stopCommand();
    if (!m_quitRequested)
        m_feed->holdText(StoppingText());
}

void TForm1::setPassCommandsEnabled(bool enabled)
{
    // The focus stays where it is: on a disabled button it would pass to the next control.
    CommandButton::setCommandsRunning({ui->do_kontenera, ui->z_kontenera, ui->synchronizuj},
                                      !enabled);
    ui->Otwrz1->setEnabled(enabled);
}

void TForm1::runCommand(const QList<Direction> &directions)
{
    // A command started from inside a running pass could load a shorter list under it.
    if (passRunning())
        return;
    m_phase = CommandPhase::Running;
    setPassCommandsEnabled(false);
    m_summary = {};
    m_summary.synchronisation = directions.size() > 1;
    m_feed->showText(QString());
    // Before the run is queued: a stop of the command before holds no more.
    m_runner->allowCommands();
    m_stopKey->setEnabled(true);
    QMetaObject::invokeMethod(
        m_runner.get(),
        [runner = m_runner.get(), list = m_state.ConfigPath, workDir = m_state.WorkDir,
         directions] { runner->run(list, workDir, directions); },
        Qt::QueuedConnection);
}

void TForm1::commandEnded()
{
    const bool passesDone = m_phase == CommandPhase::PassesDone;
    if (passesDone && m_summary.synchronisation)
        setHeading(SynchronisationHeading());
    m_summary.stopped = m_phase == CommandPhase::Stopping;
    m_stopKey->setEnabled(false);
    // The counts as the worker handed them out; none when the list could not be read.
    const bool told = !m_summary.passes.isEmpty() || m_summary.stopped;
    m_feed->showText(told ? m_summary.shown() : QString());
    setPassCommandsEnabled(true);
    m_phase = CommandPhase::Idle;
    m_state.LineNo = m_feed->lastShown();
    // A stopped run ends without passEnded.
    if (m_ending) {
        QCoreApplication::exit(0);
        return;
    }
    if (m_quitRequested)
        QApplication::quit();
    // A screen reader hears the command end, with the focus left where it is; told after the
    // commands are available again, the heading and the counts are the last it hears.
    // Stopped before a pass began, the heading is an earlier command's.
    if (passesDone || m_summary.stopped)
        m_announcer->announce(
            m_summary.spoken(m_summary.passes.isEmpty() ? QString() : ui->Label4->text()));
}

void TForm1::passStarted(Direction direction, qint32 entryCount)
{
    m_state.EntryCount = entryCount;
    m_state.LineNo = 0;
    ui->Memo1->clear();
    ui->Memo2->clear();
    setHeading(PassHeading(direction));
    ui->Memo1->setColour(m_state.ListColour);
    ui->Memo2->setColour(m_state.ListColour);
    m_state.LineNo = 0;
}

void TForm1::passEnded(Direction direction, const PassCounts &counts)
{
    m_summary.passes << counts;
    m_state.LineNo = m_feed->lastShown();
    QApplication::beep();
    emit passBeeped();
    if (!m_summary.synchronisation || direction == Direction::FromContainer)
        m_phase = CommandPhase::PassesDone;
}

void TForm1::do_konteneraClick(QObject *)
{
    runCommand({Direction::ToContainer});
}

void TForm1::z_konteneraClick(QObject *)
{
    runCommand({Direction::FromContainer});
}

void TForm1::synchronizujClick(QObject *)
{
    runCommand({Direction::ToContainer, Direction::FromContainer});
}

void TForm1::Otwrz1Click(QObject *Sender)
{
    // The label stays clickable while a pass runs; choosing a list then would pull the
    // working folder from under the pass.
    if (passRunning())
        return;
    // Made for this showing only: a file dialog watches its folder for as long as it lives,
    // and that folder is the container that passes write to. Qt's own dialog on every
    // desktop: it behaves the same everywhere, and a typed name that does not exist is
    // accepted as it stands.
    auto Otworz = std::make_unique<QFileDialog>(this);
    Otworz->setObjectName(QStringLiteral("Otworz"));
    Otworz->setOption(QFileDialog::DontUseNativeDialog);
    Otworz->setAcceptMode(QFileDialog::AcceptOpen);
    Otworz->setFileMode(QFileDialog::AnyFile);
    Otworz->setDefaultSuffix(QString());
    Otworz->setWindowModality(Qt::WindowModal);
    Otworz->setDirectory(QDir::currentPath());
    Otworz->setNameFilters({QStringLiteral("Pliki konfiguracyjne (*.ini)")});
    // selectFile() would move the dialog to the file's folder and show the bare name; the
    // field is to show the whole last chosen path while the dialog opens in the current
    // directory.
    if (auto *field = Otworz->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        field->setText(m_chosenPath);
    else
        Otworz->selectFile(m_chosenPath);

    while (Otworz->exec() == QDialog::Accepted && !Otworz->selectedFiles().isEmpty()) {
        const QString chosen = Otworz->selectedFiles().constFirst();
        const QFileInfo file(chosen);
        // Qt's dialog leaves the current directory alone, so the program moves it. A typed
        // name in a folder that is missing or cannot be entered could never become the
        // working folder: the dialog comes back, showing that name, for another choice.
        if (!QDir::setCurrent(file.absolutePath()))
            continue;
        m_chosenPath = chosen;
        m_state.ConfigPath = chosen;
        ui->Label2->setToolTip(chosen);
        ui->Label2->setText(file.fileName());
        ui->Label2->adjustSize();
        m_state.WorkDir = QDir::currentPath();
        break;
    }
    Otworz.reset();
    Inicjalizacja(Sender);
}

void TForm1::Opisplikukonfiguracyjnego1Click(QObject *)
{
    OpenDescriptionDocument();
}

void TForm1::Pelmorastronainternetowa1Click(QObject *)
{
    OpenWebSite();
}

void TForm1::emaildoautorazewuwagami1Click(QObject *)
{
    OpenAuthorMail();
}
