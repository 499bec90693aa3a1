#include "core/reason.h"

#include "engine/error.h"

namespace veclan {

Reason Reason::of(const std::exception &error)
{
    Reason reason(QString::fromUtf8(error.what()));
    const auto *worded = dynamic_cast<const Error *>(&error);
    if (!worded || !worded->pattern())
        return reason;
    reason.pattern = QString::fromUtf8(worded->pattern());
    for (const std::string &argument : worded->arguments())
        reason.arguments << QString::fromStdString(argument);
    return reason;
}

} // namespace veclan
