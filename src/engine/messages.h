#pragma once

// Every text the controller shows, in one place; the window's own captions, hints and
// instructions are the window's (window/windowtexts.h). UTF-8. Blanks inside the texts are part
// of them ("connected: 5 " ends with one before the peer port).

namespace veclan::msg {

// Status line.
inline constexpr char kFileChosen[] = "Файл выбран";
inline constexpr char kFileTooLarge[] = "Размер файла > 48КБ!";
inline constexpr char kFileNotOpened[] = "Файл НЕ Открыт! - отмена.";
inline constexpr char kFileSent[] = "Файл отправлен.";

// Operator log; each is followed by a number or preceded by a time stamp as noted.
inline constexpr char kStartOk[] = "Server%1 start Ok: ";        // + port
inline constexpr char kStartError[] = "Error start Server%1: ";  // + port
inline constexpr char kStop[] = "Server%1 Stop: ";               // + port
inline constexpr char kConnected[] = "] connected: %1 ";         // "[" time before, peer port after
inline constexpr char kDisconnected[] = "] disconnected: %1";    // "[" time before

// Errors.
inline constexpr char kListIndex[] = "List index out of bounds (%1)";
inline constexpr char kNotInteger[] = "'%1' is not a valid integer value";
inline constexpr char kSocketError[] = "Windows socket error: %1 (%2), on API '%3'";
inline constexpr char kAsyncSocketError[] = "Asynchronous socket error %1";
inline constexpr char kFileNotFound[] = "File not found";
inline constexpr char kInvalidFilename[] = "Invalid filename";
inline constexpr char kTooManyOpenFiles[] = "Too many open files";
inline constexpr char kFileAccessDenied[] = "File access denied";
inline constexpr char kReadBeyondEnd[] = "Read beyond end of file";
inline constexpr char kIoError[] = "I/O error %1";
// An archive that holds no one program image; the library's own text for a damaged one, this
// when it has none.
inline constexpr char kArchiveEmpty[] = "The archive holds no file";
inline constexpr char kArchiveNoRom[] = "The archive holds %1 files and none of them ends in .rom";
inline constexpr char kArchiveManyRoms[] = "The archive holds %1 files ending in .rom, not one";
inline constexpr char kArchiveDamaged[] = "The archive is damaged";
// An archive refused once its search passes a bound, whatever it would have held after it.
inline constexpr char kArchiveTooManyEntries[] = "The archive holds more than %1 entries, more than an archive of a program image needs";
inline constexpr char kArchiveTooLarge[] = "The archive unpacks to more than %1 MB, more than an archive of a program image needs";
inline constexpr char kArchiveDirectoryTooLarge[] = "The archive's directory unpacks to more than %1 MB, more than an archive of a program image needs";
inline constexpr char kArchiveTooLong[] = "Looking through the archive reads more than %1 MB of it, more than an archive of a program image needs";

} // namespace veclan::msg
