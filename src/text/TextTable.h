// The rows of the program's text table: every user-visible text under its key, in English, French
// and Simplified Chinese, as UTF-8. Only TUtility reads it; everyone else asks TUtility::GetString.
// A text may hold the markers {ProductName}, {CompanyName} and {Version}, which the lookup replaces
// by the product name, the company name and the product version of the running program.
// Thread affinity: any thread; constant data.
#pragma once

#include <span>
#include <string_view>

namespace lyra::detail {

struct TTextRow {
    std::string_view Key;
    std::string_view English;
    std::string_view French;
    std::string_view Chinese;
};

// Every row in table order (the order in which the texts command lists them).
[[nodiscard]] std::span<const TTextRow> TextRows();

inline constexpr std::string_view kProductNameMarker = "{ProductName}";
inline constexpr std::string_view kCompanyNameMarker = "{CompanyName}";
inline constexpr std::string_view kVersionMarker = "{Version}";

}  // namespace lyra::detail
