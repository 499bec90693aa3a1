#pragma once

// An error that ends the running event handler at the failing step. Whatever the handler did
// before the step stays done; the message (UTF-8) is shown to the operator after the handler
// has returned. Thrown at the failing step, caught only at the edge of each handler.

#include <stdexcept>
#include <string>

namespace veclan {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string &message) : std::runtime_error(message) {}
};

} // namespace veclan
