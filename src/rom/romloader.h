#pragma once

// Loads the ROM image the operator chooses into RomBuf: the existence and size tests, the read,
// the block count and the readiness rule, with their status messages. A failing file operation
// throws veclan::Error with the system's message and ends the load at that step.

#include "engine/engine.h"
#include "rom/filechooser.h"
#include "rom/fileops.h"

namespace veclan {

class RomLoader {
public:
    // ops defaults to the real POSIX file operations.
    RomLoader(Engine &engine, FileChooser &chooser, FileOps *ops = nullptr);

    // The click handler of "Open File": one whole load.
    void FileOpen1Execute();

private:
    Engine &engine_;
    FileChooser &chooser_;
    FileOps &ops_;
};

} // namespace veclan
