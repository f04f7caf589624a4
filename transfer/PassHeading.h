#pragma once

#include "transfer/Direction.h"

#include <QString>

// The heading a pass puts over the result panel.
QString PassHeading(Direction direction);

// The heading a synchronisation leaves once both of its passes have run.
QString SynchronisationHeading();
