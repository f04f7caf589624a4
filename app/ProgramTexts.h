#pragma once

#include "transfer/Outcome.h"

#include <QString>

enum class Direction;

// The words of the window that tell what a command did and does, all in one place: the core
// hands out outcomes and paths, never text.

// What a result line says before its path: nothing for a copy, whose line is the path it was
// copied to, and nothing for an entry without a result yet.
QString ResultPrefix(Outcome outcome);

// The heading a pass puts over the result panel.
QString PassHeading(Direction direction);

// The heading a synchronisation leaves once both of its passes have run.
QString SynchronisationHeading();

// Shown at once when the window is closed during a command, which runs to its end first.
QString ClosingText();

// Shown at once when a command is asked to stop, until it has.
QString StoppingText();
