// The schema of our two database files, written once: the snapshot (tables Track, Playlist,
// PlaylistTrack, Backup, and CopyChecksum, ours alone, which snapshots made by earlier versions
// lack) and the catalog (table Backup). Column order is part of the file format:
// readers take the columns of "select *" by position. The template generator builds the empty
// databases from these descriptions, and the data access object checks opened files against them.
// Thread affinity: any thread; constant data.
#pragma once

#include <vector>

#include "storage/jet/TableDesign.h"

namespace lyra {

// Which empty database a new file is made from.
enum class TTemplate {
    Snapshot,  // "iTunesBlank": iTunes.mdb of a backup folder
    Catalog,   // "LyrasafeBlank": Lyrasafe.mdb in the data folder
};

[[nodiscard]] const jet::TTableDesign& TrackTableDesign();
[[nodiscard]] const jet::TTableDesign& PlaylistTableDesign();
[[nodiscard]] const jet::TTableDesign& PlaylistTrackTableDesign();
[[nodiscard]] const jet::TTableDesign& BackupTableDesign();
[[nodiscard]] const jet::TTableDesign& CopyChecksumTableDesign();

// The user tables of a template, in the order they are created.
[[nodiscard]] std::vector<const jet::TTableDesign*> TemplateTables(TTemplate kind);

// The size of a template file in bytes: 327,680 for the snapshot, 233,472 for the catalog.
[[nodiscard]] std::size_t TemplateFileSize(TTemplate kind);

}  // namespace lyra
