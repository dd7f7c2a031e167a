#!/usr/bin/env python3
"""Writes a music library of COUNT tracks for the kill campaign: one small media file per track
(copies of SAMPLE, a silent MP3 that the stand-in application can read) under OUT/Media/artist/album,
and two Library XML files over them: OUT/library-a.xml with every track, and OUT/library-b.xml
without every 25th track, so that a backup of one and of the other can be told apart by their track
counts. Both have a few plain playlists and a folder of playlists.

Usage: make-library.py SAMPLE.mp3 OUT COUNT
"""
import os
import shutil
import sys
import urllib.parse

TRACKS_PER_ALBUM = 12
ALBUMS_PER_ARTIST = 4


def file_url(path):
    return "file://" + urllib.parse.quote(path)


def track_xml(track_id, name, artist, album, number, path, size):
    return (
        f"\t\t<key>{track_id}</key>\n\t\t<dict>\n"
        f"\t\t\t<key>Track ID</key><integer>{track_id}</integer>\n"
        f"\t\t\t<key>Name</key><string>{name}</string>\n"
        f"\t\t\t<key>Artist</key><string>{artist}</string>\n"
        f"\t\t\t<key>Album</key><string>{album}</string>\n"
        f"\t\t\t<key>Kind</key><string>MPEG audio file</string>\n"
        f"\t\t\t<key>Size</key><integer>{size}</integer>\n"
        f"\t\t\t<key>Total Time</key><integer>1045</integer>\n"
        f"\t\t\t<key>Track Number</key><integer>{number}</integer>\n"
        f"\t\t\t<key>Track Type</key><string>File</string>\n"
        f"\t\t\t<key>Location</key><string>{file_url(path)}</string>\n"
        f"\t\t</dict>\n"
    )


def playlist_xml(playlist_id, name, items, parent=None, folder=False, master=False):
    out = f"\t\t<dict>\n\t\t\t<key>Name</key><string>{name}</string>\n"
    if master:
        out += "\t\t\t<key>Master</key><true/>\n\t\t\t<key>Visible</key><false/>\n"
    out += f"\t\t\t<key>Playlist ID</key><integer>{playlist_id}</integer>\n"
    out += f"\t\t\t<key>Playlist Persistent ID</key><string>{playlist_id:016X}</string>\n"
    if parent is not None:
        out += f"\t\t\t<key>Parent Persistent ID</key><string>{parent:016X}</string>\n"
    if folder:
        out += "\t\t\t<key>Folder</key><true/>\n"
    if items:
        out += "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n"
        for item in items:
            out += f"\t\t\t\t<dict><key>Track ID</key><integer>{item}</integer></dict>\n"
        out += "\t\t\t</array>\n"
    return out + "\t\t</dict>\n"


def write_library(path, music_folder, tracks):
    ids = [t[0] for t in tracks]
    out = [
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" '
        '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0">\n<dict>\n'
        "\t<key>Major Version</key><integer>1</integer>\n"
        "\t<key>Minor Version</key><integer>1</integer>\n"
        "\t<key>Application Version</key><string>12.13.0.9</string>\n"
        f"\t<key>Music Folder</key><string>{file_url(music_folder + '/')}</string>\n"
        "\t<key>Tracks</key>\n\t<dict>\n"
    ]
    out += [track_xml(*t) for t in tracks]
    out.append("\t</dict>\n\t<key>Playlists</key>\n\t<array>\n")
    out.append(playlist_xml(1, "Library", ids, master=True))
    next_id = 2
    for n in range(4):
        out.append(playlist_xml(next_id, f"Plain {n + 1}", ids[n::7][:150]))
        next_id += 1
    folder_id = next_id
    out.append(playlist_xml(folder_id, "Mixes", [], folder=True))
    for n in range(3):
        next_id += 1
        out.append(playlist_xml(next_id, f"Mix {n + 1}", ids[n::11][:80], parent=folder_id))
    out.append("\t</array>\n</dict>\n</plist>\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(out))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sample, out_dir, count = sys.argv[1], os.path.abspath(sys.argv[2]), int(sys.argv[3])
    size = os.path.getsize(sample)
    tracks = []
    for i in range(count):
        album_index = i // TRACKS_PER_ALBUM
        artist = f"Artist {album_index // ALBUMS_PER_ARTIST + 1:03d}"
        album = f"Album {album_index + 1:04d}"
        number = i % TRACKS_PER_ALBUM + 1
        name = f"Track {i + 1:05d}"
        path = os.path.join(out_dir, "Media", artist, album, f"{number:02d} {name}.mp3")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(sample, path)
        tracks.append((1000 + i, name, artist, album, number, path, size))
    write_library(os.path.join(out_dir, "library-a.xml"), out_dir, tracks)
    write_library(os.path.join(out_dir, "library-b.xml"), out_dir,
                  [t for i, t in enumerate(tracks) if i % 25 != 24])


if __name__ == "__main__":
    main()
