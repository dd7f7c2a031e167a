/*
 * Turns row values into the stored row format and places rows on data pages. A row is a 16-bit
 * column count, the fixed area, the variable data, a trailer of 16-bit offsets and the null mask.
 * Encode fills the fixed area and the mask in one pass while collecting variable values in
 * FValues, decides which long values stay in the row, then lays out the variable area in slot
 * order. Long values that leave the row go to an ILongValueSink as one row or a chain of rows. The
 * span that Encode and PadTo return points into FRow and changes with the next call.
 */
#include "storage/jet/RowEncoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "text/Error.h"

namespace lyra::jet {
namespace {

constexpr std::uint8_t kCompressedMark[] = {0xFF, 0xFE};
constexpr std::size_t kMinCompressedText = 3;

// Writes the low `size` bytes of `bits` in little-endian order. Example: 0x1234 with size 2 gives
// 34 12; a negative integer cast to 64 bits keeps its two's-complement low bytes.
void PutFixed(TBytes& row, std::size_t offset, std::uint64_t bits, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        row[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

void AppendLongValueHeader(TBytes& out, std::size_t length, std::uint8_t type, TRowPointer first) {
    // The length takes the low 24 bits and the type the top byte. The 12-byte header then holds
    // the first row's pointer, empty for inline values, and a zero word.
    AppendU32(out, static_cast<std::uint32_t>(length) | (static_cast<std::uint32_t>(type) << 24U));
    AppendU32(out, first.Encode());
    AppendU32(out, 0);
}

}  // namespace

void AppendStoredText(TBytes& out, std::u16string_view text, bool compressible) {
    // The compressed form is the two mark bytes followed by one byte per unit. It is used only for
    // 3 to kMaxCompressedText units that all lie in 1..0xFF. Example: abc becomes the mark and
    // three bytes, 5 in all instead of 6.
    const bool compress = compressible && text.size() >= kMinCompressedText &&
                          text.size() <= kMaxCompressedText &&
                          std::all_of(text.begin(), text.end(),
                                      [](char16_t unit) { return unit >= 1 && unit <= 0xFF; });
    if (compress) {
        out.insert(out.end(), std::begin(kCompressedMark), std::end(kCompressedMark));
        for (const char16_t unit : text) out.push_back(static_cast<std::uint8_t>(unit));
        return;
    }
    // Otherwise the text is stored as UTF-16LE, low byte first.
    const std::size_t at = out.size();
    out.resize(at + 2 * text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[at + 2 * i] = static_cast<std::uint8_t>(text[i]);
        out[at + 2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8U);
    }
}

bool IsPlainAscii(std::string_view text) noexcept {
    // Eight bytes at a time: no byte with its high bit set, and none that is zero.
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);
        if ((word & kHigh) != 0 || ((word - kOnes) & ~word & kHigh) != 0) return false;
    }
    for (; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0 || byte >= 0x80) return false;
    }
    return true;
}

void AppendStoredAscii(TBytes& out, std::string_view text, bool compressible) {
    // ASCII bytes are the units themselves, so the compressed form is the mark plus the text, and
    // the uncompressed form pads each byte with a zero high byte.
    if (compressible && text.size() >= kMinCompressedText && text.size() <= kMaxCompressedText) {
        out.insert(out.end(), std::begin(kCompressedMark), std::end(kCompressedMark));
        out.insert(out.end(), text.begin(), text.end());
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + 2 * text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[at + 2 * i] = static_cast<std::uint8_t>(text[i]);
        out[at + 2 * i + 1] = 0;
    }
}

// FByVarIndex maps a variable slot to its column index; slots that no column uses keep -1 and are
// written empty. FColumnNames holds table.column for error messages.
TRowEncoder::TRowEncoder(const TTableLayout& layout) : FLayout(layout) {
    FColumnNames.reserve(layout.Columns.size());
    FByVarIndex.assign(layout.VariableCount, static_cast<std::size_t>(-1));
    for (std::size_t i = 0; i < layout.Columns.size(); ++i) {
        const TColumnLayout& column = layout.Columns[i];
        FColumnNames.push_back(layout.Name + "." + column.Name);
        if (!column.IsFixed() && column.VarIndex < FByVarIndex.size()) {
            FByVarIndex[column.VarIndex] = i;
        }
    }
    FParts.resize(layout.Columns.size());
    FPointers.resize(layout.Columns.size());
    FRow.reserve(kPageSize);
}

