/*
 * Makes sure the data folder and the catalog in it exist, and returns the catalog's path. The
 * program version is written to the settings as DbVersion only when EnsureCatalog reports that it
 * has just created the catalog, so a catalog that already existed keeps its recorded version.
 */
#include "cli/UserCatalog.h"

#include <system_error>

#include "storage/Catalog.h"
#include "text/Error.h"
#include "text/Settings.h"
#include "text/Utility.h"

namespace lyra::cli {

std::filesystem::path EnsureUserCatalog() {
    const std::filesystem::path dataFolder = TUtility::GetDataFolder();
    std::error_code error;
    std::filesystem::create_directories(dataFolder, error);
    // The error_code form of create_directories does not throw, and a folder that already exists
    // sets no error.
    if (error) throw EIoError("cannot create the data folder", dataFolder, error);
    const TCatalogFile catalog = EnsureCatalog(dataFolder);
    if (catalog.Created) {
        try {
            TSettings settings(TSettings::DefaultFileName());
            TConfig config = settings.LoadConfig();
            config.DbVersion = TUtility::GetProgramVersion();
            settings.SaveConfig(config);
        } catch (const ELyraError&) {
            // A settings file that is broken or cannot be written stays as it is.
        }
    }
    return catalog.Path;
}

}  // namespace lyra::cli
