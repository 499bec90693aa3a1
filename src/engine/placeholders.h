#pragma once

// Texts for people made from patterns: "%1" to "%9" stand for the arguments, in whatever order
// the pattern puts them, so that a translation may order them as its language does rather than
// as the English does. Shared by the errors worded from patterns, the trace's notes and
// veclan-probe's messages.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace veclan {

// The pattern with %1 to %9 replaced by the arguments. A place holder without its argument, and
// a "%" before anything but 1 to 9, stay as they are.
std::string arg(std::string_view pattern, std::span<const std::string_view> args);
inline std::string arg(std::string_view pattern, std::initializer_list<std::string_view> args)
{
    return arg(pattern, std::span(args.begin(), args.size()));
}

} // namespace veclan
