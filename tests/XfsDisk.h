#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <sys/mount.h>
#include <unistd.h>

// An XFS disk of its own, whose files may share blocks: an image file mounted through a loop
// device at mountPoint for as long as the object lives. It needs root and xfsprogs;
// skipReason() says why not when it could not be mounted, failed() that not even its image
// could be made.
class XfsDisk
{
public:
    XfsDisk(const QString &image, const QString &mountPoint) : m_mountPoint(mountPoint)
    {
        if (::geteuid() != 0) {
            m_skipReason = QStringLiteral("mounting a file system needs root");
            return;
        }
        QFile file(image);
        if (!QDir().mkpath(mountPoint) || !file.open(QIODevice::WriteOnly) ||
            !file.resize(320 * 1024 * 1024)) {
            m_failed = true;
            return;
        }
        file.close();
        if (QProcess::execute(QStringLiteral("mkfs.xfs"), {"-q", image}) != 0)
            m_skipReason = QStringLiteral("no mkfs.xfs here (xfsprogs)");
        else if (QProcess::execute(QStringLiteral("mount"), {"-o", "loop", image, mountPoint}) != 0)
            m_skipReason = QStringLiteral("cannot mount a loop device here");
        else
            m_mounted = true;
    }
    ~XfsDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    }
    XfsDisk(const XfsDisk &) = delete;
    XfsDisk &operator=(const XfsDisk &) = delete;

    bool failed() const { return m_failed; }
    const QString &skipReason() const { return m_skipReason; }

private:
    QString m_mountPoint;
    QString m_skipReason;
    bool m_failed = false;
    bool m_mounted = false;
};
