/*
 * Implements the in-memory file and the fault-injecting wrapper. TMemFile keeps the whole file in
 * one byte vector that reads clip to and writes grow. TFailingFile passes every call through Count
 * before forwarding to the wrapped file, and writes also spend a running byte budget.
 */
#include "storage/jet/File.h"

#include <algorithm>
#include <cstring>

#include "text/Error.h"
#include "text/PathText.h"

namespace lyra::jet {
// --- TMemFile ----------------------------------------------------------------------------------

TMemFile::TMemFile(std::vector<std::uint8_t> bytes, std::string name)
    : FBytes(std::move(bytes)), FName(std::move(name)) {}

std::size_t TMemFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    // An offset at or past the end reads nothing. Otherwise the read is clipped: 10 bytes, offset
    // 8, a 5-byte span gives min(5, 2) = 2.
    if (offset >= FBytes.size()) return 0;
    const std::size_t start = static_cast<std::size_t>(offset);
    const std::size_t count = std::min(bytes.size(), FBytes.size() - start);
    std::memcpy(bytes.data(), FBytes.data() + start, count);
    return count;
}

void TMemFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // Checking against SIZE_MAX minus the length keeps start + size below from overflowing.
    // Writing past the end zero-fills the gap through resize.
    if (offset > SIZE_MAX - bytes.size())
        throw EIoError("offset out of range", PathFromUtf8(FName));
    const std::size_t start = static_cast<std::size_t>(offset);
    if (start + bytes.size() > FBytes.size()) FBytes.resize(start + bytes.size());
    std::copy(bytes.begin(), bytes.end(), FBytes.begin() + static_cast<std::ptrdiff_t>(start));
}

void TMemFile::Truncate(std::uint64_t size) {
    if (size > SIZE_MAX) throw EIoError("size out of range", PathFromUtf8(FName));
    FBytes.resize(static_cast<std::size_t>(size));
}

// --- TFailingFile ------------------------------------------------------------------------------

TFailingFile::TFailingFile(std::unique_ptr<IFile> inner, std::uint64_t failOnCall,
                           std::uint64_t failAfterBytes)
    : FInner(std::move(inner)), FFailOnCall(failOnCall), FFailAfterBytes(failAfterBytes) {}

void TFailingFile::Count() {
    ++FCalls;
    // Calls count from 1, so failOnCall 3 lets two calls through and fails the third and every one
    // after it.
    if (FCalls >= FFailOnCall) throw EIoError("injected failure", PathFromUtf8(FInner->Name()));
}

std::size_t TFailingFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    Count();
    return FInner->ReadAt(offset, bytes);
}

void TFailingFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    Count();
    // The min keeps the remaining budget from wrapping below zero. With a budget of 100 and 90
    // written, a 20-byte write exceeds the 10 left and throws before writing, though the call was
    // already counted.
    if (bytes.size() > FFailAfterBytes - std::min(FWritten, FFailAfterBytes)) {
        throw EIoError("injected failure", PathFromUtf8(FInner->Name()));
    }
    FInner->WriteAt(offset, bytes);
    FWritten += bytes.size();
}

std::uint64_t TFailingFile::Size() {
    Count();
    return FInner->Size();
}

void TFailingFile::Truncate(std::uint64_t size) {
    Count();
    FInner->Truncate(size);
}

void TFailingFile::Sync() {
    Count();
    FInner->Sync();
}

}  // namespace lyra::jet
