#include "JetFuzz.h"

#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "storage/jet/Check.h"
#include "storage/jet/DatabaseFile.h"
#include "storage/jet/Dump.h"
#include "storage/jet/File.h"
#include "text/Error.h"

namespace lyra::fuzz {
namespace {

// A stream that discards what it is given (the dump is run for its decoding, not its text).
class TNullBuffer final : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

}  // namespace

void ReadJetBytes(const std::uint8_t* data, std::size_t size) {
    try {
        jet::TDatabaseFile database(std::make_unique<jet::TMemFile>(
            std::vector<std::uint8_t>(data, data + size), "fuzz.mdb"));
        TNullBuffer buffer;
        std::ostream sink(&buffer);
        for (const jet::TCatalogEntry* table : database.Tables(true)) {
            try {
                jet::DumpTable(database, *table, sink);
            } catch (const ECorruptDatabase&) {
                // The next table may still be readable.
            }
        }
        (void)jet::CheckDatabase(database);
    } catch (const ECorruptDatabase&) {
    } catch (const ENotSupported&) {
    }
}

}  // namespace lyra::fuzz
