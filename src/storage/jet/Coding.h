// Bounds-checked little- and big-endian coding of the integers and floats that Jet 4 pages hold.
// Every read takes the buffer it reads from, so it can never run past its end; a read that would
// raises an ECorruptDatabase that names the file, the page and the offset. Writes append to, or overwrite inside, a
// buffer that the caller owns and sized. Never cast a struct over page bytes: decode field by
// field. Thread affinity: any thread; no state.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "text/Error.h"

namespace lyra::jet {

using TBytes = std::vector<std::uint8_t>;
using TByteSpan = std::span<const std::uint8_t>;
using TMutableByteSpan = std::span<std::uint8_t>;

// A bounds-checked reader over one page or one logical byte stream. `Fail` raises an
// ECorruptDatabase naming the file, the page and the offset (page base + offset into the view).
class TByteReader {
public:
    TByteReader(TByteSpan bytes, std::string file, std::uint32_t page, std::uint32_t base = 0)
        : FBytes(bytes), FFile(std::move(file)), FPage(page), FBase(base) {}

    [[nodiscard]] std::size_t Size() const noexcept { return FBytes.size(); }
    [[nodiscard]] TByteSpan Bytes() const noexcept { return FBytes; }
    [[nodiscard]] std::uint32_t PageNumber() const noexcept { return FPage; }
    [[nodiscard]] const std::string& FileName() const noexcept { return FFile; }

    [[nodiscard]] std::uint8_t U8(std::size_t offset) const { return Fetch<std::uint8_t>(offset); }
    [[nodiscard]] std::uint16_t U16(std::size_t offset) const {
        return Fetch<std::uint16_t>(offset);
    }
    [[nodiscard]] std::int16_t I16(std::size_t offset) const { return Fetch<std::int16_t>(offset); }
    [[nodiscard]] std::uint32_t U32(std::size_t offset) const {
        return Fetch<std::uint32_t>(offset);
    }
    [[nodiscard]] std::int32_t I32(std::size_t offset) const { return Fetch<std::int32_t>(offset); }
    [[nodiscard]] std::int64_t I64(std::size_t offset) const { return Fetch<std::int64_t>(offset); }
    [[nodiscard]] float F32(std::size_t offset) const { return Fetch<float>(offset); }
    [[nodiscard]] double F64(std::size_t offset) const { return Fetch<double>(offset); }
    // A 24-bit little-endian value (long-value lengths, page numbers inside row pointers).
    [[nodiscard]] std::uint32_t U24(std::size_t offset) const {
        Need(offset, 3);
        return static_cast<std::uint32_t>(FBytes[offset]) |
               (static_cast<std::uint32_t>(FBytes[offset + 1]) << 8U) |
               (static_cast<std::uint32_t>(FBytes[offset + 2]) << 16U);
    }
    // `length` bytes starting at `offset`.
    [[nodiscard]] TByteSpan Slice(std::size_t offset, std::size_t length) const {
        Need(offset, length);
        return FBytes.subspan(offset, length);
    }
    // A reader over a part of this one, keeping file, page and absolute offsets.
    [[nodiscard]] TByteReader Sub(std::size_t offset, std::size_t length) const {
        Need(offset, length);
        return TByteReader(FBytes.subspan(offset, length), FFile, FPage,
                           FBase + static_cast<std::uint32_t>(offset));
    }
    // Raises ECorruptDatabase for this page at `offset` (relative to this view).
    [[noreturn]] void Fail(std::size_t offset, const std::string& what) const {
        throw ECorruptDatabase(FFile, FPage, FBase + static_cast<std::uint32_t>(offset), what);
    }
    // Raises unless [offset, offset + length) lies inside the view.
    void Need(std::size_t offset, std::size_t length) const {
        if (offset > FBytes.size() || length > FBytes.size() - offset) {
            Fail(offset, "field of " + std::to_string(length) + " bytes runs past the end (" +
                             std::to_string(FBytes.size()) + " bytes)");
        }
    }

private:
    template <typename T>
    [[nodiscard]] T Fetch(std::size_t offset) const {
        static_assert(std::endian::native == std::endian::little, "little-endian hosts only");
        Need(offset, sizeof(T));
        T value;
        std::memcpy(&value, FBytes.data() + offset, sizeof(T));
        return value;
    }

