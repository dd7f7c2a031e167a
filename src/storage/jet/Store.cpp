/*
 * Serves a database held in a caller's file object: OpenCurrent hands that file over once and
 * records it as current; CopyForWriting, needing OpenCurrent first, reads it whole into a new
 * pending in-memory file.
 */
#include "storage/jet/Store.h"

#include <vector>

#include "text/Error.h"

namespace lyra::jet {

// --- TFileStore
// -----------------------------------------------------------------------------------

TFileStore::TFileStore(std::unique_ptr<IFile> file)
    : FFirst(std::move(file)), FName(FFirst->Name()) {}

std::unique_ptr<IFile> TFileStore::OpenCurrent() {
    if (!FFirst) throw EInvalidArgument("jet: the database file was handed out already");
    FCurrent = FFirst.get();
    return std::move(FFirst);
}

std::unique_ptr<IFile> TFileStore::CopyForWriting() {
    if (FCurrent == nullptr) throw EInvalidArgument("jet: no database to copy");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(FCurrent->Size()));
    const std::size_t got = FCurrent->ReadAt(0, bytes);
    // The copy keeps only the bytes ReadAt returned.
    bytes.resize(got);
    auto copy = std::make_unique<TMemFile>(std::move(bytes), FName);
    FPending = copy.get();
    return copy;
}

}  // namespace lyra::jet
