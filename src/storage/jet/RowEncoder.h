// Rows: the bytes of one row of a table, and the data pages rows live on.
//
// A row is: the column count, the fixed area (every fixed column at its offset, zeros when NULL),
// the variable-length values back to back, the end-of-data offset, the offsets of the variable
// values in reverse order, their count, and the null mask (one bit per column, 1 = present; for a
// Yes/No column the bit is its value). Text is stored in compressed form (one byte per character
// after FF FE) when the column allows it and the text has 3 to 1,024 characters all in
// U+0001..U+00FF; otherwise as UTF-16. Memo and OLE values are long values: a 12-byte header in the
// row, and the value itself inline (up to 64 bytes, when the row has room), in one long-value
// (LVAL) row of up to 4,076 bytes, or in a chain of LVAL rows of up to 4,072 bytes each. The
// encoder decides the form; an ILongValueSink places the LVAL rows on pages.
//
// Thread affinity: a TRowEncoder belongs to one thread (it reuses buffers so that encoding a row
// allocates nothing once warm). The layout it encodes for must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/jet/Coding.h"
#include "storage/jet/Format.h"
#include "storage/jet/StoredValue.h"
#include "storage/jet/TdefEncoder.h"
#include "storage/jet/Value.h"

namespace lyra::jet {

inline constexpr std::size_t kMaxInlineLongValue = 64;
inline constexpr std::size_t kMaxLongValueRow = 4076;         // one LVAL row fills a page
inline constexpr std::size_t kLongValueChainChunk = 4072;     // value bytes per chained LVAL row
inline constexpr std::size_t kMaxLongValueLength = 0xFFFFFF;  // the header's 24-bit length
inline constexpr std::size_t kMaxCompressedText = 1024;       // characters

// Places long-value rows for the encoder.
class ILongValueSink {
public:
    virtual ~ILongValueSink() = default;
    // Stores one LVAL row of `row` (at most kMaxLongValueRow bytes, exactly as long as given) for
    // `column` and returns where it lives.
    virtual TRowPointer AddLongValueRow(const TColumnLayout& column, TByteSpan row) = 0;
};

// Appends the stored form of a text value: compressed when `compressible` and the rule above
// allows, otherwise UTF-16LE.
void AppendStoredText(TBytes& out, std::u16string_view text, bool compressible);
// True when every byte of `text` is ASCII other than NUL: its UTF-16 form has one unit per byte.
[[nodiscard]] bool IsPlainAscii(std::string_view text) noexcept;
// AppendStoredText for a text that IsPlainAscii, without converting it to UTF-16 first.
void AppendStoredAscii(TBytes& out, std::string_view text, bool compressible);

class TRowEncoder {
public:
    explicit TRowEncoder(const TTableLayout& layout);

    // Encodes one row from one value per column, in column order. Checks every value first (kind,
    // range, text length, row size) and raises EValueRefused (or EDatabaseError for a row that is
    // too large) naming table, column and the problem before any long-value row goes to `sink`.
    // Returns the row, valid until the next call.
    [[nodiscard]] TByteSpan Encode(std::span<const TValue> values, ILongValueSink& sink);
    // The same with the values by pointer (nullptr: NULL). `keep`, when not empty, holds for each
    // column either nothing or the bytes a row already stores for that variable-length column
    // (TTableCursor::StoredBytes): those go into the new row as they are, long-value headers
    // included, so that rewriting a row does not copy values it does not change.
    [[nodiscard]] TByteSpan Encode(std::span<const TValue* const> values, ILongValueSink& sink,
                                   std::span<const std::optional<TByteSpan>> keep = {});
    // Makes the row last encoded `length` bytes long (not shorter than it is) by putting zeros
    // between its variable data and the end-of-data offset, where readers never look: a row that
    // is rewritten in place keeps the extent of the old one. Returns the row.
    [[nodiscard]] TByteSpan PadTo(std::size_t length);

    [[nodiscard]] const TTableLayout& Layout() const noexcept { return FLayout; }

private:
    struct TVariablePart {
        std::size_t Offset = 0;  // in FValues
        std::size_t Length = 0;
        bool Present = false;
        bool Inline = true;  // long values: stored in the row
        bool Kept = false;   // bytes of an existing row, copied as they are
    };

    const TTableLayout& FLayout;
    std::vector<std::string> FColumnNames;  // "Table.Column", for messages
    std::vector<TVariablePart> FParts;      // per column
    std::vector<std::size_t> FByVarIndex;   // variable slot -> column position (npos: none)
    std::vector<const TValue*> FPointers;
    TBytes FRow;
    TBytes FValues;  // stored forms of the variable values
    TBytes FPiece;   // one chained long-value row
    std::u16string FText;
};

// One data page being filled: rows are packed from the end of the page down, their offsets listed
// after the header.
class TDataPage {
public:
    // A fresh page owned by `owner` (a table's first TDEF page, datapage::kLongValueOwner, 0 for
    // map pages, 1 for page 1).
    explicit TDataPage(std::uint32_t owner = 0) { Reset(owner); }
    void Reset(std::uint32_t owner);

    [[nodiscard]] std::size_t FreeSpace() const noexcept { return FFree; }
    [[nodiscard]] std::size_t RowCount() const noexcept { return FRows; }
    [[nodiscard]] bool IsEmpty() const noexcept { return FRows == 0; }
    // True when a row of `length` bytes still fits (with its offset slot).
    [[nodiscard]] bool Fits(std::size_t length) const noexcept {
        return FRows < datapage::kMaxRows && length + 2 <= FFree;
    }
    // Adds a row and returns its row number; EInvalidArgument when it does not fit.
    std::uint8_t Add(TByteSpan row);
    [[nodiscard]] TByteSpan Image() const noexcept { return FImage; }

private:
    std::array<std::uint8_t, kPageSize> FImage{};
    std::size_t FRows = 0;
    std::size_t FLowest = kPageSize;  // start of the lowest row
    std::size_t FFree = datapage::kInitialFreeSpace;
};

}  // namespace lyra::jet
