// TRecordText: a text field of a snapshot record (TTrack) held in one machine word, because a
// restore holds every track of a library at once and most of a track's thirty text fields are
// empty or short: an empty text takes nothing more, one of up to 7 bytes lives in the word itself,
// and a longer one in a heap block of its exact size (length, bytes, NUL). It reads like a
// std::string (size, empty, data, comparison with any text, output to streams) and turns into a
// std::string, a std::string_view or a std::filesystem::path where one is wanted.
// Thread affinity: none (a value). Ownership: each object owns its block.
#pragma once

#include <bit>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "text/PathText.h"

namespace lyra {

class TRecordText {
public:
    TRecordText() noexcept = default;
    TRecordText(std::string_view text) { Assign(text); }  // NOLINT(google-explicit-constructor)
    TRecordText(const std::string& text)                  // NOLINT(google-explicit-constructor)
        : TRecordText(std::string_view(text)) {}
    TRecordText(const char* text)  // NOLINT(google-explicit-constructor)
        : TRecordText(std::string_view(text)) {}
    TRecordText(const TRecordText& other) : TRecordText(other.View()) {}
    TRecordText(TRecordText&& other) noexcept : FWord(std::exchange(other.FWord, 0)) {}
    ~TRecordText() { Release(); }

    TRecordText& operator=(const TRecordText& other) {
        if (this != &other) Assign(other.View());
        return *this;
    }
    TRecordText& operator=(TRecordText&& other) noexcept {
        std::swap(FWord, other.FWord);
        return *this;
    }
    TRecordText& operator=(std::string_view text) {
        Assign(text);
        return *this;
    }
    TRecordText& operator=(const std::string& text) { return *this = std::string_view(text); }
    TRecordText& operator=(const char* text) { return *this = std::string_view(text); }
    // Appends `text`.
    TRecordText& operator+=(std::string_view text);

    [[nodiscard]] std::size_t size() const noexcept;
    [[nodiscard]] std::size_t length() const noexcept { return size(); }
    [[nodiscard]] bool empty() const noexcept { return FWord == 0; }
    [[nodiscard]] const char* data() const noexcept;
    [[nodiscard]] const char* begin() const noexcept { return data(); }
    [[nodiscard]] const char* end() const noexcept { return data() + size(); }
    [[nodiscard]] char operator[](std::size_t i) const noexcept { return data()[i]; }
    void clear() noexcept {
        Release();
        FWord = 0;
    }

    [[nodiscard]] std::string_view View() const noexcept { return {data(), size()}; }
    [[nodiscard]] std::string str() const { return std::string(View()); }
    operator std::string_view() const noexcept { return View(); }  // NOLINT
    operator std::string() const { return str(); }                 // NOLINT
    operator std::filesystem::path() const { return PathFromUtf8(View()); }  // NOLINT

    friend bool operator==(const TRecordText& a, std::string_view b) noexcept {
        return a.View() == b;
    }
    friend std::strong_ordering operator<=>(const TRecordText& a, std::string_view b) noexcept {
        return a.View() <=> b;
    }
    friend std::string operator+(const TRecordText& a, std::string_view b) {
        return std::string(a.View()).append(b);
    }
    friend std::string operator+(std::string_view a, const TRecordText& b) {
        return std::string(a).append(b.View());
    }
    friend std::ostream& operator<<(std::ostream& out, const TRecordText& text) {
        return out << text.View();
    }

private:
    // The word holds 0 (empty), an inline text (low bit 1: bits 1 to 3 hold the length, bytes 1
    // to 7 the text), or the address of a heap block (malloc aligns it, so its low bit is 0).
    static constexpr std::size_t kInline = sizeof(std::uintptr_t) - 1;
    static_assert(std::endian::native == std::endian::little, "byte 0 holds the low bits");

    [[nodiscard]] bool IsInline() const noexcept { return (FWord & 1U) != 0; }
    [[nodiscard]] const char* Block() const noexcept {
        return reinterpret_cast<const char*>(FWord);  // NOLINT(performance-no-int-to-ptr)
    }
    void Assign(std::string_view text);
    void Release() noexcept;

    std::uintptr_t FWord = 0;
};

inline std::size_t TRecordText::size() const noexcept {
    if (FWord == 0) return 0;
    if (IsInline()) return (FWord >> 1U) & 7U;
    std::uint32_t length = 0;
    std::memcpy(&length, Block(), sizeof length);
    return length;
}

inline const char* TRecordText::data() const noexcept {
    if (FWord == 0) return "";
    if (IsInline()) return reinterpret_cast<const char*>(&FWord) + 1;
    return Block() + sizeof(std::uint32_t);
}

inline void TRecordText::Assign(std::string_view text) {
    std::uintptr_t word = 0;
    if (text.size() <= kInline) {
        if (!text.empty()) {
            word = 1U | (text.size() << 1U);
            std::memcpy(reinterpret_cast<char*>(&word) + 1, text.data(), text.size());
        }
    } else {
        if (text.size() > UINT32_MAX) throw std::bad_alloc();
        const auto length = static_cast<std::uint32_t>(text.size());
        void* block = std::malloc(sizeof length + text.size() + 1);
        if (block == nullptr) throw std::bad_alloc();
        auto* bytes = static_cast<char*>(block);
        std::memcpy(bytes, &length, sizeof length);
        std::memcpy(bytes + sizeof length, text.data(), text.size());
        bytes[sizeof length + text.size()] = '\0';
        word = reinterpret_cast<std::uintptr_t>(block);
    }
    // The old text goes only once the new one is made: `text` may be part of it.
    Release();
    FWord = word;
}

inline TRecordText& TRecordText::operator+=(std::string_view text) {
    if (text.empty()) return *this;
    std::string joined(View());
    joined += text;
    Assign(joined);
    return *this;
}

inline void TRecordText::Release() noexcept {
    if (FWord != 0 && !IsInline()) std::free(reinterpret_cast<void*>(FWord));
}

}  // namespace lyra
