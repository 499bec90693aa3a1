#include "window/qtfilechooser.h"

#include <QFileDialog>
#include <QStringList>

namespace veclan {

std::optional<QString> QtFileChooser::ask(const QString &shownName)
{
    // A fresh dialog each time: start-up stays quick and no file-system model lives between
    // uses. Qt itself remembers the folder last visited.
    QFileDialog dialog(parent_);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QString::fromLatin1(kRomFileFilter));
    // Must come before exec(): a dialog already on screen ignores it.
    if (!shownName.isEmpty())
        dialog.selectFile(shownName);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    return files.front();
}

} // namespace veclan
