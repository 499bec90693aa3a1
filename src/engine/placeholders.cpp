/*
 * Fills place holders in a single pass over the pattern, so a "%1" inside an argument is copied as
 * it is.
 */
#include "engine/placeholders.h"

namespace veclan {

std::string arg(std::string_view pattern, std::span<const std::string_view> args)
{
    std::string text;
    text.reserve(pattern.size() + 16 * args.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        // For "%2" this is 1; a character below '1' wraps to a huge value.
        const auto number = static_cast<std::size_t>(next - '1');
        if (pattern[i] == '%' && next >= '1' && next <= '9' && number < args.size()) {
            text += args[number];
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

} // namespace veclan
