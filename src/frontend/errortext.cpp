/*
 * Builds the operator's error texts and title by string rules alone, keeping no state.
 */
#include "frontend/errortext.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace veclan {

QString errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString applicationTitle(const QString &programPath)
{
    QString name = QFileInfo(programPath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    // A leading dot counts too: ".veclan" gives an empty title, which the size check below lets
    // through untouched.
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString serverFailureText(int index, const QString &port, const QString &reason)
{
    // Indexes 0 to 2 become Server5 to Server7.
    return QCoreApplication::translate("ErrorText", "Server%1 cannot listen on port %2: %3").arg(index + 5).arg(port).arg(reason);
}

} // namespace veclan
