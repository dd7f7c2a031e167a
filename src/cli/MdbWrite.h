// The writing verbs of `lyrasafe-cli mdb` (MdbLoad.cpp), reached from the mdb command.
// Thread affinity: main thread.
#pragma once

#include <istream>

#include "cli/Commands.h"

namespace lyra::cli {

// mdb create snapshot|catalog FILE: writes the empty template of that kind to FILE.
int CreateDatabase(TArgs args);
// mdb load FILE TABLE: inserts the JSON lines of `in` as rows of TABLE in one transaction.
int LoadRows(TArgs args, std::istream& in);

}  // namespace lyra::cli
