/*
 * Maps outcomes, directions and command states to fixed Polish texts, without keeping any state.
 */
#include "app/ProgramTexts.h"

#include "transfer/Direction.h"

QString ResultPrefix(Outcome outcome)
{
    // There is no default, so that a compiler checking enum switches can point out an outcome
    // added without words.
    switch (outcome) {
    case Outcome::NotCopied:
        return QStringLiteral("Nie skopiowano: ");
    case Outcome::MissingSource:
        return QStringLiteral("Brak pliku źródłowego: ");
    case Outcome::OlderFile:
        return QStringLiteral("Nie skopiowano - plik starszy!: ");
    case Outcome::Copied:
    case Outcome::Pending:
        break;
    }
    // PanelLines takes the empty prefix as its sign to show the path alone.
    return QString();
}

QString PassHeading(Direction direction)
{
    return direction == Direction::ToContainer ? QStringLiteral("Pliki skopiowane do kontenera:")
                                               : QStringLiteral("Pliki odtworzone z kontenera:");
}

QString SynchronisationHeading()
{
    return QStringLiteral("Pliki zsynchronizowane z kontenerem:");
}

QString ClosingText()
{
    return QStringLiteral("Zamykanie po zakończeniu polecenia… Esc zatrzyma je od razu.");
}

QString StoppingText()
{
    return QStringLiteral("Zatrzymywanie…");
}
