#pragma once

// Installs Qt's own translation (buttons, the file dialog) for the default locale, which is
// the system's unless set otherwise. The program's own texts are never translated. Returns
// whether a translation was found and installed.
bool InstallQtTranslation();
