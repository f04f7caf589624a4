#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <functional>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// A second local account, made for the test where root may make one (without a home or a
// shell): what it owns is what another user of the machine could have left. skipReason()
// says why there is none.
class OtherUser
{
public:
    explicit OtherUser(const QString &name) : m_name(name)
    {
        if (::geteuid() != 0) {
            m_skipReason = QStringLiteral("making a second user needs root");
            return;
        }
        const QString useradd = QStandardPaths::findExecutable(
            QStringLiteral("useradd"), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
        QString error;
        // Another test may hold /etc/passwd locked at the same moment: tried again a while.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (lookUp())
                return;
            if (useradd.isEmpty()) {
                m_skipReason = QStringLiteral("useradd is not installed");
                return;
            }
            QProcess process;
            process.start(useradd, {"-r", "-M", "-s", "/usr/sbin/nologin", name});
            process.waitForFinished(30000);
            error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
            if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
                continue;
            QThread::msleep(100);
        }
        m_skipReason = QStringLiteral("cannot make the user %1: %2").arg(name, error);
    }

    const QString &skipReason() const { return m_skipReason; }
    const QString &name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

    // Runs what in a process of its own as this user; true when it returned true.
    bool run(const std::function<bool()> &what) const
    {
        const pid_t child = ::fork();
        if (child < 0)
            return false;
        if (child == 0) {
            const bool became = ::setgroups(0, nullptr) == 0 &&
                                ::setresgid(m_gid, m_gid, m_gid) == 0 &&
                                ::setresuid(m_uid, m_uid, m_uid) == 0;
            ::_exit(became && what() ? 0 : 1);
        }
        int status = 0;
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

private:
    bool lookUp()
    {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd *found = nullptr;
        const QByteArray name = m_name.toLocal8Bit();
        if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
            !found)
            return false;
        m_uid = found->pw_uid;
        m_gid = found->pw_gid;
        return true;
    }

    QString m_name;
    QString m_skipReason;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};
