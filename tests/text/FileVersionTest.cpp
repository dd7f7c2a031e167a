/*
 * Tests that TUtility::GetFileVersion finds the version a program carries and gives the empty text
 * for anything else. The first tests read the running program and a copy of it, and files that are
 * not programs. On other platforms than Windows, TElfBuilder lays out a small ELF image byte by
 * byte, and VersionOf writes it to a temporary file and reads it back. The damage cases build that
 * image, change one field, and expect the empty text from each change except the extended section
 * count.
 */
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "text/Utility.h"
#include "text/Version.h"

namespace lyra {
namespace {

// A minimal ELF file: the file header, one note section holding one note at 0x100, and the section
// header table (a null entry and the note's entry) at 0x200.
struct TElfBuilder {
    // Is64 picks the ELF class byte and 8- or 4-byte offsets; BigEndian picks the data byte and
    // the order in which Put writes bytes.
    bool Is64 = true;
    bool BigEndian = false;
    // Owner is the note's name, Type its type and Version its description text; the defaults are
    // the note the reader accepts.
    std::string Owner = "Lyrasafe";
    std::uint32_t Type = 1;
    std::string Version = "1.1.0.0";

    // Fixed places: the note at 256 starts past the 64-byte ELF64 header, and with the default
    // strings it takes 32 bytes, so it ends well before the table at 512.
    static constexpr std::size_t kNoteAt = 0x100;
    static constexpr std::size_t kTableAt = 0x200;

    // Writes the low width bytes of value at offset at, growing the text with zeros when it is too
    // short; 0x0102 with width 2 becomes 02 01 in little-endian order and 01 02 in big-endian.
    void Put(std::string& bytes, std::size_t at, std::uint64_t value, int width) const {
        if (bytes.size() < at + static_cast<std::size_t>(width)) bytes.resize(at + width, '\0');
        for (int i = 0; i < width; ++i) {
            const int shift = BigEndian ? 8 * (width - 1 - i) : 8 * i;
            bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
        }
    }
    // Width of an address or offset field in the chosen ELF class.
    [[nodiscard]] std::size_t Word() const { return Is64 ? 8 : 4; }
    // Size of one section header: 64 bytes in ELF64, 40 in ELF32.
    [[nodiscard]] std::size_t EntrySize() const { return Is64 ? 64 : 40; }
    // Offsets of a section header's fields: type, offset, size, alignment.
    [[nodiscard]] std::size_t TypeAt(std::size_t entry) const { return SectionAt(entry) + 4; }
    [[nodiscard]] std::size_t OffsetAt(std::size_t entry) const {
        return SectionAt(entry) + (Is64 ? 24 : 16);
    }
    [[nodiscard]] std::size_t SizeAt(std::size_t entry) const {
        return SectionAt(entry) + (Is64 ? 32 : 20);
    }
    // Start of section header entry; entry 1 in ELF64 is 512 + 64 = 576.
    [[nodiscard]] std::size_t SectionAt(std::size_t entry) const {
        return kTableAt + entry * EntrySize();
    }
    // The header fields e_shoff, e_shnum and e_shentsize sit at these offsets in ELF64 and ELF32
    // respectively.
    [[nodiscard]] std::size_t ShoffAt() const { return Is64 ? 0x28 : 0x20; }
    [[nodiscard]] std::size_t ShnumAt() const { return Is64 ? 0x3C : 0x30; }
    [[nodiscard]] std::size_t ShentsizeAt() const { return Is64 ? 0x3A : 0x2E; }

