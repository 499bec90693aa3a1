#include "frontend/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace veclan {

namespace {

std::unique_ptr<QTranslator> load(const QLocale &locale, const QString &catalogue, const QString &folder)
{
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, catalogue, QStringLiteral("_"), folder))
        return nullptr;
    return translator;
}

// The translator, owned by the application object from now on.
void install(std::unique_ptr<QTranslator> translator)
{
    if (!translator)
        return;
    translator->setParent(QCoreApplication::instance());
    QCoreApplication::installTranslator(translator.release());
}

} // namespace

std::unique_ptr<QTranslator> catalogueFor(const QLocale &locale)
{
    // Built into the program (translations/), so that the build runs in the user's language as
    // the installed program does.
    return load(locale, QStringLiteral("veclan"), QStringLiteral(":/i18n"));
}

void speakUsersLanguage()
{
    speakLanguage(QLocale::system());
}

void speakLanguage(const QLocale &locale)
{
    install(load(locale, QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    install(catalogueFor(locale));
}

} // namespace veclan
