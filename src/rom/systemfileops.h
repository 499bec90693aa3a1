#pragma once

// The real file operations of this system: the POSIX ones, with program images read out of
// archives on top of them (ArchiveFileOps over PosixFileOps).

#include "rom/fileops.h"

namespace veclan {

// One instance for the whole program.
FileOps &systemFileOps();

} // namespace veclan
