#include "frontend/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace veclan {

namespace {

// The translator of the given catalogue in the first of the user's languages that has one, owned
// by the application object, or nothing.
void install(const QString &catalogue, const QString &folder)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale::system(), catalogue, QStringLiteral("_"), folder))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace

void speakUsersLanguage()
{
    install(QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // Built into the program (translations/), so that the build runs in the user's language as
    // the installed program does.
    install(QStringLiteral("veclan"), QStringLiteral(":/i18n"));
}

} // namespace veclan
