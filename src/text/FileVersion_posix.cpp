// Reads the product version note (see VersionNote.h) from an ELF file. The file is outside input:
// every offset and size is checked against the file's length before it is used, counts are
// capped, and nothing is allocated beyond one small note section.
#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "text/Utility.h"
#include "text/VersionNote.h"

namespace lyra {
namespace {

constexpr std::uint32_t kSectionTypeNote = 7;       // SHT_NOTE
constexpr std::uint64_t kMaxSections = 65535;       // more than any executable has
constexpr std::uint64_t kMaxNoteSection = 1 << 20;  // larger note sections are not ours
constexpr std::size_t kMaxVersionLength = 64;

class TElfFile {
public:
    TElfFile(const std::filesystem::path& path, std::uint64_t size)
        : FIn(path, std::ios::binary), FSize(size) {}

    // Reads `count` bytes at `offset`; false when they are not all inside the file.
    bool Read(std::uint64_t offset, void* target, std::uint64_t count) {
        if (!FIn || offset > FSize || count > FSize - offset) return false;
        FIn.seekg(static_cast<std::streamoff>(offset));
        FIn.read(static_cast<char*>(target), static_cast<std::streamsize>(count));
        return static_cast<std::uint64_t>(FIn.gcount()) == count;
    }

    void SetBigEndian(bool bigEndian) { FBigEndian = bigEndian; }

    [[nodiscard]] std::uint64_t Unsigned(const unsigned char* bytes, int width) const {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            const int shift = FBigEndian ? 8 * (width - 1 - i) : 8 * i;
            value |= static_cast<std::uint64_t>(bytes[i]) << shift;
        }
        return value;
    }

private:
    std::ifstream FIn;
    std::uint64_t FSize;
    bool FBigEndian = false;
};

// Where the fields of the file header and of a section header sit, for 32- and 64-bit files.
struct TElfLayout {
    int HeaderSize, SectionTableOffset, SectionTableOffsetWidth;
    int SectionEntrySizeAt, SectionCountAt;
    int MinSectionEntrySize, SectionTypeAt, SectionOffsetAt, SectionSizeAt, SectionAlignAt, Word;
};
constexpr TElfLayout kElf32{52, 0x20, 4, 0x2E, 0x30, 40, 4, 16, 20, 32, 4};
constexpr TElfLayout kElf64{64, 0x28, 8, 0x3A, 0x3C, 64, 4, 24, 32, 48, 8};

// The version text of our note inside one note section's bytes, or "".
std::string FindVersionNote(const TElfFile& file, const std::vector<unsigned char>& notes,
                            std::uint64_t alignment) {
    auto aligned = [alignment](std::uint64_t size) {
        return (size + alignment - 1) / alignment * alignment;
    };
    std::uint64_t at = 0;
    while (notes.size() >= 12 && at <= notes.size() - 12) {
        const std::uint64_t nameSize = file.Unsigned(&notes[at], 4);
        const std::uint64_t descriptionSize = file.Unsigned(&notes[at + 4], 4);
        const std::uint64_t type = file.Unsigned(&notes[at + 8], 4);
        const std::uint64_t nameAt = at + 12;
        const std::uint64_t descriptionAt = nameAt + aligned(nameSize);
        const std::uint64_t next = descriptionAt + aligned(descriptionSize);
        if (descriptionAt + descriptionSize > notes.size()) return {};
        const std::string_view name(reinterpret_cast<const char*>(notes.data() + nameAt),
                                    static_cast<std::size_t>(nameSize));
        if (type == kVersionNoteType && nameSize == kVersionNoteOwner.size() + 1 &&
            name.substr(0, kVersionNoteOwner.size()) == kVersionNoteOwner && name.back() == '\0') {
            std::string version;
            for (std::uint64_t i = 0; i < descriptionSize; ++i) {
                const unsigned char c = notes[descriptionAt + i];
                if (c == '\0') break;
                if (c < 0x20 || c > 0x7E || version.size() == kMaxVersionLength) return {};
                version += static_cast<char>(c);
            }
            return version;
        }
        at = next;
    }
    return {};
}

std::string ReadVersion(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return {};
    const std::uint64_t size = std::filesystem::file_size(path, error);
    if (error) return {};
    TElfFile file(path, size);

    std::array<unsigned char, 64> header{};
    if (!file.Read(0, header.data(), 16)) return {};
    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') return {};
    if (header[5] != 1 && header[5] != 2) return {};
    file.SetBigEndian(header[5] == 2);
    const TElfLayout* layout = header[4] == 1 ? &kElf32 : header[4] == 2 ? &kElf64 : nullptr;
    if (layout == nullptr || !file.Read(0, header.data(), layout->HeaderSize)) return {};

    const std::uint64_t tableAt =
        file.Unsigned(&header[layout->SectionTableOffset], layout->SectionTableOffsetWidth);
    const std::uint64_t entrySize = file.Unsigned(&header[layout->SectionEntrySizeAt], 2);
    std::uint64_t count = file.Unsigned(&header[layout->SectionCountAt], 2);
    if (tableAt == 0 || entrySize < static_cast<std::uint64_t>(layout->MinSectionEntrySize)) {
        return {};
    }
    std::array<unsigned char, 64> entry{};
    const auto entryBytes = static_cast<std::uint64_t>(layout->MinSectionEntrySize);
    if (count == 0) {
        // Extended numbering: the real count is the size field of section 0.
        if (!file.Read(tableAt, entry.data(), entryBytes)) return {};
        count = file.Unsigned(&entry[layout->SectionSizeAt], layout->Word);
    }
    if (count > kMaxSections) return {};

    for (std::uint64_t i = 0; i < count; ++i) {
        if (!file.Read(tableAt + i * entrySize, entry.data(), entryBytes)) return {};
        if (file.Unsigned(&entry[layout->SectionTypeAt], 4) != kSectionTypeNote) continue;
        const std::uint64_t at = file.Unsigned(&entry[layout->SectionOffsetAt], layout->Word);
        const std::uint64_t length = file.Unsigned(&entry[layout->SectionSizeAt], layout->Word);
        const std::uint64_t align = file.Unsigned(&entry[layout->SectionAlignAt], layout->Word);
        if (length == 0 || length > kMaxNoteSection) continue;
        std::vector<unsigned char> notes(static_cast<std::size_t>(length));
        if (!file.Read(at, notes.data(), length)) continue;
        std::string version = FindVersionNote(file, notes, align == 8 ? 8 : 4);
        if (!version.empty()) return version;
    }
    return {};
}

}  // namespace

std::string TUtility::GetFileVersion(const std::filesystem::path& path) {
    try {
        return ReadVersion(path);
    } catch (...) {
        return {};  // never fails: a file we cannot read carries no version for us
    }
}

const std::string& TUtility::GetProgramVersion() {
    // /proc/self/exe opens the running image even when its path has been replaced since.
    static const std::string version = GetFileVersion("/proc/self/exe");
    return version;
}

}  // namespace lyra
