#include "rom/rememberingchooser.h"

namespace veclan {

std::optional<QString> RememberingChooser::choose(std::optional<QString> answer)
{
    if (answer)
        fileName_ = *answer;
    return answer;
}

} // namespace veclan
