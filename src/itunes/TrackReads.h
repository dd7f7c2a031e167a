// TTrackReads: the properties of one track that several steps of a job read (the media copy, the
// snapshot's row, the summary's size and place), each asked of the application once. With the
// real application every question is a call into its process, and those calls are most of a
// job's time. Values are read on first use, so a track that a step leaves early costs only what
// that step asked; a failing question fails where it is asked, as it would without the cache.
// Thread affinity: the track's (the session's thread). Ownership: the views it queried; the
// track itself is the caller's and must outlive this object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "itunes/Com.h"
#include "itunes/iTunesLib_TLB.h"

namespace lyra {

class TTrackReads {
public:
    explicit TTrackReads(IITTrack& track) noexcept : FTrack(track) {}

    [[nodiscard]] IITTrack& Track() const noexcept { return FTrack; }

    [[nodiscard]] ITTrackKind Kind();
    [[nodiscard]] const std::string& Name();
    [[nodiscard]] const std::string& Artist();
    [[nodiscard]] const std::string& Album();
    [[nodiscard]] std::int32_t Size();
    [[nodiscard]] std::int32_t TrackDatabaseID();
    [[nodiscard]] double ModificationDate();

    // The track's file view, or null when it has none.
    [[nodiscard]] IITFileOrCDTrack* File();
    // The track's URL view, or null when it has none.
    [[nodiscard]] IITURLTrack* Url();

    // Of the file view (File() must not be null).
    [[nodiscard]] const std::string& Location();
    [[nodiscard]] std::int32_t Size64High();
    [[nodiscard]] std::int32_t Size64Low();
    // Of the URL view (Url() must not be null).
    [[nodiscard]] const std::string& URL();

private:
    IITTrack& FTrack;
    std::optional<ITTrackKind> FKind;
    std::optional<std::string> FName;
    std::optional<std::string> FArtist;
    std::optional<std::string> FAlbum;
    std::optional<std::int32_t> FSize;
    std::optional<std::int32_t> FTrackDatabaseID;
    std::optional<double> FModificationDate;
    std::optional<TComPtr<IITFileOrCDTrack>> FFile;
    std::optional<TComPtr<IITURLTrack>> FUrlView;
    std::optional<std::string> FLocation;
    std::optional<std::int32_t> FSize64High;
    std::optional<std::int32_t> FSize64Low;
    std::optional<std::string> FUrl;
};

}  // namespace lyra
