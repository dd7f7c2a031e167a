// `lyrasafe-cli config`: the settings that the window's Options dialog sets, and the others of the
// settings file, read and written through the same settings class as the window program.
//   config                  every setting: KEY<TAB>VALUE, and <TAB>(default) when the file lacks it
//   config get KEY          its value as the program uses it
//   config set KEY VALUE    changes it in the file (other elements of the file stay as they are)
//   config unset KEY        removes it from the file, so that it takes its default
//   config path             where the settings file is
#include <filesystem>
#include <iostream>
#include <string>

#include "cli/Commands.h"
#include "text/Error.h"
#include "text/PathText.h"
#include "text/Settings.h"

namespace lyra::cli {
namespace {

const TSettingInfo& Setting(const std::string& key) {
    if (const TSettingInfo* setting = TSettings::Find(key)) return *setting;
    std::string known;
    for (const TSettingInfo& setting : TSettings::Known()) {
        known += (known.empty() ? "" : ", ") + std::string(setting.Key);
    }
    throw EUsage{"config: no setting '" + key + "'; the settings are " + known};
}

void Expect(TArgs args, std::size_t count, const std::string& usage) {
    if (args.size() < count) throw EUsage{"config: give " + usage};
    if (args.size() > count) {
        throw EUsage{"config: unexpected argument '" + args[count] + "' (give " + usage + ")"};
    }
}

int Show(const TSettings& settings) {
    const TConfig config = settings.LoadConfig();
    for (const TSettingInfo& setting : TSettings::Known()) {
        std::cout << setting.Key << '\t' << TSettings::ValueOf(config, setting);
        if (!settings.ReadString(setting.Key)) std::cout << "\t(default)";
        std::cout << '\n';
    }
    return kExitOk;
}

int Set(TSettings& settings, const TSettingInfo& setting, const std::string& value) {
    if (!setting.Settable) {
        throw EUsage{"config: " + std::string(setting.Key) +
                     " is recorded by the program and cannot be set"};
    }
    std::string stored;
    try {
        stored = TSettings::ParseValue(setting, value);
    } catch (const EInvalidArgument& refused) {
        throw EUsage{"config: " + std::string(refused.what())};
    }
    if (setting.Key == TSettings::kBackupFolder) {
        // A folder as the user named it from where they are.
        stored = PathToUtf8(std::filesystem::absolute(PathFromUtf8(stored)).lexically_normal());
        if (stored.size() > 1 && stored.back() == '/') stored.pop_back();
    }
    settings.WriteString(setting.Key, stored);
    settings.Flush();
    return kExitOk;
}

}  // namespace

int RunConfig(TArgs args) {
    TSettings settings(TSettings::DefaultFileName());
    if (args.empty()) return Show(settings);
    const std::string& action = args[0];
    const TArgs rest = args.subspan(1);
    if (action == "path") {
        Expect(rest, 0, "no more arguments");
        std::cout << PathToUtf8(settings.FileName()) << '\n';
        return kExitOk;
    }
    if (action == "get") {
        Expect(rest, 1, "a KEY");
        std::cout << TSettings::ValueOf(settings.LoadConfig(), Setting(rest[0])) << '\n';
        return kExitOk;
    }
    if (action == "set") {
        Expect(rest, 2, "a KEY and a VALUE");
        return Set(settings, Setting(rest[0]), rest[1]);
    }
    if (action == "unset") {
        Expect(rest, 1, "a KEY");
        const TSettingInfo& setting = Setting(rest[0]);
        if (!setting.Settable) {
            throw EUsage{"config: " + std::string(setting.Key) +
                         " is recorded by the program and cannot be unset"};
        }
        settings.Remove(setting.Key);
        settings.Flush();
        return kExitOk;
    }
    throw EUsage{"config: unknown action '" + action + "'; say get, set, unset or path"};
}

}  // namespace lyra::cli
