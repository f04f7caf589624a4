#include "transfer/PathLength.h"

#include <QFile>
#include <QStringView>

#include <climits>

bool IsNameTooLong(const QString &path)
{
    QStringView named = path;
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView last = named.mid(slash + 1);
    if (last.contains(u'*') || last.contains(u'?'))
        named = named.first(slash + 1);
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
