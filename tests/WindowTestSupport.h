#pragma once

// Shared by the window tests: a fresh working folder as the current directory, files written
// into it, controls found by their object names, and the error box.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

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
