#pragma once

#include "transfer/FileOperations.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A source saved anew the way a plain editor saves it, while it is copied: cut to nothing
// before the first reading, then written with Content before the second, which, as the
// save's write landing just after it read the empty file, finds nothing more to read.
class SavingAnew : public FileOperations
{
public:
    static inline const QByteArray Content{"nowa tresc\n"};

    explicit SavingAnew(const QString &path) : m_path(QFile::encodeName(path)) {}

    void sourceOpened(int fd) const override
    {
        struct stat read, saved;
        if (::fstat(fd, &read) != 0 || ::stat(m_path.constData(), &saved) != 0 ||
            read.st_ino != saved.st_ino || read.st_dev != saved.st_dev)
            return;
        const int reading = ++m_readings;
        if (reading > 2)
            return;
        const int save =
            ::open(m_path.constData(), O_WRONLY | O_CLOEXEC | (reading == 1 ? O_TRUNC : 0));
        QVERIFY(save >= 0);
        if (reading == 2) {
            QCOMPARE(::write(save, Content.constData(), size_t(Content.size())),
                     ssize_t(Content.size()));
            QCOMPARE(::lseek(fd, 0, SEEK_END), off_t(Content.size()));
        }
        ::close(save);
    }

private:
    const QByteArray m_path;
    mutable std::atomic<int> m_readings = 0;
};
