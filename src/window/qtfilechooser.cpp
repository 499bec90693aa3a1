#include "window/qtfilechooser.h"

#include <QFileDialog>
#include <QStringList>

namespace veclan {

namespace {

// The ROM filter, first and chosen: described as "All Files (*.rom)", matching *.rom. Qt reads
// the pattern from the parentheses, so the description is the whole filter.
constexpr char kRomFileFilter[] = "All Files (*.rom)";
// After it: the archives the loader takes its image out of, and every file, for an image saved
// under another ending (the loader reads any file).
constexpr char kArchiveFilter[] = "Archives (*.zip *.7z *.tar.gz *.tgz)";
constexpr char kAnyFileFilter[] = "Any file (*)";

} // namespace

std::optional<QString> QtFileChooser::ask(const QString &shownName)
{
    // A fresh dialog each time: start-up stays quick and no file-system model lives between
    // uses. Qt itself remembers the folder last visited.
    QFileDialog dialog(parent_);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QString romFilter = QString::fromLatin1(kRomFileFilter);
    dialog.setNameFilters({romFilter, QString::fromLatin1(kArchiveFilter), QString::fromLatin1(kAnyFileFilter)});
    dialog.selectNameFilter(romFilter);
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
