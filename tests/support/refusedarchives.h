#pragma once

// Files that the loader refuses, one for each refusal of an archive that it words itself, and
// one that is no archive at all (libarchive's own text), for the tests of how a refusal is told
// to the user.

#include <QList>
#include <QString>

namespace veclan::test {

enum class Refusal {
    NoFile,              // a .zip without an entry
    NoRom,               // two files, neither of them a .rom
    ManyRoms,            // three .rom files
    Damaged,             // a .7z whose directory lies past its end
    TooManyEntries,      // a .7z that declares 31 million folders
    TooLarge,            // a .zip member of zeros past the unpacked bound
    DirectoryTooLarge,   // a .7z of long names past the bound of its directory
    TooLong,             // a .tar.gz that does not pack, past the bound on bytes read
    NotAnArchive,        // a .zip of plain text
};

// A refusal and the reason the loader gives for it: in English as the controller words it, and
// in Russian as the program's catalogue tells it (the same for a text that is not the program's).
struct RefusalCase {
    const char *name;
    Refusal refusal;
    QString english;
    QString russian;
};

// Every refusal, in the order of Refusal.
QList<RefusalCase> refusalCases();

// Writes the file for the refusal into folder, named after it with its format's ending; its
// path, or an empty string when it could not be written.
QString writeRefused(const QString &folder, Refusal refusal);

} // namespace veclan::test
