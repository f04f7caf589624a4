/*
 * Spends a second system call only on a link; for anything else that exists, the followed stat is
 * a copy of the first.
 */
#include "transfer/PathLook.h"

#include <QFile>

#include <cerrno>

PathLook LookAt(const QString &path)
{
    PathLook look;
    look.bytes = QFile::encodeName(path);
    look.exists = ::lstat(look.bytes.constData(), &look.st) == 0;
    look.error = look.exists ? 0 : errno;
    if (look.exists && S_ISLNK(look.st.st_mode))
        look.m_leads = ::stat(look.bytes.constData(), &look.m_followed) == 0;
    else if (look.exists) {
        look.m_leads = true;
        look.m_followed = look.st;
    }
    return look;
}
