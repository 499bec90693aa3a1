#include "rom/rememberingchooser.h"

namespace veclan {

std::optional<QString> RememberingChooser::choose()
{
    std::optional<QString> chosen = ask(fileName_);
    if (chosen)
        fileName_ = *chosen;
    return chosen;
}

} // namespace veclan
