// ILibraryStore: what the music application offers, beyond its scripting interface, to a job that
// replaces the whole library (a restore): whether the library can be saved at all, a checkpoint to
// return to when the job fails half-way, and an explicit save whose failure the job hears of. The
// scripting interface has none of this: without it a restore cannot undo an emptied library, and a
// save that fails when the application quits goes unnoticed.
//
// The application object offers it through QueryInterface (TiTunes asks for it). The stand-in
// application keeps the library in memory and writes its file only when it saves, so for a
// checkpoint it saves what was not saved yet and holds every save back until the changes are kept;
// a rollback reads the untouched file again. A backend for the real application would have to copy
// the application's own library files aside for the checkpoint and put them back (with the
// application stopped) for the rollback, since the real application saves its library whenever it
// likes.
//
// Thread affinity: as the application object (one thread at a time). Ownership: reference counted.
#pragma once

#include <string>

#include "itunes/Com.h"

namespace lyra {

class ILibraryStore : public com::IUnknown {
public:
    static constexpr com::TGuid kIID = com::TGuid::Parse("{6C1F0B7E-3A52-4D8E-9B41-2F7C5E0A9D13}");

    // Why the library could not be saved now, in a few words that name the place (a read-only file
    // system, a folder without write access, a full drive); empty when a save can be expected to
    // succeed. Changes nothing.
    virtual std::string SaveProblem() = 0;
    // The library as it is now becomes the state that Rollback returns to. Changes made before
    // (that the application had not saved) are saved first, so that the state to return to is the
    // one its file holds. Throws EIoError when that save fails.
    virtual void Checkpoint() = 0;
    // Keeps every change made since the checkpoint and saves the library now. Throws EIoError when
    // the library cannot be saved; its file is then as it was before the save.
    virtual void Commit() = 0;
    // Returns the library to the checkpoint: its content as it was then, and its file untouched
    // since. Nothing when there is no checkpoint.
    virtual void Rollback() = 0;
};

}  // namespace lyra
