#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <sys/mount.h>
#include <unistd.h>

// An exFAT disk, as a USB stick would carry it: an image file on a loop device, mounted at
// mountPoint through the FUSE driver, for as long as the object lives. It needs root, FUSE
// and the exFAT tools; skipReason() says why not when it could not be made. options: the
// driver's mount options ("uid=1000,umask=077", as desktops mount sticks).
class ExfatDisk
{
public:
    ExfatDisk(const QString &image, const QString &mountPoint, const QString &options = QString())
        : m_mountPoint(mountPoint)
    {
        if (::geteuid() != 0) {
            m_skipReason = QStringLiteral("an exFAT disk needs root for its loop device and mount");
            return;
        }
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
            m_skipReason = QStringLiteral("no /dev/fuse here");
            return;
        }
        QFile file(image);
        if (!QDir().mkpath(mountPoint) || !file.open(QIODevice::WriteOnly) ||
            !file.resize(16 * 1024 * 1024)) {
            m_skipReason = QStringLiteral("cannot make the disk image");
            return;
        }
        file.close();
        m_skipReason = run(QStringLiteral("mkfs.exfat"), {image});
        if (m_skipReason.isEmpty())
            m_skipReason = run(QStringLiteral("losetup"), {"-f", "--show", image}, &m_loop);
        if (m_skipReason.isEmpty())
            m_skipReason = run(QStringLiteral("mount.exfat-fuse"),
                               options.isEmpty() ? QStringList{m_loop, mountPoint}
                                                 : QStringList{"-o", options, m_loop, mountPoint});
        m_mounted = m_skipReason.isEmpty();
    }
    ~ExfatDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), 0);
        if (!m_loop.isEmpty())
            run(QStringLiteral("losetup"), {"-d", m_loop});
    }
    ExfatDisk(const ExfatDisk &) = delete;
    ExfatDisk &operator=(const ExfatDisk &) = delete;

    const QString &skipReason() const { return m_skipReason; }
    // The loop device that carries the image, as its mount names it.
    const QString &device() const { return m_loop; }

private:
    // Runs a system tool; empty when it succeeded, else what went wrong.
    static QString run(const QString &name, const QStringList &arguments, QString *output = nullptr)
    {
        const QString program =
            QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
        if (program.isEmpty())
            return name + QStringLiteral(" is not installed");
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            return name + QStringLiteral(" failed: ") +
                   QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
        return QString();
    }

    QString m_mountPoint;
    QString m_loop;
    QString m_skipReason;
    bool m_mounted = false;
};
