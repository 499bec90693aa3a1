#pragma once

// The reasons of the program's own for refusing an image (those of an archive), in the user's
// language where they are told to a person. The file errors of the error box, and every reason on
// a line that scripts read ("error: ..."), stay as the controller gives them.

#include <QString>

namespace veclan {

// The reason translated when it is one of the archive's refusals (its number kept), otherwise
// as it is.
QString reasonText(const QString &reason);

} // namespace veclan
