#include "transfer/PathLength.h"

#include "transfer/PathForm.h"

#include <QFile>
#include <QStringView>

#include <climits>

bool IsNameTooLong(const QString &path)
{
    QStringView named = path;
    if (FormOfPath(path) == PathForm::Pattern)
        named = named.first(path.lastIndexOf(u'/') + 1);
    // Every UTF-16 unit takes at least one byte of the name: a text this long needs no
    // encoding, which could take a while for a line of megabytes.
    if (named.size() >= PATH_MAX)
        return true;
    const QByteArray bytes = QFile::encodeName(named.toString());
    if (bytes.size() >= PATH_MAX)
        return true;
    qsizetype partStart = 0;
    for (qsizetype i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes.at(i) == '/') {
            if (i - partStart > NAME_MAX)
                return true;
            partStart = i + 1;
        }
    }
    return false;
}
