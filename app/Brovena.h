#pragma once

#include <QColor>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QThread>

#include "app/PassSummary.h"

#include <memory>

enum class Direction;
class Announcer;
class PassFeed;
class PassRunner;
class QAction;

namespace Ui
{
class TForm1;
}

// Everything the program knows lives here, for the life of the process; nothing is saved.
struct ProgramState {
    QString WorkDir;    // working folder: holds the list and is the container
    QString ConfigPath; // full path of the list file
    QStringList EntryList;
    qint32 EntryCount = 0;
    qint32 LineNo = 0;
    QColor ListColour = Qt::white; // white before any initialisation: a pass never paints black
    QColor FormColour;
};

// Converts a hexadecimal text made of 0-9 and A-F to its value.
qint32 HexToInt(const QString &text);

// The one window of the program.
class TForm1 : public QMainWindow
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    const ProgramState &state() const { return m_state; }

    // True while a pass or a synchronisation runs.
    bool passRunning() const { return m_phase != CommandPhase::Idle; }

    // The worker that runs the passes, on a thread of its own.
    PassRunner *passRunner() const { return m_runner.get(); }

public slots:
    void Inicjalizacja(QObject *Sender);
    void Zamknij_programClick(QObject *Sender);
    void do_konteneraClick(QObject *Sender);
    void z_konteneraClick(QObject *Sender);
    void synchronizujClick(QObject *Sender);
    // The session ends (SIGTERM, SIGHUP): the pass stops before its next entry, drops what
    // it has staged, and the program ends without waiting for the rest.
    void endForSignal();

signals:
    // Sounded once at the end of every pass, beside the system's beep.
    void passBeeped();

public slots:
    void Otwrz1Click(QObject *Sender);
    void Opisplikukonfiguracyjnego1Click(QObject *Sender);
    void Pelmorastronainternetowa1Click(QObject *Sender);
    void emaildoautorazewuwagami1Click(QObject *Sender);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Shows the list the worker read at start or after a choice of list.
    void listLoaded(const QStringList &entries);
    void passFailed(const QString &message);
    void setHeading(const QString &text);

    // Starts the passes on the worker, with the pass commands unavailable until they end.
    void runCommand(const QList<Direction> &directions);
    void setPassCommandsEnabled(bool enabled);
    void passStarted(Direction direction, qint32 entryCount);
    void passEnded(Direction direction, const PassCounts &counts);
    // The worker's word that the command is over, sent once a command.
    void commandEnded();
    // Escape: the command under way stops, keeping what it has shown.
    void stopCommand();
    // A close asked for during a command is heard at once; it waits for the command's end.
    void closeHeard();

    std::unique_ptr<Ui::TForm1> ui;
    QString m_chosenPath;     // what the dialog's file-name field shows next time
    QStringList m_loadsAsked; // the lists handed to the worker to show, not yet answered
    ProgramState m_state;
    bool m_initialised = false; // the window has been shown once
    // Where the command stands, from its start until the worker's commandEnded.
    enum class CommandPhase {
        Idle,       // no command runs
        Running,    // its passes run
        Stopping,   // a stop was asked before its last pass ended
        PassesDone, // its last pass has ended; only the worker's word is to come
    };
    CommandPhase m_phase = CommandPhase::Idle;
    // Apart from the phase, since either may come at any phase and both together: what the
    // program does once the command is over.
    bool m_quitRequested = false; // a close that waits for the command's end
    bool m_ending = false;        // a signal asked the program to end
    CommandSummary m_summary;     // of the command under way, or the last one; tells its kind
    QAction *m_stopKey = nullptr;
    QThread m_passThread;
    std::unique_ptr<PassRunner> m_runner;
    Announcer *m_announcer = nullptr;
    PassFeed *m_feed = nullptr;
};
