// gen-templates: writes the two empty template databases, iTunesBlank.mdb (a backup's snapshot)
// and LyrasafeBlank.mdb (the catalog), from the schema in storage/Schema.h through the engine's
// database builder. The build runs it and compiles the files into the program.
//
// The files are reproducible: the same schema gives the same bytes. Their creation date is the
// constant kTemplateCreationDate of storage/Templates.h rather than the clock's, because the date
// is written into the header and masks its password area.
//
// Usage: gen-templates OUTPUT_FOLDER
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/Schema.h"
#include "storage/Templates.h"
#include "storage/jet/DatabaseBuilder.h"
#include "storage/jet/Format.h"

namespace {

void GenerateTemplate(lyra::TTemplate kind, const std::filesystem::path& path) {
    std::vector<lyra::jet::TTableDesign> tables;
    for (const lyra::jet::TTableDesign* table : lyra::TemplateTables(kind))
        tables.push_back(*table);
    const std::size_t size = lyra::TemplateFileSize(kind);
    lyra::jet::TDatabaseOptions options;
    options.CreationDate = lyra::kTemplateCreationDate;
    options.MinimumPages = static_cast<std::uint32_t>(size / lyra::jet::kPageSize);
    const lyra::jet::TBytes bytes = lyra::jet::BuildEmptyDatabase(std::move(tables), options);
    if (bytes.size() != size) {
        throw std::runtime_error(path.filename().string() + " takes " +
                                 std::to_string(bytes.size()) + " bytes instead of " +
                                 std::to_string(size));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: gen-templates OUTPUT_FOLDER\n");
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        GenerateTemplate(lyra::TTemplate::Snapshot, folder / "iTunesBlank.mdb");
        GenerateTemplate(lyra::TTemplate::Catalog, folder / "LyrasafeBlank.mdb");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gen-templates: %s\n", error.what());
        return 1;
    }
    return 0;
}
