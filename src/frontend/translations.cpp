#include "frontend/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace veclan {

namespace {

// The translator of the given catalogue in the first of the user's languages that has one, owned
// by the application object, or nothing.
void install(const QLocale &locale, const QString &catalogue, const QString &folder)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(locale, catalogue, QStringLiteral("_"), folder))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace

void speakUsersLanguage()
{
    speakLanguage(QLocale::system());
}

void speakLanguage(const QLocale &locale)
{
    install(locale, QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // Built into the program (translations/), so that the build runs in the user's language as
    // the installed program does.
    install(locale, QStringLiteral("veclan"), QStringLiteral(":/i18n"));
}

} // namespace veclan
