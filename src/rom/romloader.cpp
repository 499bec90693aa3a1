#include "rom/romloader.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "rom/systemfileops.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace veclan {

namespace {

std::string nativePath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

RomLoader::RomLoader(Engine &engine, RememberingChooser &chooser, FileOps *ops)
    : engine_(engine), chooser_(chooser), ops_(ops ? *ops : systemFileOps())
{
}

std::uint8_t RomLoader::blockCount(std::int32_t romSize)
{
    return static_cast<std::uint8_t>(romSize / kBlockSize + (romSize % kBlockSize != 0 ? 1 : 0));
}

bool RomLoader::load(const std::optional<QString> &answer)
{
    const std::optional<QString> chosen = chooser_.choose(answer);
    if (!chosen || !ops_.isExistingFile(nativePath(*chosen))) {
        // The dialog keeps the name: the next one shows it again.
        dropImage(msg::kFileNotOpened);
        return false;
    }
    ControllerState &s = engine_.state();
    s.RomName = chosen->toUtf8().toStdString();
    s.RomFile = ops_.open(nativePath(*chosen));
    bool taken = false;
    try {
        taken = loadOpenFile();
    } catch (...) {
        closeAfterFailure();
        throw;
    }
    closeFile();
    // Only a load that got this far forgets the name; any failure above leaves it for a retry.
    chooser_.clearFileName();
    return taken;
}

bool RomLoader::loadOpenFile()
{
    ControllerState &s = engine_.state();
    const std::int64_t size = ops_.size(s.RomFile);
    // Measured before the size test so that a refused file leaves its size too; a size beyond
    // the field's range is held clamped, and is refused all the same.
    s.RomSize = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(size, 0, std::numeric_limits<std::int32_t>::max()));
    if (size >= kRomSizeRefused) {
        dropImage(msg::kFileTooLarge);
        return false;
    }
    readImage();
    s.SendPos = 0;
    // The readiness rule comes before BlockCount: should the link initialisation fail, the
    // count of the previous image stays, as does the status line.
    engine_.SetReadyBits(kReadyImage);
    s.BlockCount = blockCount(s.RomSize);
    engine_.setStatusText(msg::kFileChosen);
    return true;
}

void RomLoader::readImage()
{
    // The end of the file is the size measured at open, so the image always agrees with
    // RomSize and BlockCount: a file that grows meanwhile is read no further, one that shrinks
    // fails with the bytes read so far in RomBuf. RomSize is below the buffer's size here.
    ControllerState &s = engine_.state();
    const auto total = static_cast<std::size_t>(s.RomSize);
    std::size_t done = 0;
    while (done < total) {
        const std::size_t n = ops_.read(s.RomFile, std::span(s.RomBuf).subspan(done, total - done));
        if (n == 0)
            throw Error(msg::kReadBeyondEnd);
        done += std::min(n, total - done);
    }
}

void RomLoader::closeFile()
{
    ControllerState &s = engine_.state();
    const int fd = s.RomFile;
    // The descriptor is gone even when close reports an error.
    s.RomFile = -1;
    ops_.close(fd);
}

void RomLoader::closeAfterFailure() noexcept
{
    // The error that ended the load is the one the operator sees; a failing close after it
    // adds nothing.
    try {
        closeFile();
    } catch (...) {
    }
}

void RomLoader::dropImage(const char *statusText)
{
    engine_.setStatusText(statusText);
    engine_.ClearReadyBits(kReadyImage);
    engine_.state().RomName.clear();
}

} // namespace veclan
