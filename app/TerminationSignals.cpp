/*
 * Brings SIGTERM and SIGHUP into the Qt event loop: the handler only writes the signal's number to
 * a pipe, and a notifier on the other end has readPipe() emit it as received(), where ordinary
 * code may run. The pipe and the previous handlers are process-wide, so one object at a time can
 * own them.
 */
#include "app/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace
{

int pipeEnds[2] = {-1, -1};
struct sigaction previousTerm, previousHangUp;

void onSignal(int signal)
{
    // write() may change errno under the code the signal interrupted.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal to act on.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    // Non-blocking, so that a full pipe cannot hang the handler. On failure no handler is
    // installed, and the null m_notifier tells the destructor so.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm);
    ::sigaction(SIGHUP, &action, &previousHangUp);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGHUP, &previousHangUp, nullptr);
    // The handlers are already restored, so none can write to a closed pipe; the notifier goes
    // before the end it watches.
    m_notifier.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void TerminationSignals::readPipe()
{
    unsigned char numbers[16];
    // A failed read gives -1 and emits nothing; numbers beyond 16 wait for the next activation.
    const ssize_t got = ::read(pipeEnds[0], numbers, sizeof numbers);
    for (ssize_t i = 0; i < got; ++i)
        emit received(numbers[i]);
}
