// Date conversions of the stand-in application: UTC seconds since 1970 (how the library keeps
// dates), OLE Automation dates in local time (how the scripting interface hands them out), the
// XML's "YYYY-MM-DDThh:mm:ssZ" form and its local seconds since 1904 ("Play Date").
// Thread affinity: any thread (uses the C library's reentrant time functions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lyra::standin {

// Seconds between 1904-01-01 and 1970-01-01.
inline constexpr std::int64_t kMacEpochOffset = 2082844800;

// Seconds east of UTC of local time at the instant `utcSeconds`.
[[nodiscard]] std::int64_t LocalOffset(std::int64_t utcSeconds);
// UTC seconds of the local wall-clock time `localSeconds` (seconds since 1970 read as local time).
[[nodiscard]] std::int64_t UtcFromLocalSeconds(std::int64_t localSeconds);

// The OLE date in local time of `utcSeconds`, and back (text/OleDate.h does the calendar work).
[[nodiscard]] double OleDateFromUtc(std::int64_t utcSeconds);
[[nodiscard]] std::int64_t UtcFromOleDate(double oleDate);

// "2015-05-13T18:04:06Z" → UTC seconds; empty for text of another form.
[[nodiscard]] std::optional<std::int64_t> ParseIsoUtc(std::string_view text);
[[nodiscard]] std::string FormatIsoUtc(std::int64_t utcSeconds);

}  // namespace lyra::standin
