#pragma once

#include <QMetaType>
#include <QtGlobal>

// How far a pass is through the bytes of its sources.
struct ByteProgress {
    qint64 done = 0;
    qint64 total = -1;       // -1 while the sources are still being added up
    qint64 secondsLeft = -1; // -1 until the pace can be judged
};

Q_DECLARE_METATYPE(ByteProgress)
