#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <memory>

enum class Direction;
class QFileDialog;
class QPlainTextEdit;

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
    bool passRunning() const { return m_passRunning; }

public slots:
    void Inicjalizacja(QObject *Sender);
    void Zamknij_programClick(QObject *Sender);
    void do_konteneraClick(QObject *Sender);
    void z_konteneraClick(QObject *Sender);
    void synchronizujClick(QObject *Sender);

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

private:
    // Replaces the list from the file at ConfigPath; throws LoadError and then changes nothing.
    void loadEntries();
    void appendText(QPlainTextEdit *panel, const QString &text);
    void setPanelColour(QPlainTextEdit *panel, const QColor &colour);
    void setHeading(const QString &text);
    void placeFilePanel();
    // Keeps the window within its screen's available area, moving it first, shrinking it
    // only where it is larger than that area.
    void fitToScreen();

    // One pass over the list; throws LoadError before touching anything when the list
    // cannot be read.
    void runPass(Direction direction);
    // Runs command with the pass commands unavailable, and shows a load error in the error box.
    template <typename Command> void runCommand(Command command);
    void setPassCommandsEnabled(bool enabled);

    std::unique_ptr<Ui::TForm1> ui;
    QFileDialog *Otworz;  // owned by the window
    QString m_chosenPath; // what the dialog's file-name field shows next time
    ProgramState m_state;
    bool m_initialised = false;
    QElapsedTimer m_sinceShown; // for a frame the window manager reports after the show
    bool m_frameFitted = false;
    bool m_passRunning = false;
};
