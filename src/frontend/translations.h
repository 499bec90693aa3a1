#pragma once

// The language the program speaks to its user: English in its source, Russian from its
// translation, picked from the user's locale as Qt programs pick it.

#include <QLocale>
#include <QTranslator>

#include <memory>

namespace veclan {

// The program's own catalogue for the locale's languages, or nothing when none of them has one
// (English, the texts' own).
std::unique_ptr<QTranslator> catalogueFor(const QLocale &locale);

// Installs, on the application object that stands, the translators for the user's language
// (QLocale::system(): LANGUAGE, then LC_ALL, LC_MESSAGES and LANG): Qt's own texts, those of the
// command line's help and errors among them, and the program's own. Nothing for English or the
// C locale. Called once for each application object the program makes.
void speakUsersLanguage();
// The same for the languages of the given locale.
void speakLanguage(const QLocale &locale);

} // namespace veclan
