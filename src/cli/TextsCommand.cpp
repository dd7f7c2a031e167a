// lyrasafe-cli texts [--language ID]: the whole text table in one language, one "key<TAB>text"
// line per key in table order. The translators' and testers' view of the table.
#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/Help.h"
#include "text/Settings.h"
#include "text/Utility.h"

namespace lyra::cli {
namespace {

std::int32_t ParseLanguageId(const std::string& text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw EUsage{
            "--language needs a decimal language identifier such as 1033, 1036 or 2052, "
            "not '" +
            text + "'"};
    }
    return value;
}

// The language the window program would speak: the settings file's, else the system default.
std::int32_t ConfiguredLanguageId() {
    const TSettings settings(TSettings::DefaultFileName());
    return settings.LoadConfig().LanguageId;
}

}  // namespace

int RunTexts(TArgs args) {
    std::optional<std::int32_t> languageId;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        constexpr std::string_view kOption = "--language";
        if (arg == kOption) {
            if (i + 1 == args.size()) throw EUsage{MissingValue("--language")};
            languageId = ParseLanguageId(args[++i]);
        } else if (arg.starts_with(std::string(kOption) + "=")) {
            languageId = ParseLanguageId(arg.substr(kOption.size() + 1));
        } else {
            throw EUsage{"texts: unexpected argument '" + arg + "'"};
        }
    }
    const std::int32_t language = languageId ? *languageId : ConfiguredLanguageId();
    std::string out;
    for (const std::string_view key : TUtility::Keys()) {
        out += key;
        out += '\t';
        out += TUtility::GetString(key, language);
        out += '\n';
    }
    std::cout << out << std::flush;
    return std::cout ? kExitOk : kExitError;
}

}  // namespace lyra::cli
