#pragma once

#include "transfer/Direction.h"
#include "transfer/Outcome.h"

#include <QByteArray>
#include <QString>

// An outcome by its name, so that a failing comparison tells which one it met.
inline QString OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::MissingSource:
        return QStringLiteral("MissingSource");
    case Outcome::OlderFile:
        return QStringLiteral("OlderFile");
    case Outcome::Copied:
        return QStringLiteral("Copied");
    case Outcome::NotCopied:
        return QStringLiteral("NotCopied");
    case Outcome::Pending:
        return QStringLiteral("Pending");
    }
    return QStringLiteral("Outcome(%1)").arg(int(outcome));
}

// What QCOMPARE prints for an outcome.
inline char *toString(Outcome outcome)
{
    return qstrdup(OutcomeName(outcome).toUtf8().constData());
}

// A direction by its name, for the records of what a run sent.
inline QString DirectionName(Direction direction)
{
    return direction == Direction::ToContainer ? QStringLiteral("to container")
                                               : QStringLiteral("from container");
}
