#include "frontend/reasontext.h"

#include "engine/messages.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <string_view>

namespace veclan {

namespace {

// The archive's refusals as the controller words them, marked for translation here, since the
// controller's texts are plain C++.
constexpr std::array kArchiveReasons{
    QT_TRANSLATE_NOOP("Reasons", "The archive holds no file"),
    QT_TRANSLATE_NOOP("Reasons", "The archive holds %1 files and none of them ends in .rom"),
    QT_TRANSLATE_NOOP("Reasons", "The archive holds %1 files ending in .rom, not one"),
    QT_TRANSLATE_NOOP("Reasons", "The archive is damaged"),
    QT_TRANSLATE_NOOP("Reasons", "The archive holds more than %1 entries, more than an archive of a program image needs"),
    QT_TRANSLATE_NOOP("Reasons", "The archive unpacks to more than %1 MB, more than an archive of a program image needs"),
    QT_TRANSLATE_NOOP("Reasons", "The archive's directory unpacks to more than %1 MB, more than an archive of a program image needs"),
    QT_TRANSLATE_NOOP("Reasons", "Looking through the archive reads more than %1 MB of it, more than an archive of a program image needs"),
};
constexpr std::array kControllerTexts{msg::kArchiveEmpty, msg::kArchiveNoRom, msg::kArchiveManyRoms,
                                      msg::kArchiveDamaged, msg::kArchiveTooManyEntries, msg::kArchiveTooLarge,
                                      msg::kArchiveDirectoryTooLarge, msg::kArchiveTooLong};

constexpr bool sameTexts()
{
    for (std::size_t i = 0; i < kArchiveReasons.size(); ++i) {
        if (std::string_view(kArchiveReasons[i]) != std::string_view(kControllerTexts[i]))
            return false;
    }
    return true;
}
static_assert(kArchiveReasons.size() == kControllerTexts.size() && sameTexts(),
              "the archive's refusals marked for translation are not the controller's");

} // namespace

QString reasonText(const QString &reason)
{
    for (const char *source : kArchiveReasons) {
        const QString text = QString::fromUtf8(source);
        const qsizetype at = text.indexOf(QLatin1String("%1"));
        if (at < 0) {
            if (reason == text)
                return QCoreApplication::translate("Reasons", source);
            continue;
        }
        // The bound in place of %1: the text before it and after it, digits between.
        const QStringView before = QStringView(text).first(at);
        const QStringView after = QStringView(text).sliced(at + 2);
        if (reason.size() <= before.size() + after.size() || !reason.startsWith(before) || !reason.endsWith(after))
            continue;
        const QStringView number = QStringView(reason).sliced(before.size(), reason.size() - before.size() - after.size());
        if (std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit(); }))
            return QCoreApplication::translate("Reasons", source).arg(number);
    }
    return reason;
}

} // namespace veclan
