#pragma once

#include "transfer/Outcome.h"

#include <QMetaType>
#include <QString>

// An entry of a pass as the worker hands it out: its number in the list, counted from 1, what
// the pass did with it, and the path its line names: the list line as shown while its work has
// only begun (Pending), then the to-path of a copy and the from-path of any other outcome. A
// path that is the list line is the list's own text, shared, not a copy. Whoever shows it makes
// the words.
struct PassEntry {
    qint32 number = 0;
    Outcome outcome = Outcome::Pending;
    QString path;
};

Q_DECLARE_METATYPE(PassEntry)