    [[nodiscard]] std::string Build() const {
        // Room for the header, the note and two section headers (640 bytes for ELF64, 592 for
        // ELF32); the zero fill makes entry 0 the null section and ends each string with its zero.
        std::string bytes(kTableAt + 2 * EntrySize(), '\0');
        bytes.replace(0, 4,
                      "\x7F"
                      "ELF");
        // Class, byte order and identification version bytes of e_ident.
        bytes[4] = Is64 ? 2 : 1;
        bytes[5] = BigEndian ? 2 : 1;
        bytes[6] = 1;
        Put(bytes, ShoffAt(), kTableAt, static_cast<int>(Word()));
        Put(bytes, ShentsizeAt(), EntrySize(), 2);
        Put(bytes, ShnumAt(), 2, 2);
        // The note.
        const auto padded = [](std::size_t size) { return (size + 3) / 4 * 4; };
        // Name and description sizes count the terminating zero but not the padding.
        Put(bytes, kNoteAt, Owner.size() + 1, 4);
        Put(bytes, kNoteAt + 4, Version.size() + 1, 4);
        Put(bytes, kNoteAt + 8, Type, 4);
        bytes.replace(kNoteAt + 12, Owner.size(), Owner);
        // With the defaults the description starts at 256 + 12 + 12 = 280.
        const std::size_t descriptionAt = kNoteAt + 12 + padded(Owner.size() + 1);
        bytes.replace(descriptionAt, Version.size(), Version);
        // 280 + 8 - 256 = 32 bytes for the default note.
        const std::size_t noteSize = descriptionAt + padded(Version.size() + 1) - kNoteAt;
        // Its section header.
        Put(bytes, TypeAt(1), 7, 4);
        Put(bytes, OffsetAt(1), kNoteAt, static_cast<int>(Word()));
        Put(bytes, SizeAt(1), noteSize, static_cast<int>(Word()));
        return bytes;
    }
};

// Each call writes into a fresh temporary folder, so no case reads another case's file.
std::string VersionOf(const std::string& bytes) {
    test::TTempDir dir;
    test::WriteFile(dir / "program", bytes);
    return TUtility::GetFileVersion(dir / "program");
}

TEST(FileVersion, OurExecutablesCarryTheProjectVersion) {
    // Pins the build's version text, so the checks below compare against a known value.
    EXPECT_EQ(std::string(LYRA_VERSION), "1.1.0.0");
    EXPECT_EQ(TUtility::GetFileVersion(TUtility::GetProgramPath()), LYRA_VERSION);
    EXPECT_EQ(TUtility::GetProgramVersion(), LYRA_VERSION);
}

#ifdef _WIN32
// A program kept past 260 characters tells its version too.
TEST(FileVersion, ReadsAProgramPastTheShortPathLimit) {
    test::TTempDir dir;
    const std::filesystem::path folder =
        dir / std::string(120, 'x') / std::string(120, 'y') / std::string(40, 'z');
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(TUtility::GetProgramPath(), folder / "copy.exe");
    // Guards that the copy's path really is longer than 260 characters before the read is tested.
    ASSERT_GT((folder / "copy.exe").native().size(), 260u);
    EXPECT_EQ(TUtility::GetFileVersion(folder / "copy.exe"), LYRA_VERSION);
}
#endif

TEST(FileVersion, FilesWithoutOurNoteGiveTheEmptyText) {
    test::TTempDir dir;
    test::WriteFile(dir / "empty", "");
    // A script that contains the version text still gives nothing: the text must come from a
    // version record, not from anywhere in the bytes.
    test::WriteFile(dir / "text", "#!/bin/sh\necho 1.1.0.0\n");
    EXPECT_EQ(TUtility::GetFileVersion(dir / "missing"), "");
    // A folder and an empty path give the empty text, as a missing file does.
    EXPECT_EQ(TUtility::GetFileVersion(dir.Path()), "");
    EXPECT_EQ(TUtility::GetFileVersion(dir / "empty"), "");
    EXPECT_EQ(TUtility::GetFileVersion(dir / "text"), "");
    EXPECT_EQ(TUtility::GetFileVersion(""), "");
}

TEST(FileVersion, ReadsTheNoteOfEveryElfKind) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows programs carry their version in a version resource, not an ELF note";
#endif
    TElfBuilder builder;
    EXPECT_EQ(VersionOf(builder.Build()), "1.1.0.0");
    builder.Is64 = false;
    // A new version text shows that the value comes from the note and not from the program that
    // runs the test.
    builder.BigEndian = true;
    builder.Version = "2.0.0.7";
    EXPECT_EQ(VersionOf(builder.Build()), "2.0.0.7");
    builder.BigEndian = false;
    EXPECT_EQ(VersionOf(builder.Build()), "2.0.0.7");
}

TEST(FileVersion, DamagedOrForeignFilesGiveTheEmptyText) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows programs carry their version in a version resource, not an ELF note";
#endif
    struct TCase {
        const char* What;
        std::function<void(const TElfBuilder&, std::string&)> Edit;
        std::string Expected;
    };
    // The unchanged case shows that the image reads correctly, so each failure below comes from
    // its one edit.
    const TCase cases[] = {
        {"unchanged", [](const TElfBuilder&, std::string&) {}, "1.1.0.0"},
        {"extended section count",
         [](const TElfBuilder& b, std::string& bytes) {
             // ELF's extended numbering: e_shnum of 0 means the count lives in section 0's
             // sh_size, here set to the real count of 2, so the note is still found.
             b.Put(bytes, b.ShnumAt(), 0, 2);
             b.Put(bytes, b.SizeAt(0), 2, 8);
         },
         "1.1.0.0"},
        {"bad magic", [](const TElfBuilder&, std::string& bytes) { bytes[1] = 'X'; }, ""},
        {"unknown class", [](const TElfBuilder&, std::string& bytes) { bytes[4] = 3; }, ""},
        {"unknown byte order", [](const TElfBuilder&, std::string& bytes) { bytes[5] = 0; }, ""},
        {"cut inside the header", [](const TElfBuilder&, std::string& bytes) { bytes.resize(40); },
         ""},
        {"cut inside the section table",
         [](const TElfBuilder& b, std::string& bytes) { bytes.resize(b.SectionAt(1) + 10); }, ""},
        {"section table past the end",
         [](const TElfBuilder& b, std::string& bytes) { b.Put(bytes, b.ShoffAt(), ~0ULL - 8, 8); },
         ""},
        {"section entries too small",
         [](const TElfBuilder& b, std::string& bytes) { b.Put(bytes, b.ShentsizeAt(), 16, 2); },
         ""},
        {"huge section count",
         [](const TElfBuilder& b, std::string& bytes) {
             b.Put(bytes, b.ShnumAt(), 0, 2);
             // The extended count now claims 2^40 sections, far past the file's end.
             b.Put(bytes, b.SizeAt(0), 1ULL << 40, 8);
         },
         ""},
        {"note section past the end",
         [](const TElfBuilder& b, std::string& bytes) { b.Put(bytes, b.OffsetAt(1), 1 << 20, 8); },
         ""},
        {"huge note section",
         [](const TElfBuilder& b, std::string& bytes) { b.Put(bytes, b.SizeAt(1), ~0ULL, 8); }, ""},
        {"name size past the section",
         [](const TElfBuilder&, std::string& bytes) {
             // A fresh default builder writes in little-endian order, matching the const builder
             // whose image is edited; a name size of 0xFFFFFFFF runs past the section.
             TElfBuilder().Put(bytes, TElfBuilder::kNoteAt, 0xFFFFFFFF, 4);
         },
         ""},
        {"description past the section",
         [](const TElfBuilder&, std::string& bytes) {
             TElfBuilder().Put(bytes, TElfBuilder::kNoteAt + 4, 0xFFFFFFF0, 4);
         },
         ""},
        {"control character in the version",
         [](const TElfBuilder&, std::string& bytes) { bytes[TElfBuilder::kNoteAt + 25] = '\n'; },
         ""},
        {"not a note section",
         [](const TElfBuilder& b, std::string& bytes) { b.Put(bytes, b.TypeAt(1), 1, 4); }, ""},
    };
    // Each case edits a fresh image from the same builder, so edits never add up.
    const TElfBuilder builder;
    for (const TCase& c : cases) {
        std::string bytes = builder.Build();
        c.Edit(builder, bytes);
        EXPECT_EQ(VersionOf(bytes), c.Expected) << c.What;
    }

    TElfBuilder foreign;
    // Notes with another owner or another type are not taken as the version.
    foreign.Owner = "GNU";
    EXPECT_EQ(VersionOf(foreign.Build()), "");
    foreign.Owner = "Lyrasafe";
    foreign.Type = 2;
    EXPECT_EQ(VersionOf(foreign.Build()), "");
}

}  // namespace
}  // namespace lyra
