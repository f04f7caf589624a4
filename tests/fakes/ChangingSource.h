#pragma once

#include "TestFiles.h"
#include "transfer/FileOperations.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A source written to once the copy has it open, as a database, a disk image or an editor
// writes it: changes are made on that many readings of it, each with a time of its own, in
// place or, truncating, as a file saved anew.
class ChangingSource : public FileOperations
{
public:
    ChangingSource(const QString &path, int changes, bool truncating)
        : m_path(QFile::encodeName(path)), m_changesLeft(changes), m_truncating(truncating)
    {
    }

    void sourceOpened(int) const override
    {
        int left = m_changesLeft;
        while (left > 0 && !m_changesLeft.compare_exchange_weak(left, left - 1)) {
        }
        if (left <= 0)
            return;
        --left;
        const int fd =
            ::open(m_path.constData(), O_WRONLY | O_CLOEXEC | (m_truncating ? O_TRUNC : 0));
        if (fd < 0)
            return;
        const QMutexLocker lock(&m_mutex);
        m_content = m_truncating ? QByteArray("saved anew ") + QByteArray::number(++m_round)
                                 : randomBytes(2 * 1024 * 1024 + left);
        m_content.resize(m_truncating ? m_content.size() : 2 * 1024 * 1024);
        [[maybe_unused]] const ssize_t written =
            ::pwrite(fd, m_content.constData(), size_t(m_content.size()), 0);
        const timespec times[2] = {sourceAtime, {1400000000 + left, 0}};
        ::futimens(fd, times);
        ::close(fd);
    }

    int changesLeft() const { return m_changesLeft; }
    // What the last change wrote.
    QByteArray content() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_content;
    }

private:
    const QByteArray m_path;
    mutable std::atomic<int> m_changesLeft;
    const bool m_truncating;
    mutable QMutex m_mutex;
    mutable int m_round = 0;
    mutable QByteArray m_content;
};
