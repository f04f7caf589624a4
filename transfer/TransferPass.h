#pragma once

#include "entries/EntryMapping.h"

#include <QString>

class FileCopier;

// Which way a pass copies: listed places into the container, or the container back.
enum class Direction { ToContainer, FromContainer };

// What a pass did with one entry.
enum class Outcome {
    MissingSource, // nothing exists at the from-path
    OlderFile,     // the to-file exists and is newer than the from-file
    Copied,
    NotCopied, // the copy itself failed
};

struct EntryResult {
    Outcome outcome;
    QString text; // the result line, without its number
};

// The heading a pass puts over the result panel.
QString PassHeading(Direction direction);

// The heading a synchronisation leaves once both of its passes have run.
QString SynchronisationHeading();

// Copies one entry in the given direction when the age rule allows it, and tells how it went.
EntryResult TransferEntry(const QString &line, const QString &workDir, Direction direction,
                          FileCopier &copier, const PathStyle &style = PathStyle::Native());
