#pragma once

#include <QIcon>

// The program's icon in every size drawn for it (16 to 256 pixels), so that a task bar or
// switcher picks a drawn one instead of scaling a small one up.
QIcon ProgramIcon();
