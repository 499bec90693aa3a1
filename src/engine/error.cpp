#include "engine/error.h"

#include <utility>

namespace veclan {

std::string wordedText(const char *pattern, const std::vector<std::string> &arguments)
{
    std::string out;
    for (const char *p = pattern; *p; ++p) {
        const bool holder = p[0] == '%' && p[1] >= '1' && p[1] <= '9';
        const std::size_t index = holder ? static_cast<std::size_t>(p[1] - '1') : 0;
        if (holder && index < arguments.size()) {
            out += arguments[index];
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

Error::Error(const char *pattern, std::vector<std::string> arguments)
    : std::runtime_error(wordedText(pattern, arguments)), pattern_(pattern), arguments_(std::move(arguments))
{
}

Error Error::fromPattern(const char *pattern, std::vector<std::string> arguments)
{
    return Error(pattern, std::move(arguments));
}

} // namespace veclan
