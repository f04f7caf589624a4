#pragma once

// Shared by the window tests: a fresh working folder as the current directory, files written
// into it, controls found by their object names, the panels' lines, and the error box.

#include "app/LinePanel.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPalette>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <iterator>

// A temporary folder that is the process's current directory for as long as it lives.
class WorkingFolder
{
public:
    WorkingFolder() : m_previous(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    ~WorkingFolder() { QDir::setCurrent(m_previous); }
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Writes bytes to path, making its folders first.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

template <typename T> T *control(QObject *window, const char *name)
{
    T *child = window->findChild<T *>(QString::fromLatin1(name));
    if (!child)
        qFatal("no control %s", name);
    return child;
}

// A panel ("Memo1", "Memo2").
inline LinePanel *panelView(QObject *window, const char *name)
{
    return control<LinePanel>(window, name);
}

// The lines a panel shows, first to last, as the view draws them and a screen reader reads
// them.
inline QStringList linesOf(const LinePanel *panel)
{
    const QAbstractItemModel *model = panel->model();
    QStringList lines;
    for (int row = 0; row < model->rowCount(); ++row)
        lines << model->index(row, 0).data(Qt::DisplayRole).toString();
    return lines;
}

inline QStringList panelLines(QObject *window, const char *name)
{
    return linesOf(panelView(window, name));
}

inline int panelLineCount(QObject *window, const char *name)
{
    return panelView(window, name)->model()->rowCount();
}

// A panel's text: every line, each ending in a line break, as copying them all gives it.
inline QString panelText(QObject *window, const char *name)
{
    QString text;
    for (const QString &line : panelLines(window, name))
        text += line + u'\n';
    return text;
}

// The error box once it is the active modal widget; null when none comes.
inline QMessageBox *waitForErrorBox()
{
    QMessageBox *box = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            return box != nullptr;
        },
        5000);
    return box;
}

// Calls answer with the modal widget of type T once it is the active modal widget, or with
// null when none comes within 5 s. Set up before the command that shows it, whose exec() or
// ending would not return to the test.
template <typename T, typename Answer> void whenModalShows(QObject *context, Answer answer)
{
    auto *poll = new QTimer(context);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, context,
                     [poll, answer, deadline = QDeadlineTimer(5000)]() mutable {
                         auto *modal = qobject_cast<T *>(QApplication::activeModalWidget());
                         if (!modal && !deadline.hasExpired())
                             return;
                         poll->stop();
                         poll->deleteLater();
                         answer(modal);
                     });
    poll->start();
}

// Calls answer with the file dialog once it is the active modal widget, or with null when
// none comes within 5 s.
template <typename Answer> void whenFileDialogShows(QObject *context, Answer answer)
{
    whenModalShows<QFileDialog>(context, answer);
}

// A dark desktop theme's palette, as a platform theme sets it for the application: qt6ct's
// "darker" scheme, its colours in the order of QPalette's roles.
inline QPalette DarkThemePalette()
{
    const char *const active[] = {"#ffffff", "#424245", "#979797",  "#5e5c5b", "#302f2e", "#4a4947",
                                  "#ffffff", "#ffffff", "#ffffff",  "#3d3d3d", "#222020", "#e7e4e0",
                                  "#12608a", "#f9f9f9", "#0986d3",  "#a70b06", "#5c5b5a", "#ffffff",
                                  "#3f3f36", "#ffffff", "#80ffffff"};
    QPalette palette;
    for (int role = 0; role < int(std::size(active)); ++role) {
        if (role == QPalette::NoRole)
            continue;
        const QColor colour = QColor::fromString(QLatin1String(active[role]));
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::ColorRole(role), colour);
    }
    for (const auto role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        palette.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    return palette;
}

// The window tests run once more as under a dark desktop theme, when the environment asks.
inline void UseDarkThemeWhenAsked()
{
    if (qEnvironmentVariableIsSet("BROVENA_TEST_DARK_THEME"))
        QApplication::setPalette(DarkThemePalette());
}
