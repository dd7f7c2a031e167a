// A database changed by every kind of statement, for the tests that read what the writer wrote:
// table Songs (AutoNumber key, compressed text with a text index, integers, Yes/No, Double,
// Date/Time, Memo, a unique Long), filled, updated (rows that grow and move, rows that shrink) and
// deleted from, over several transactions.
// Thread affinity: the test's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "storage/jet/Database.h"
#include "storage/jet/TableDesign.h"

namespace lyra::jet::test {

// The Songs table.
[[nodiscard]] TTableDesign SongsTable();
// An empty database with Songs in it, written to `path`.
void MakeSongsDatabase(const std::filesystem::path& path);

struct TSong {
    std::string Name;
    std::int32_t Plays = 0;
    bool Liked = false;
    std::string Lyrics;
    std::int32_t Code = 0;
};
// Inserts a song through the parameterised insert and returns "select @@identity".
std::int32_t InsertSong(TConnection& connection, const TSong& song);

// Runs the sample's statements on the Songs database at `path`: `rows` inserts (one in ten with
// lyrics of 1 to 12 KB, non-ASCII names), then updates and deletes of some of them.
void ChangeSongs(const std::filesystem::path& path, int rows);

}  // namespace lyra::jet::test
