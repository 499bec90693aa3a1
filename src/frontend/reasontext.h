#pragma once

// The reasons of the program's own for refusing an image (those of an archive), in the user's
// language where they are told to a person: translated from the pattern the controller worded
// them from, with what it put in. The system's texts of the error box, and every reason on a
// line that scripts read ("error: ..."), stay as the controller gives them.

#include "core/reason.h"

#include <QString>

namespace veclan {

// The reason in the user's language when its pattern is one of the archive's refusals, its
// arguments put in; otherwise its text as it is.
QString reasonText(const Reason &reason);

} // namespace veclan
