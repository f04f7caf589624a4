/*
 * Returns fixed Polish headings for the result panel; any direction but ToContainer gets the one
 * for restored files.
 */
#include "transfer/PassHeading.h"

QString PassHeading(Direction direction)
{
    return direction == Direction::ToContainer ? QStringLiteral("Pliki skopiowane do kontenera:")
                                               : QStringLiteral("Pliki odtworzone z kontenera:");
}

QString SynchronisationHeading()
{
    return QStringLiteral("Pliki zsynchronizowane z kontenerem:");
}
