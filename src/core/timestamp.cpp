#include "core/timestamp.h"

#include <vector>

namespace veclan {

namespace {

// A QLocale format string cut into the pieces that matter here: fields (runs of one pattern
// letter, or the AM/PM pair), single unquoted literal characters, and quoted literals kept
// verbatim with their quotes.
struct Piece {
    enum Kind { Field, Plain, Quoted } kind;
    QString text;
};

bool isPatternLetter(QChar c)
{
    return QStringView(u"hHmsztaA").contains(c);
}

std::vector<Piece> tokenize(const QString &format)
{
    std::vector<Piece> pieces;
    qsizetype i = 0;
    const qsizetype n = format.size();
    while (i < n) {
        const QChar c = format[i];
        if (c == u'\'') {
            qsizetype end = i + 1;
            while (end < n) {
                if (format[end] == u'\'') {
                    if (end + 1 < n && format[end + 1] == u'\'') {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            const qsizetype stop = qMin(end + 1, n);
            pieces.push_back({Piece::Quoted, format.mid(i, stop - i)});
            i = stop;
        } else if ((c == u'a' || c == u'A') && i + 1 < n
                   && (format[i + 1] == u'p' || format[i + 1] == u'P')) {
            pieces.push_back({Piece::Field, format.mid(i, 2)});
            i += 2;
        } else if (isPatternLetter(c)) {
            qsizetype end = i + 1;
            while (end < n && format[end] == c)
                ++end;
            pieces.push_back({Piece::Field, format.mid(i, end - i)});
            i = end;
        } else {
            pieces.push_back({Piece::Plain, QString(c)});
            ++i;
        }
    }
    return pieces;
}

bool isPlainIn(const Piece &p, QStringView set)
{
    return p.kind == Piece::Plain && set.contains(p.text.front());
}

bool hasFieldBefore(const std::vector<Piece> &pieces, std::size_t index)
{
    for (std::size_t i = 0; i < index; ++i)
        if (pieces[i].kind == Piece::Field)
            return true;
    return false;
}

// Drops the field at `index` with the separators that only served it: "ss.zzz" loses ".zzz",
// "AP t" loses " t", "(t)" goes whole, and a zone in front ("t HH:mm:ss") takes its blank along.
void removeField(std::vector<Piece> &pieces, std::size_t index)
{
    const bool fraction = pieces[index].text.front() == u'z';
    const QStringView before = fraction ? QStringView(u" .,") : QStringView(u" ,([");
    const bool leading = !hasFieldBefore(pieces, index);
    const QStringView after = leading ? QStringView(u" ,)]") : QStringView(u")]");

    std::size_t last = index + 1;
    while (last < pieces.size() && isPlainIn(pieces[last], after))
        ++last;
    std::size_t first = index;
    while (first > 0 && isPlainIn(pieces[first - 1], before))
        --first;
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(first),
                 pieces.begin() + static_cast<std::ptrdiff_t>(last));
}

} // namespace

TimeStamp::TimeStamp(const QLocale &locale)
{
    reload(locale);
}

void TimeStamp::reload(const QLocale &locale)
{
    locale_ = locale;
    format_ = timeOnlyFormat(locale.timeFormat(QLocale::LongFormat));
}

QString TimeStamp::text(const QTime &time) const
{
    return locale_.toString(time, format_);
}

QString TimeStamp::timeOnlyFormat(const QString &longFormat)
{
    std::vector<Piece> pieces = tokenize(longFormat);
    for (std::size_t i = 0; i < pieces.size();) {
        const QChar letter = pieces[i].kind == Piece::Field ? pieces[i].text.front() : QChar();
        if (letter == u't' || letter == u'z') {
            removeField(pieces, i);
            i = 0;
            continue;
        }
        ++i;
    }

    bool hours = false, minutes = false, seconds = false;
    QString out;
    for (Piece &p : pieces) {
        if (p.kind == Piece::Field) {
            switch (p.text.front().unicode()) {
            case u'h': case u'H': hours = true; break;
            case u'm': p.text = QStringLiteral("mm"); minutes = true; break;
            case u's': p.text = QStringLiteral("ss"); seconds = true; break;
            // "Ap" is the locale's own designator, as it is spelt; "AP" would upper-case it.
            case u'a': case u'A': p.text = QStringLiteral("Ap"); break;
            default: break;
            }
        }
        out += p.text;
    }
    // A format that names no complete time of day is no use for a log line.
    if (!hours || !minutes || !seconds)
        return QStringLiteral("HH:mm:ss");
    return out;
}

} // namespace veclan
