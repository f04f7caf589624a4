#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// SIGTERM and SIGHUP, which a desktop sends at logout, brought onto the event loop: the
// handler only writes the signal's number into a pipe, and the loop reads it from there.
// One at a time in a process; the previous handlers come back when it goes.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signal);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> m_notifier;
};
