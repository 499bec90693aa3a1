#pragma once

// The probe's texts for people in the user's language, by GNU gettext of the C library: the
// texts are English in the sources and found in the catalogue veclan-probe.mo of the locale's
// language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG). What scripts read (the trace's lines, all but
// the sentences of its notes; the results of --compare; the exit statuses) is not translated.

#include "engine/placeholders.h"

#include <string>

namespace veclan::probe {

inline constexpr const char *kTextDomain = "veclan-probe";

// The text in the user's language, or the text itself when the catalogue has none.
const char *tr(const char *text);

// Marks a text to translate where it is used rather than where it stands.
constexpr const char *N_(const char *text)
{
    return text;
}

// The pattern with %1 to %9 replaced by the arguments, as the errors and the trace's notes fill
// theirs.
using veclan::arg;

// Picks the language of the messages (and the character set) from the environment, and finds
// the catalogues: in locale/ beside the program when it runs from the build tree, otherwise at
// fromProgram, the installed folder as seen from the program's (../share/locale), so that an
// installed tree may be moved; localeDir, the installed folder, when neither is there.
void setUpLanguage(const char *localeDir, const char *fromProgram);

} // namespace veclan::probe
