#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// One look at a path, taken once and shared by everything that would otherwise look again:
// the rules of a pass and the copy of the file. It keeps the whole stats, which the copy hands
// on to the system; what is kept of a file to compare with a later look is its FileLook.
struct PathLook {
    QByteArray bytes;    // the path, encoded
    bool exists = false; // lstat found something
    int error = 0;       // why it did not
    struct stat st = {}; // its lstat
    // The file the path leads to, links followed, as stat sees it; null when it leads to none.
    const struct stat *followed() const { return m_leads ? &m_followed : nullptr; }

    friend PathLook LookAt(const QString &path);

private:
    bool m_leads = false;
    struct stat m_followed = {};
};

// Looks at the path: its lstat, and, for a link, the stat of what it leads to.
PathLook LookAt(const QString &path);
