#include "itunes/standin/MediaSource.h"

#include <algorithm>
#include <cstring>

namespace lyra::standin {

char* TMediaSource::TBuffer::Grow(std::size_t size, std::size_t from) {
    if (size > FCapacity) {
        std::unique_ptr<char[]> data = std::make_unique_for_overwrite<char[]>(size);
        if (from > 0) std::memcpy(data.get(), FData.get(), std::min(from, FSize));
        FData = std::move(data);
        FCapacity = size;
    }
    FSize = size;
    return FData.get() + from;
}

TMediaSource::TMediaSource(const std::filesystem::path& path) : FFile(path) {
    if (!FFile.IsOpen()) return;
    FSize = FFile.Size();
    FModified = FFile.Modified();
    ReadInto(0, static_cast<std::size_t>(std::min<std::uint64_t>(FSize, kHeadBytes)), FHead);
}

std::size_t TMediaSource::ReadAt(std::uint64_t offset, char* buffer, std::size_t length) {
    const std::size_t done = FFile.ReadAt(offset, buffer, length);
    FBytesRead += done;
    return done;
}

void TMediaSource::ReadInto(std::uint64_t offset, std::size_t length, TBuffer& buffer) {
    buffer.Resize(ReadAt(offset, buffer.Grow(length, 0), length));
}

void TMediaSource::HoldTail(std::size_t length) {
    const std::uint64_t start = FSize - std::min<std::uint64_t>(FSize, length);
    // Held already: by the head (a file it holds whole) or by the tail.
    if (FHead.Size() == FSize || (FTail.Size() != 0 && FTailStart <= start)) return;
    // The tail starts where the head ends when the head reaches into the part asked for.
    const std::uint64_t from = std::max<std::uint64_t>(start, FHead.Size());
    ReadInto(from, static_cast<std::size_t>(FSize - from), FTail);
    FTailStart = from;
}

std::string_view TMediaSource::Bytes(std::uint64_t offset, std::size_t length) {
    if (!FFile.IsOpen() || offset >= FSize) return {};
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, FSize - offset));
    const std::size_t held = FHead.Size();
    if (offset < held && offset + length > held && offset + length <= kMaxHead) {
        // Further into the start: the head grows (to a page past what is asked for), so that
        // what lies right after (the audio after a large tag) is held as well.
        const std::uint64_t end = std::min<std::uint64_t>(
            FSize, (offset + length + kHeadBytes) / kHeadBytes * kHeadBytes);
        char* at = FHead.Grow(static_cast<std::size_t>(end), held);
        FHead.Resize(held + ReadAt(held, at, static_cast<std::size_t>(end) - held));
    }
    if (offset + length <= FHead.Size()) {
        return FHead.View().substr(static_cast<std::size_t>(offset), length);
    }
    if (FTail.Size() != 0 && offset >= FTailStart) {
        return FTail.View().substr(static_cast<std::size_t>(offset - FTailStart), length);
    }
    ReadInto(offset, length, FScratch);
    return FScratch.View();
}

}  // namespace lyra::standin
