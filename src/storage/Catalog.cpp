#include "storage/Catalog.h"

#include <system_error>

#include "storage/Templates.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra {

std::filesystem::path CatalogPath(const std::filesystem::path& dataFolder) {
    return dataFolder / PathFromUtf8(TUtility::GetBriefProductName() + ".mdb");
}

TCatalogFile EnsureCatalog(const std::filesystem::path& dataFolder) {
    TCatalogFile catalog{CatalogPath(dataFolder), false};
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(catalog.Path, error);
    // Only a file (or a link to one) counts; anything else at the path is written over, which
    // fails for a directory with the system's message.
    if (std::filesystem::is_regular_file(status)) return catalog;
    WriteTemplate(TTemplate::Catalog, catalog.Path);
    catalog.Created = true;
    return catalog;
}

}  // namespace lyra