    TByteSpan FBytes;
    std::string FFile;
    std::uint32_t FPage;
    std::uint32_t FBase;
};

// --- Writing into buffers we own -------------------------------------------------------------
// Overwrite helpers require the range to exist (a programming error otherwise: EInvalidArgument).

namespace detail {
inline void CheckRange(TMutableByteSpan bytes, std::size_t offset, std::size_t length) {
    if (offset > bytes.size() || length > bytes.size() - offset) {
        throw EInvalidArgument("jet: write of " + std::to_string(length) + " bytes at " +
                               std::to_string(offset) + " outside a buffer of " +
                               std::to_string(bytes.size()));
    }
}
template <typename T>
inline void Store(TMutableByteSpan bytes, std::size_t offset, T value) {
    static_assert(std::endian::native == std::endian::little, "little-endian hosts only");
    CheckRange(bytes, offset, sizeof(T));
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}
template <typename T>
inline void Append(TBytes& out, T value) {
    static_assert(std::endian::native == std::endian::little, "little-endian hosts only");
    const auto at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}
}  // namespace detail

inline void PutU8(TMutableByteSpan b, std::size_t o, std::uint8_t v) { detail::Store(b, o, v); }
inline void PutU16(TMutableByteSpan b, std::size_t o, std::uint16_t v) { detail::Store(b, o, v); }
inline void PutI16(TMutableByteSpan b, std::size_t o, std::int16_t v) { detail::Store(b, o, v); }
inline void PutU32(TMutableByteSpan b, std::size_t o, std::uint32_t v) { detail::Store(b, o, v); }
inline void PutI32(TMutableByteSpan b, std::size_t o, std::int32_t v) { detail::Store(b, o, v); }
inline void PutI64(TMutableByteSpan b, std::size_t o, std::int64_t v) { detail::Store(b, o, v); }
inline void PutF64(TMutableByteSpan b, std::size_t o, double v) { detail::Store(b, o, v); }
inline void PutU24(TMutableByteSpan b, std::size_t o, std::uint32_t v) {
    detail::CheckRange(b, o, 3);
    b[o] = static_cast<std::uint8_t>(v);
    b[o + 1] = static_cast<std::uint8_t>(v >> 8U);
    b[o + 2] = static_cast<std::uint8_t>(v >> 16U);
}

inline void AppendU8(TBytes& out, std::uint8_t v) { out.push_back(v); }
inline void AppendU16(TBytes& out, std::uint16_t v) { detail::Append(out, v); }
inline void AppendI16(TBytes& out, std::int16_t v) { detail::Append(out, v); }
inline void AppendU32(TBytes& out, std::uint32_t v) { detail::Append(out, v); }
inline void AppendI32(TBytes& out, std::int32_t v) { detail::Append(out, v); }
inline void AppendI64(TBytes& out, std::int64_t v) { detail::Append(out, v); }
inline void AppendF32(TBytes& out, float v) { detail::Append(out, v); }
inline void AppendF64(TBytes& out, double v) { detail::Append(out, v); }
inline void AppendBytes(TBytes& out, TByteSpan bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Big-endian forms, used only inside index keys.
inline void AppendU32BE(TBytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24U));
    out.push_back(static_cast<std::uint8_t>(v >> 16U));
    out.push_back(static_cast<std::uint8_t>(v >> 8U));
    out.push_back(static_cast<std::uint8_t>(v));
}
inline void AppendU24BE(TBytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 16U));
    out.push_back(static_cast<std::uint8_t>(v >> 8U));
    out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace lyra::jet
