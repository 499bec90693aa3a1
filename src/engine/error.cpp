/*
 * Builds what() from a pattern and its arguments, then keeps both beside it.
 */
#include "engine/error.h"

#include "engine/placeholders.h"

#include <string_view>
#include <utility>

namespace veclan {

namespace {

std::string worded(const char *pattern, const std::vector<std::string> &arguments)
{
    const std::vector<std::string_view> each(arguments.begin(), arguments.end());
    return arg(pattern, each);
}

} // namespace

// The base is built first, so the message reads the arguments before the move takes them into the
// member.
Error::Error(const char *pattern, std::vector<std::string> arguments)
    : std::runtime_error(worded(pattern, arguments)), pattern_(pattern), arguments_(std::move(arguments))
{
}

Error Error::fromPattern(const char *pattern, std::vector<std::string> arguments)
{
    return Error(pattern, std::move(arguments));
}

} // namespace veclan
