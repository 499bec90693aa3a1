#pragma once

// Why a handler ended or a load took no image, as the controller hands it to the front ends:
// the text it shows, and for a refusal in the program's own words (an archive's) also the
// pattern the text was worded from and what was put into it, so that a front end that speaks to
// a person tells it in that person's language from the pattern, never from the English text.
// Lines that scripts read show the text, which is the same in every locale.

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <exception>
#include <utility>

namespace veclan {

struct Reason {
    Reason() = default;
    // A text that stands as it is in every language: the system's, or one a front end has
    // already worded for its user. Implicit, since every text shown as an error can be one.
    Reason(QString text) : text(std::move(text)) {}
    Reason(QString text, QString pattern, QStringList arguments)
        : text(std::move(text)), pattern(std::move(pattern)), arguments(std::move(arguments))
    {
    }

    // The reason of an error that ended a handler, with the pattern and arguments of an Error
    // that has them.
    static Reason of(const std::exception &error);

    friend bool operator==(const Reason &, const Reason &) = default;

    QString text;
    QString pattern;         // empty: the text stands as it is
    QStringList arguments;   // for %1, %2, ... of the pattern, in order
};

} // namespace veclan

Q_DECLARE_METATYPE(veclan::Reason)