// Null values become null pointers, so both overloads treat them alike.
TByteSpan TRowEncoder::Encode(std::span<const TValue> values, ILongValueSink& sink) {
    if (values.size() != FPointers.size()) {
        throw EInvalidArgument("jet: a row of " + FLayout.Name + " needs " +
                               std::to_string(FPointers.size()) + " values, not " +
                               std::to_string(values.size()));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        FPointers[i] = values[i].IsNull() ? nullptr : &values[i];
    }
    return Encode(std::span<const TValue* const>(FPointers), sink);
}

TByteSpan TRowEncoder::Encode(std::span<const TValue* const> values, ILongValueSink& sink,
                              std::span<const std::optional<TByteSpan>> keep) {
    const auto& columns = FLayout.Columns;
    if (values.size() != columns.size() || (!keep.empty() && keep.size() != columns.size())) {
        throw EInvalidArgument("jet: a row of " + FLayout.Name + " needs " +
                               std::to_string(columns.size()) + " values, not " +
                               std::to_string(values.size()));
    }
    const std::size_t maskSize = FLayout.NullMaskSize();
    // The row starts as the 2-byte column count followed by a zeroed fixed area, so a null fixed
    // column keeps zeros.
    FRow.assign(2 + FLayout.FixedSize, 0);
    PutU16(FRow, 0, static_cast<std::uint16_t>(FLayout.ColumnSlots()));
    FValues.clear();
    std::array<std::uint8_t, (kMaxColumns + 7) / 8 + 1> mask{};

    // First pass: check and convert every value; fixed values go straight into the row.
    std::size_t variableBytes = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const TColumnLayout& column = columns[i];
        const TValue* value = values[i];
        const std::string& name = FColumnNames[i];
        TVariablePart& part = FParts[i];
        part = {};
        // Example: column number 10 sets bit 0x04 of mask byte 1.
        const auto bit = static_cast<std::uint8_t>(1U << (column.Number % 8U));
        std::uint8_t& maskByte = mask[column.Number / 8U];
        // A Boolean has no stored value: its mask bit is the value, set for true and clear for
        // false or null.
        if (column.Type == TColumnType::Boolean) {
            if (value != nullptr && !value->IsNull() && StoredBoolean(*value, name))
                maskByte |= bit;
            continue;
        }
        // A kept value is copied from its existing stored form instead of being converted. Keep
        // applies only to variable columns, so a fixed column always takes its value from values.
        const bool kept = !keep.empty() && keep[i].has_value() && !column.IsFixed();
        if (!kept && (value == nullptr || value->IsNull())) continue;
        maskByte |= bit;
        const std::size_t at = 2 + column.FixedOffset;
        if (!kept) {
            switch (column.Type) {
                case TColumnType::Byte:
                case TColumnType::Integer:
                case TColumnType::Long:
                    PutFixed(FRow, at,
                             static_cast<std::uint64_t>(StoredInteger(*value, column.Type, name)),
                             column.FixedSize);
                    continue;
                case TColumnType::Currency:
                    PutFixed(FRow, at, static_cast<std::uint64_t>(StoredCurrency(*value, name)), 8);
                    continue;
                case TColumnType::Single:
                    PutFixed(
                        FRow, at,
                        std::bit_cast<std::uint32_t>(static_cast<float>(StoredReal(*value, name))),
                        4);
                    continue;
                case TColumnType::Double:
                case TColumnType::DateTime:
                    PutFixed(FRow, at, std::bit_cast<std::uint64_t>(StoredReal(*value, name)), 8);
                    continue;
                case TColumnType::Guid: {
                    const TByteSpan bytes = StoredBytes(*value, column.Type, name);
                    std::copy(bytes.begin(), bytes.end(),
                              FRow.begin() + static_cast<std::ptrdiff_t>(at));
                    continue;
                }
                default:
                    break;
            }
        }
        // Variable-length values: keep their stored form.
        part.Present = true;
        part.Offset = FValues.size();
        if (kept) {
            AppendBytes(FValues, *keep[i]);
            part.Length = FValues.size() - part.Offset;
            part.Kept = true;
            variableBytes += part.Length;
            continue;
        }
        if (column.IsText() && value->Kind() == TValueKind::Text &&
            IsPlainAscii(value->AsText())) {
            // Most library text is ASCII: one unit per byte, stored without a UTF-16 detour.
            const std::string_view text = value->AsText();
            // Length is in bytes, two per character. Example: Length 100 holds 50 characters, so a
            // 51-character text is refused before anything is written.
            if (column.Type == TColumnType::Text && text.size() * 2 > column.Length) {
                throw EValueRefused(name + ": a text of " + std::to_string(text.size()) +
                                    " characters does not fit the column's " +
                                    std::to_string(column.Length / 2) + " (nothing was written)");
            }
            AppendStoredAscii(FValues, text, column.Compressed);
        } else if (column.IsText()) {
            StoredText(*value, name, FText);
            if (column.Type == TColumnType::Text && FText.size() * 2 > column.Length) {
                throw EValueRefused(name + ": a text of " + std::to_string(FText.size()) +
                                    " characters does not fit the column's " +
                                    std::to_string(column.Length / 2) + " (nothing was written)");
            }
            AppendStoredText(FValues, FText, column.Compressed);
        } else {
            const TByteSpan bytes = StoredBytes(*value, column.Type, name);
            if (column.Type == TColumnType::Binary && bytes.size() > column.Length) {
                throw EValueRefused(name + ": " + std::to_string(bytes.size()) +
                                    " bytes do not fit the column's " +
                                    std::to_string(column.Length) + " (nothing was written)");
            }
            AppendBytes(FValues, bytes);
        }
        part.Length = FValues.size() - part.Offset;
        // Long values are first counted at header size only, as if stored outside the row; which
        // ones come inline is decided after the size check.
        if (column.IsLongValue()) {
            if (part.Length > kMaxLongValueLength) {
                throw EValueRefused(name + ": a value of " + std::to_string(part.Length) +
                                    " bytes is longer than the " +
                                    std::to_string(kMaxLongValueLength) +
                                    " a long value can hold (nothing was written)");
            }
            part.Inline = false;
            variableBytes += longvalue::kHeaderSize;
        } else {
            variableBytes += part.Length;
        }
    }

    // The row's size with every long value out of the row; then bring small ones in while they fit.
    const std::size_t trailer =
        FLayout.VariableCount == 0 ? 0 : 2 * (static_cast<std::size_t>(FLayout.VariableCount) + 2);
    std::size_t size = FRow.size() + variableBytes + trailer + maskSize;
    // This is the smallest the row can be, with every long value moved out, so moving values out
    // cannot avoid a refusal here.
    if (size > datapage::kMaxRowSize) {
        throw EValueRefused(FLayout.Name + ": a row of " + std::to_string(size) +
                            " bytes is larger than the " + std::to_string(datapage::kMaxRowSize) +
                            " bytes a row can have (nothing was written)");
    }
    // In column order, each long value short enough to be inline comes into the row while the
    // total still fits, so a smaller value may fit after a larger one did not. Its header was
    // already counted, so only the data length is added.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        TVariablePart& part = FParts[i];
        if (!columns[i].IsLongValue() || !part.Present || part.Kept) continue;
        if (part.Length <= kMaxInlineLongValue && size + part.Length <= datapage::kMaxRowSize) {
            part.Inline = true;
            size += part.Length;
        }
    }

    // Second pass: place long values, then lay out the variable area in slot order. A slot that
    // no column uses (a deleted column) is empty.
    std::array<std::uint16_t, kMaxColumns + 1> offsets{};
    for (std::size_t k = 0; k < FLayout.VariableCount; ++k) {
        // Each slot's offset is taken before its data is appended, so an absent or unused slot
        // gets the same offset as the next slot and reads as empty.
        offsets[k] = static_cast<std::uint16_t>(FRow.size());
        const std::size_t i = FByVarIndex[k];
        if (i == static_cast<std::size_t>(-1)) continue;
        const TColumnLayout& column = columns[i];
        const TVariablePart& part = FParts[i];
        if (!part.Present) continue;
        const TByteSpan data(FValues.data() + part.Offset, part.Length);
        // A kept long value is copied exactly as it was stored in the row, with no new header.
        if (!column.IsLongValue() || part.Kept) {
            AppendBytes(FRow, data);
        } else if (part.Inline) {
            AppendLongValueHeader(FRow, part.Length, longvalue::kInline, {});
            AppendBytes(FRow, data);
        } else if (part.Length <= kMaxLongValueRow) {
            AppendLongValueHeader(FRow, part.Length, longvalue::kSingleRow,
                                  sink.AddLongValueRow(column, data));
        } else {
            // A chain, written from its last piece so that each piece knows the next one.
            TRowPointer next;
            const std::size_t pieces =
                (part.Length + kLongValueChainChunk - 1) / kLongValueChainChunk;
            for (std::size_t p = pieces; p-- > 0;) {
                const std::size_t from = p * kLongValueChainChunk;
                const std::size_t take = std::min(kLongValueChainChunk, part.Length - from);
                FPiece.clear();
                AppendU32(FPiece, next.Encode());
                AppendBytes(FPiece, data.subspan(from, take));
                next = sink.AddLongValueRow(column, FPiece);
            }
            AppendLongValueHeader(FRow, part.Length, longvalue::kChain, next);
        }
    }
    if (FLayout.VariableCount != 0) {
        // Where the variable data ends, then the offsets from the last variable slot down.
        AppendU16(FRow, static_cast<std::uint16_t>(FRow.size()));
        // The offsets are written from the last slot down, followed by the slot count.
        for (std::size_t k = FLayout.VariableCount; k-- > 0;) AppendU16(FRow, offsets[k]);
        AppendU16(FRow, FLayout.VariableCount);
    }
    FRow.insert(FRow.end(), mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(maskSize));
    return FRow;
}

