#pragma once

#include <QProcess>
#include <QString>
#include <QThread>

#include <functional>
#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// A second local user, made for the tests where root is available: another person on the
// machine who can write where everyone may. skipReason() says why not when there is none.
class SecondUser
{
public:
    explicit SecondUser(const QString &name)
    {
        if (::geteuid() != 0) {
            m_skipReason = QStringLiteral("a second user needs root to be made and to act as");
            return;
        }
        // Another test may run useradd at the same moment and hold /etc/passwd's lock.
        for (int attempt = 0; attempt < 20 && !find(name); ++attempt) {
            QProcess add;
            add.start(QStringLiteral("useradd"), {"-r", "-M", "-s", "/usr/sbin/nologin", name});
            add.waitForFinished(30000);
            if (!find(name))
                QThread::msleep(250);
        }
        if (!find(name))
            m_skipReason = QStringLiteral("useradd cannot make the user ") + name;
    }

    const QString &skipReason() const { return m_skipReason; }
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
    bool find(const QString &name)
    {
        const struct passwd *entry = ::getpwnam(name.toLocal8Bit().constData());
        if (!entry)
            return false;
        m_uid = entry->pw_uid;
        m_gid = entry->pw_gid;
        return true;
    }

    QString m_skipReason;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};
