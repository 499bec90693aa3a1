/*
 * Hands out one ArchiveFileOps built over one PosixFileOps, both made on the first call.
 */
#include "rom/systemfileops.h"

#include "rom/archivefileops.h"
#include "rom/posixfileops.h"

namespace veclan {

FileOps &systemFileOps()
{
    static PosixFileOps files;
    static ArchiveFileOps ops(files);
    return ops;
}

} // namespace veclan
