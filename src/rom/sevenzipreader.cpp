#include "rom/sevenzipreader.h"

#include "engine/error.h"
#include "engine/messages.h"
#include "rom/archivebounds.h"

#include <algorithm>

namespace veclan {

SevenZipReader::SevenZipReader(FileOps &files, int fd, std::uint64_t length, std::uint64_t limit)
    : files_(&files), fd_(fd), unread_(length), limit_(limit)
{
}

void SevenZipReader::refill()
{
    if (!files_ || unread_ == 0)
        throw Malformed{};
    if (loaded_ >= limit_)
        throw refusal(msg::kArchiveTooLong, kArchiveReadMax / 1'000'000);
    // Never more at once than the window, whatever the header says its length is: the file
    // tells how much of it there really is.
    window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(unread_, kWindow)));
    std::size_t done = 0;
    while (done < window_.size()) {
        const std::size_t n = files_->read(fd_, std::span(window_).subspan(done));
        if (n == 0)
            throw Malformed{};   // the file ends inside the header
        done += n;
    }
    unread_ -= done;
    loaded_ += done;
    pos_ = 0;
}

std::uint8_t SevenZipReader::byte()
{
    if (pos_ >= window_.size())
        refill();
    const std::uint8_t b = window_[pos_++];
    if (copy_)
        copy_->push_back(b);
    return b;
}

std::uint64_t SevenZipReader::number()
{
    const std::uint8_t first = byte();
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        const auto mask = static_cast<std::uint8_t>(0x80 >> i);
        if (!(first & mask))
            return value | (std::uint64_t(first & (mask - 1)) << (8 * i));
        value |= std::uint64_t(byte()) << (8 * i);
    }
    return value;
}

void SevenZipReader::skip(std::uint64_t count)
{
    if (count > (window_.size() - pos_) + unread_)
        throw Malformed{};
    while (count > 0) {
        if (pos_ >= window_.size())
            refill();
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, window_.size() - pos_));
        if (copy_)
            copy_->insert(copy_->end(), window_.begin() + static_cast<std::ptrdiff_t>(pos_),
                          window_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        count -= n;
    }
}

} // namespace veclan
