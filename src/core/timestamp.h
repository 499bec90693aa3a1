#pragma once

// The time of day that begins a time-stamped log line: the user's long time format without the
// date, the time zone or fractions of a second, with two-digit minutes and seconds, 12- or
// 24-hour and the AM/PM designator exactly as the locale has them. The format is worked out once
// per locale (at start and when the window hears of a locale change), not on every line.

#include <QLocale>
#include <QString>
#include <QTime>

namespace veclan {

class TimeStamp {
public:
    explicit TimeStamp(const QLocale &locale = QLocale());

    void reload(const QLocale &locale);

    QString text(const QTime &time) const;
    QString now() const { return text(QTime::currentTime()); }

    // The QLocale time format in use, for the tests and for anyone who wonders.
    const QString &format() const { return format_; }

    // A locale's long time format reduced to hours, minutes, seconds and the designator.
    static QString timeOnlyFormat(const QString &longFormat);

private:
    QLocale locale_;
    QString format_;
};

} // namespace veclan