// Zero bytes are inserted between the variable data and the trailer, so every offset, which points
// at or before that spot, stays valid. A length no larger than the row leaves the row as it is.
TByteSpan TRowEncoder::PadTo(std::size_t length) {
    if (length <= FRow.size()) return FRow;
    const std::size_t maskSize = FLayout.NullMaskSize();
    std::size_t at = FRow.size() - maskSize;
    if (FLayout.VariableCount != 0) at -= 2 * (static_cast<std::size_t>(FLayout.VariableCount) + 2);
    FRow.insert(FRow.begin() + static_cast<std::ptrdiff_t>(at), length - FRow.size(), 0);
    return FRow;
}

void TDataPage::Reset(std::uint32_t owner) {
    FImage.fill(0);
    FImage[0] = kPageData;
    FImage[1] = kPageMarker;
    PutU16(FImage, datapage::kFreeSpace, static_cast<std::uint16_t>(datapage::kInitialFreeSpace));
    PutU32(FImage, datapage::kOwner, owner);
    FRows = 0;
    // Rows are placed downward from the end of the page and slot entries upward from
    // datapage::kSlots, and FFree tracks the space between them.
    FLowest = kPageSize;
    FFree = datapage::kInitialFreeSpace;
}

std::uint8_t TDataPage::Add(TByteSpan row) {
    if (!Fits(row.size())) {
        throw EInvalidArgument("jet: a row of " + std::to_string(row.size()) +
                               " bytes does not fit a page with " + std::to_string(FFree) +
                               " bytes free");
    }
    // Example: a first row of 100 bytes lands at kPageSize - 100, and its slot holds that offset;
    // free space drops by 102, the row plus its 2-byte slot.
    FLowest -= row.size();
    std::copy(row.begin(), row.end(), FImage.begin() + static_cast<std::ptrdiff_t>(FLowest));
    PutU16(FImage, datapage::kSlots + 2 * FRows, static_cast<std::uint16_t>(FLowest));
    const auto number = static_cast<std::uint8_t>(FRows);
    ++FRows;
    FFree -= row.size() + 2;
    PutU16(FImage, datapage::kRowCount, static_cast<std::uint16_t>(FRows));
    PutU16(FImage, datapage::kFreeSpace, static_cast<std::uint16_t>(FFree));
    return number;
}

}  // namespace lyra::jet
