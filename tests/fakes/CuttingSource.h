#pragma once

#include "transfer/FileOperations.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A source saved anew by another program, as an editor saves it, whose cut to nothing is
// still under way when the copy first reads it: the kernel shortens a file at once but frees
// its blocks, and only then sets its times, over a good part of a second for a large one.
class CuttingSource : public FileOperations
{
public:
    explicit CuttingSource(const QString &path, const QByteArray &saved)
        : m_path(QFile::encodeName(path)), m_saved(saved)
    {
    }
    CuttingSource(const CuttingSource &) = delete;
    CuttingSource &operator=(const CuttingSource &) = delete;
    ~CuttingSource() override { saveEnded(); }

    // At the first reading only: the save begins on a thread of its own.
    void sourceOpened(int fd) const override
    {
        const QMutexLocker lock(&m_mutex);
        if (m_saver.joinable())
            return;
        struct stat before;
        if (::fstat(fd, &before) != 0)
            return;
        m_saver = std::thread([this] {
            const int save = ::open(m_path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (save < 0)
                return;
            [[maybe_unused]] const ssize_t written =
                ::write(save, m_saved.constData(), size_t(m_saved.size()));
            ::close(save);
        });
        // Back to the copy once the file is short and its times are still those at open.
        const QDeadlineTimer deadline(2000);
        struct stat now;
        while (::fstat(fd, &now) == 0 && now.st_size != 0 && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        m_cutWatched = now.st_size == 0 && now.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                       now.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
    }

    // Waits for the save to end; true when the copy read the source cut, its times not yet
    // changed.
    bool saveEnded()
    {
        const QMutexLocker lock(&m_mutex);
        if (m_saver.joinable())
            m_saver.join();
        return m_cutWatched;
    }

private:
    const QByteArray m_path;
    const QByteArray m_saved;
    mutable QMutex m_mutex;
    mutable std::thread m_saver;
    mutable bool m_cutWatched = false;
};
