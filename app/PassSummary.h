#pragma once

#include "transfer/ByteProgress.h"
#include "transfer/PassCounts.h"

#include <QList>
#include <QString>

// What a command's end says: the counts of each kind of line, for every pass that ran.
struct CommandSummary {
    QList<PassCounts> passes; // in their order; of a stopped pass, what it handed out
    bool synchronisation = false;
    bool stopped = false;

    // A synchronisation whose backup left a file behind: said before anything else.
    QString warning() const;
    // The counts, after the warning.
    QString counts() const;
    // As the window shows it: the warning, then the counts.
    QString shown() const;
    // As a screen reader hears it (SpokenForm): the warning, the heading, then the counts.
    QString spoken(const QString &heading) const;
};

// A text of the window as a screen reader is given it: the dots and dashes that part its
// pieces on screen become a comma and a semicolon, which a screen reader pauses at instead
// of naming them.
QString SpokenForm(QString text);

// A count as Polish writes it: groups of three digits parted by a no-break space, from five
// digits on ("1008", "18 992").
QString PolishCount(qint64 count);

// The bytes of a pass so far: "1,2 z 5,0 GiB · zostało ok. 9 s".
QString ByteProgressText(const ByteProgress &progress);
