#include "app/ProgramIcon.h"

#include <QDir>

QIcon ProgramIcon()
{
    // The renditions are drawn from the scalable icon when the program is built.
    QIcon icon;
    const QDir renditions(QStringLiteral(":/icons"));
    for (const QString &name : renditions.entryList({QStringLiteral("brovena-*.png")}))
        icon.addFile(renditions.filePath(name));
    return icon;
}
