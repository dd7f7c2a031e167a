// The product version note of one executable. Not part of any library: lyra_add_version_note()
// compiles this file into each executable, so the note is always linked in.
#include "text/VersionNote.h"

#include <cstddef>
#include <cstdint>

#include "text/Version.h"

namespace {

constexpr std::size_t PaddedSize(std::size_t size) { return (size + 3) / 4 * 4; }

constexpr char kVersion[] = LYRA_VERSION;

// The layout of one ELF note: three 32-bit words, then the owner name and the description, each
// NUL-terminated and padded to a multiple of four bytes.
struct alignas(4) TVersionNote {
    std::uint32_t NameSize;
    std::uint32_t DescriptionSize;
    std::uint32_t Type;
    char Name[PaddedSize(lyra::kVersionNoteOwner.size() + 1)];
    char Description[PaddedSize(sizeof(kVersion))];
};

template <std::size_t N>
constexpr void CopyText(char (&target)[N], const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size && i < N; ++i) target[i] = text[i];
}

constexpr TVersionNote MakeNote() {
    TVersionNote note{};
    note.NameSize = static_cast<std::uint32_t>(lyra::kVersionNoteOwner.size() + 1);
    note.DescriptionSize = static_cast<std::uint32_t>(sizeof(kVersion));
    note.Type = lyra::kVersionNoteType;
    CopyText(note.Name, lyra::kVersionNoteOwner.data(), lyra::kVersionNoteOwner.size());
    CopyText(note.Description, kVersion, sizeof(kVersion));
    return note;
}

// "used" keeps the object although nothing refers to it; the section name starts with ".note",
// so the compiler marks the section as a note. The explicit alignment stops the compiler from
// raising it (it aligns larger objects to 32 bytes), which readers of notes would refuse.
[[gnu::used,
  gnu::section(".note.lyrasafe.version")]] alignas(4) const TVersionNote kVersionNote = MakeNote();

}  // namespace
