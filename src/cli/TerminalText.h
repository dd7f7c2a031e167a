// Text from a library, a snapshot or the catalog made safe to print: such text is outside input,
// and a name holding ESC or an OSC sequence must not reach the terminal and act on it (move the
// cursor, set the title, write to the clipboard), nor a name of any length flood the output.
// Thread affinity: any thread; no state. Ownership: values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lyra::cli {

// How much of a name the command line echoes, in bytes (a longer one ends in "…").
inline constexpr std::size_t kShownNameBytes = 256;

// `text` with every control character written as a visible escape: C0 characters (but the line
// feed when `keepLineBreaks`) and DEL as "\xNN", C1 characters (U+0080 to U+009F, which some
// terminals obey as ESC sequences) as "\u00NN", and each byte of ill-formed UTF-8 as "\xNN". A
// backslash stays as it is. Everything else, other scripts included, is kept.
[[nodiscard]] std::string EscapeControls(std::string_view text, bool keepLineBreaks = false);

// A name as the command line echoes it: shortened to kShownNameBytes, then escaped (line breaks
// too, so that one name stays on one line and in its column).
[[nodiscard]] std::string ShownName(std::string_view name);

// A message (a report, an error) that may quote names: escaped, its line breaks kept.
[[nodiscard]] inline std::string ShownMessage(std::string_view message) {
    return EscapeControls(message, true);
}

}  // namespace lyra::cli
