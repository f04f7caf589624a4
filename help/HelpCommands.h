#pragma once

#include <QUrl>

// The help menu's targets, built apart from opening them so that they can be checked.

// The description of the list as installed with the program, whether it is there or not.
QString InstalledDescriptionPath();
// "Brovena.txt" in the current directory (the working folder), as a local file URL; when the
// working folder has none, the installed one, if that is there.
QUrl DescriptionDocumentUrl();
// The author's web site, a build setting.
QUrl WebSiteUrl();
// A new e-mail to the author, with the subject already filled in.
QUrl AuthorMailUrl();

// Each hands its target to the desktop's default application and ignores the outcome.
// The document is handed over only when it exists, so a missing one shows nothing at all.
void OpenDescriptionDocument();
void OpenWebSite();
void OpenAuthorMail();
