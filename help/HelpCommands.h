#pragma once

#include <QUrl>

// The help menu's targets, built apart from opening them so that they can be checked.

// "Brovena.txt" in the current directory (the working folder), as a local file URL.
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
