#include "frontend/reasontext.h"

#include "engine/messages.h"
#include "engine/placeholders.h"

#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace veclan {

namespace {

// The archive's refusals as the controller words them, marked for translation here and nowhere
// else, since the controller's texts are plain C++; the only patterns that are translated.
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

QString reasonText(const Reason &reason)
{
    if (reason.pattern.isEmpty())
        return reason.text;
    const QByteArray pattern = reason.pattern.toUtf8();
    const auto marked = std::find_if(kArchiveReasons.begin(), kArchiveReasons.end(),
                                     [&](const char *source) { return pattern == source; });
    // A pattern of the system's own is told as the controller worded it, in every language.
    if (marked == kArchiveReasons.end())
        return reason.text;
    // Put in as the controller puts them into its own wording, each place holder in one pass.
    std::vector<std::string> arguments;
    for (const QString &argument : reason.arguments)
        arguments.push_back(argument.toStdString());
    const std::vector<std::string_view> each(arguments.begin(), arguments.end());
    const QByteArray translated = QCoreApplication::translate("Reasons", *marked).toUtf8();
    return QString::fromStdString(arg(std::string_view(translated.constData(), std::size_t(translated.size())), each));
}

} // namespace veclan
