#pragma once

// Loads the ROM image the operator chose into RomBuf: the existence and size tests, the read,
// the block count and the readiness rule, with their status messages. A failing file operation
// throws veclan::Error with the system's message and ends the load at that step; the file is
// closed on every path.

#include "engine/engine.h"
#include "rom/rememberingchooser.h"
#include "rom/fileops.h"
#include "rom/romsize.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace veclan {

class RomLoader {
public:
    // ops defaults to the real file operations (systemFileOps).
    RomLoader(Engine &engine, RememberingChooser &chooser, FileOps *ops = nullptr);

    // One whole load, the work of "Open File" (FileOpen1Execute) once its dialog has answered:
    // chosen is the path, or nothing when the dialog was cancelled. True when it took an image:
    // the file was read into RomBuf and the status line says "Файл выбран".
    bool load(const std::optional<QString> &chosen);

    // RomSize div 256, plus one for a partial last block.
    static std::uint8_t blockCount(std::int32_t romSize);

private:
    bool loadOpenFile();
    void readImage();
    void closeFile();
    void closeAfterFailure() noexcept;
    void dropImage(const char *statusText);

    Engine &engine_;
    RememberingChooser &chooser_;
    FileOps &ops_;
};

} // namespace veclan
