#pragma once

#include "transfer/FileOperations.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

// A source written to as soon as the copy has opened it, as a log being appended to is:
// Growth more bytes at each reading.
class GrowingSource : public FileOperations
{
public:
    static constexpr int Growth = 1024 * 1024;

    explicit GrowingSource(const QString &path) : m_path(QFile::encodeName(path)) {}

    void sourceOpened(int) const override
    {
        const int fd = ::open(m_path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const QByteArray more(Growth, 'g');
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(fd, more.constData(), more.size());
            ::close(fd);
        }
    }

private:
    const QByteArray m_path;
};
