#include "frontend/reasontext.h"

#include "engine/messages.h"

#include <QCoreApplication>
#include <QRegularExpression>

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
        QString pattern = QRegularExpression::escape(text);
        pattern.replace(QStringLiteral("%1"), QStringLiteral("(\\d+)"));
        const QRegularExpressionMatch match =
            QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(reason);
        if (!match.hasMatch())
            continue;
        const QString translated = QCoreApplication::translate("Reasons", source);
        return match.lastCapturedIndex() >= 1 ? translated.arg(match.captured(1)) : translated;
    }
    return reason;
}

} // namespace veclan
