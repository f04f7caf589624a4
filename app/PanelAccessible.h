#pragma once

// Makes screen readers meet each LinePanel as a list whose items are its lines: each item
// named by the line as shown, chosen or not, focused when it is the panel's current line.
// Items are made only for the lines asked about, not for all of a million. Installed once,
// before the first panel is asked for its interface.
void InstallPanelAccessible();
