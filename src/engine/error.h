#pragma once

// An error that ends the running event handler at the failing step. Whatever the handler did
// before the step stays done; the message (UTF-8) is shown to the operator after the handler
// has returned. Thrown at the failing step, caught only at the edge of each handler.
//
// Most errors are the system's texts, which stand as they are in every language. A refusal in
// the program's own words (one of msg::kArchive…) also keeps the pattern it was worded from and
// what was put into it, so that a front end can tell it in its user's language without reading
// the English back; what() is the English wording all the same, as every line that scripts read
// shows it.

#include <stdexcept>
#include <string>
#include <vector>

namespace veclan {

class Error : public std::runtime_error {
public:
    // A text that stands as it is.
    explicit Error(const std::string &message) : std::runtime_error(message) {}

    // The pattern (UTF-8, with %1, %2, ... in it, a text that lives as long as the program: one
    // of msg::) worded with the arguments in place of its place holders.
    static Error fromPattern(const char *pattern, std::vector<std::string> arguments = {});

    // The pattern the message was worded from, or nullptr for a text that stands as it is.
    const char *pattern() const noexcept { return pattern_; }
    const std::vector<std::string> &arguments() const noexcept { return arguments_; }

private:
    Error(const char *pattern, std::vector<std::string> arguments);

    const char *pattern_ = nullptr;
    std::vector<std::string> arguments_;
};

} // namespace veclan
