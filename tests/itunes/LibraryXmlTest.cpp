#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "StandinSupport.h"
#include "itunes/standin/Dates.h"
#include "itunes/standin/DemoLibrary.h"
#include "itunes/standin/LibraryXml.h"
#include "itunes/standin/Plist.h"
#include "support/TestSupport.h"
#include "text/Error.h"

namespace lyra {
namespace {

using namespace lyra::test;
using standin::TLibrary;

// One sample file and the counts it must load to; the kinds need not add up, since the first row
// holds 388 + 7 = 395 of 402 tracks, so seven are of neither kind.
struct TFixtureCase {
    const char* File;
    std::size_t Tracks, FileTracks, UrlTracks, Playlists;  // playlists besides the library's
};
// File names are looked up under the itunes-xml fixture folder.
const TFixtureCase kFixtures[] = {
    {"libpytunes__Test_Library.xml", 402, 388, 7, 10},
    {"beets__itunes_library_windows.xml", 3, 3, 0, 1},
    {"itunes_smartplaylist__library_minimal.xml", 2, 2, 0, 1},
};

TEST(LibraryXml, EveryFixtureLoads) {
    for (const TFixtureCase& c : kFixtures) {
        SCOPED_TRACE(c.File);
        auto library = standin::LoadLibraryXml(Fixture(std::string("itunes-xml/") + c.File));
        // The master playlist's items list every track, so its size is the track count.
        const auto& tracks = library->ItemsOf(*library->Master());
        EXPECT_EQ(tracks.size(), c.Tracks);
        std::size_t files = 0, urls = 0;
        for (const auto& entry : tracks) {
            // Adding a bool adds 1 for each match.
            files += entry.Track->Kind == ITTrackKind::ITTrackKindFile;
            urls += entry.Track->Kind == ITTrackKind::ITTrackKindURL;
        }
        EXPECT_EQ(files, c.FileTracks);
        EXPECT_EQ(urls, c.UrlTracks);
        // Playlists() leaves out the master playlist, matching the table's last column.
        EXPECT_EQ(library->Playlists().size(), c.Playlists);
        // Every folder comes before what it holds.
        std::set<const standin::TLibPlaylist*> seen;
        for (const auto& playlist : library->Playlists()) {
            if (playlist->Parent) {
                // Parent must point, by address, to an entry already seen earlier in the same
                // list.
                EXPECT_TRUE(seen.contains(playlist->Parent.get()));
            }
            seen.insert(playlist.get());
        }
    }
}

TEST(LibraryXml, ReadsTheFixturesValuesInTheirUnits) {
    auto beets = standin::LoadLibraryXml(Fixture("itunes-xml/beets__itunes_library_windows.xml"));
    const auto& tracks = beets->ItemsOf(*beets->Master());
    ASSERT_FALSE(tracks.empty());
    const auto& first = *tracks.front().Track;
    // A Windows location comes back as a drive path in backslash form, percent-decoded.
    EXPECT_EQ(first.Location.substr(1, 2), ":\\");
    EXPECT_EQ(first.Location.find('%'), std::string::npos);
    EXPECT_EQ(beets->Master()->Name, "Bibliotheek");
    const auto& music = *beets->Playlists().front();
    // The file's raw kind 4 is kept as read and also given as the music special kind.
    EXPECT_EQ(music.DistinguishedKind, 4);
    EXPECT_EQ(music.SpecialKind, ITUserPlaylistSpecialKind::ITUserPlaylistSpecialKindMusic);

    auto pytunes = standin::LoadLibraryXml(Fixture("itunes-xml/libpytunes__Test_Library.xml"));
    std::size_t bigFiles = 0, neverPlayed = 0, remote = 0;
    for (const auto& entry : pytunes->ItemsOf(*pytunes->Master())) {
        // 0xFFFFFFFF is the largest 32-bit unsigned value, so these sizes need 64 bits; nine
        // tracks in this fixture exceed it.
        bigFiles += entry.Track->Size > 0xFFFFFFFFLL;
        // The raw Track Type string is kept; seven tracks carry Remote.
        remote += entry.Track->TrackType == "Remote";
        // A track counts here when it has plays but no play date.
        neverPlayed += !entry.Track->PlayDate && entry.Track->PlayCount > 0;
    }
    EXPECT_EQ(bigFiles, 9u);
    EXPECT_EQ(remote, 7u);
    EXPECT_GT(neverPlayed, 0u);  // the 2040 "never" date does not count as a play date

    // An orphan parent makes the playlist top-level; smart rules make it smart.
    auto minimal =
        standin::LoadLibraryXml(Fixture("itunes-xml/itunes_smartplaylist__library_minimal.xml"));
    const auto& smart = *minimal->Playlists().front();
    EXPECT_FALSE(smart.Parent);
    EXPECT_TRUE(smart.Smart);
    // ItemsOf takes a non-const playlist, hence the cast; both tracks belong to the smart
    // playlist.
    EXPECT_EQ(minimal->ItemsOf(const_cast<standin::TLibPlaylist&>(smart)).size(), 2u);
}

TEST(LibraryXml, SavedAndLoadedAgainIsTheSame) {
    TTempDir dir;
    std::vector<std::filesystem::path> sources;
    for (const TFixtureCase& c : kFixtures)
        sources.push_back(Fixture(std::string("itunes-xml/") + c.File));
    // The demo library is built in the temporary directory and round-tripped together with the
    // samples.
    sources.push_back(standin::CreateDemoLibrary(dir / "demo"));
    for (const auto& source : sources) {
        SCOPED_TRACE(source.filename().string());
        auto first = standin::LoadLibraryXml(source);
        const auto saved = dir / "saved.xml";
        // Every source is saved to the same path, which each later save overwrites.
        standin::SaveLibraryXml(*first, saved);
        auto second = standin::LoadLibraryXml(saved);
        // Describe reduces a library to one comparable value, so any field lost on save or load
        // shows up as a difference.
        EXPECT_EQ(Describe(*second), Describe(*first));
        // And once more: the file is stable.
        standin::SaveLibraryXml(*second, dir / "again.xml");
        EXPECT_EQ(Describe(*standin::LoadLibraryXml(dir / "again.xml")), Describe(*second));
    }
}

// The rules that the application's own files follow, checked on a written file.
TEST(LibraryXml, WrittenFilesFollowTheFormatsRules) {
    TTempDir dir;
    auto library = standin::LoadLibraryXml(standin::CreateDemoLibrary(dir / "demo"));
    const std::string xml = standin::WriteLibraryXml(*library);
    // rfind at position 0 tests that the text starts with the declaration.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(xml.find("<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\""),
              std::string::npos);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(xml.c_str()));
    pugi::xml_node root = document.child("plist").child("dict");
    std::vector<std::string> keys;
    for (pugi::xml_node key : root.children("key")) keys.push_back(key.child_value());
    const std::vector<std::string> expectedStart = {
        "Major Version", "Minor Version",        "Date",         "Application Version",
        "Features",      "Show Content Ratings", "Music Folder", "Library Persistent ID"};
    ASSERT_GE(keys.size(), expectedStart.size() + 2);
    // The first eight top-level keys must come in this order, and Tracks and Playlists must be the
    // last two.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 8), expectedStart);
    EXPECT_EQ(keys[keys.size() - 2], "Tracks");
    EXPECT_EQ(keys.back(), "Playlists");

    // Persistent ids are sixteen upper-case hex digits.
    const std::regex hex16("[0-9A-F]{16}");
    // Returns the element after the matching key, or, when the key is missing, an empty node that
    // converts to false.
    auto value = [](pugi::xml_node dict, const char* key) {
        for (pugi::xml_node k : dict.children("key")) {
            if (std::string(k.child_value()) == key) return k.next_sibling();
        }
        return pugi::xml_node();
    };
    EXPECT_TRUE(std::regex_match(value(root, "Library Persistent ID").child_value(), hex16));
    std::size_t trackCount = 0;
    for (pugi::xml_node track : value(root, "Tracks").children("dict")) {
        ++trackCount;
        EXPECT_TRUE(std::regex_match(value(track, "Persistent ID").child_value(), hex16));
        const std::string type = value(track, "Track Type").child_value();
        const std::string location = value(track, "Location").child_value();
        if (type == "File") {
            EXPECT_EQ(location.rfind("file://", 0), 0u) << location;
        }
        // Spaces are percent-encoded, so no location, whatever the track type, may contain one.
        EXPECT_EQ(location.find(' '), std::string::npos) << location;
    }
    // There is one dict per track, as many as the library holds.
    EXPECT_EQ(trackCount, library->TrackCount());

    // Filled in as playlists are read, so a parent lookup sees only earlier entries.
    std::map<std::string, bool> earlierFolders;  // persistent id → is a folder
    bool first = true;
    for (pugi::xml_node playlist : value(root, "Playlists").children("dict")) {
        // The first key of each playlist dict is its name.
        EXPECT_EQ(std::string(playlist.child("key").child_value()), "Name");
        const std::string id = value(playlist, "Playlist Persistent ID").child_value();
        EXPECT_TRUE(std::regex_match(id, hex16));
        // Counts the dict children of Playlist Items; this is zero when the key is absent, since
        // an empty node has no children.
        const std::size_t items =
            std::distance(value(playlist, "Playlist Items").children("dict").begin(),
                          value(playlist, "Playlist Items").children("dict").end());
        if (first) {
            // The library playlist first: hidden, holding every track.
            EXPECT_EQ(std::string(value(playlist, "Master").name()), "true");
            EXPECT_EQ(std::string(value(playlist, "Visible").name()), "false");
            EXPECT_EQ(items, trackCount);
            first = false;
        }
        if (pugi::xml_node parent = value(playlist, "Parent Persistent ID")) {
            // The parent must already have been written and must be a folder.
            ASSERT_TRUE(earlierFolders.contains(parent.child_value()));
            EXPECT_TRUE(earlierFolders[parent.child_value()]);
        }
        // A folder is marked by the presence of its Folder key.
        earlierFolders[id] = static_cast<bool>(value(playlist, "Folder"));
        if (value(playlist, "Folder")) {
            EXPECT_GT(items, 0u);  // a folder lists what it holds
        }
    }
}

TEST(LibraryXml, FileUrls) {
    struct TCase {
        const char* Path;
        const char* Url;
    };
    const TCase cases[] = {
        {"/home/ann/Music/My Song.mp3", "file:///home/ann/Music/My%20Song.mp3"},
        {"C:\\Users\\Ann\\Music\\Björk & Co\\100% #1?.mp3",
         "file://localhost/C:/Users/Ann/Music/Bj%C3%B6rk%20&%20Co/100%25%20%231%3F.mp3"},
        {"\\\\server\\share\\a.mp3", "file://localhost//server/share/a.mp3"},
        {"/music/It's (live).mp3", "file:///music/It's%20(live).mp3"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(standin::FileUrlFromPath(c.Path), c.Url);
        EXPECT_EQ(standin::PathFromFileUrl(c.Url), c.Path);
    }
    // A localhost URL without a drive letter reads back as a POSIX path.
    EXPECT_EQ(standin::PathFromFileUrl("file://localhost/Users/ann/x.m4a"), "/Users/ann/x.m4a");
    // A drive-letter URL reads back with backslashes, and the percent-encoded UTF-8 is decoded
    // into its character.
    EXPECT_EQ(standin::PathFromFileUrl("file://localhost/G:/Muziek/%E2%9D%A6.mp3"),
              "G:\\Muziek\\\u2766.mp3");
}

TEST(LibraryXml, Dates) {
    // One day is 86400 seconds, so one day and one second after the epoch is 86401.
    EXPECT_EQ(standin::ParseIsoUtc("1970-01-02T00:00:01Z"), 86401);
    EXPECT_EQ(standin::FormatIsoUtc(1431540246), "2015-05-13T18:04:06Z");
    EXPECT_EQ(standin::ParseIsoUtc(standin::FormatIsoUtc(1431540246)), 1431540246);
    // A space in place of T is refused and no value is returned.
    EXPECT_FALSE(standin::ParseIsoUtc("2015-05-13 18:04:06"));
    // The OLE date conversion round-trips whole seconds.
    EXPECT_EQ(standin::UtcFromOleDate(standin::OleDateFromUtc(1431540246)), 1431540246);
    // Every field at its edges, and years outside four digits.
    EXPECT_EQ(standin::FormatIsoUtc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(standin::FormatIsoUtc(-1), "1969-12-31T23:59:59Z");
    EXPECT_EQ(standin::FormatIsoUtc(-62135596800), "0001-01-01T00:00:00Z");
    EXPECT_EQ(standin::FormatIsoUtc(253402300799), "9999-12-31T23:59:59Z");
    // One second past the end of year 9999 is printed with a five-digit year.
    EXPECT_EQ(standin::FormatIsoUtc(253402300800), "10000-01-01T00:00:00Z");
}

// An element's text as the reader gives it: plain, with references, in a CDATA section (alone,
// or after plain text); the reader is then past the element's closing tag.
TEST(PlistReader, ReadsTextInEveryForm) {
    const struct {
        std::string Xml;
        std::string Text;
    } cases[] = {
        {"<string>plain</string>", "plain"},
        {"<string></string>", ""},
        {"<string>a &#38; b</string>", "a & b"},
        {"<string><![CDATA[x<y]]></string>", "x<y"},
        {"<string>before <![CDATA[<b>]]> after</string>", "before <b> after"},
        {"<string>!</string>", "!"},
    };
    for (const auto& c : cases) {
        // The trailing <true/> lets the test check where the reader stopped.
        const std::string xml = c.Xml + "<true/>";
        standin::TPlistReader reader(xml, "test.xml");
        const standin::TPlistReader::TTag open = reader.NextTag();
        // Text consumes the content up to and including the closing tag of the element that
        // NextTag opened.
        EXPECT_EQ(reader.Text(open), c.Text) << c.Xml;
        EXPECT_EQ(reader.NextTag().Name, "true") << c.Xml;  // past the closing tag
    }
}

TEST(LibraryXml, TextIsEscapedAsTheApplicationWritesIt) {
    const struct {
        std::string Text;
        std::string Written;
    } cases[] = {
        {"", ""},
        {"plain text, ünïcødé ♪", "plain text, ünïcødé ♪"},
        {"&", "&#38;"},
        {"a<b>c&d", "a&#60;b&#62;c&#38;d"},
        {"<<>>", "&#60;&#60;&#62;&#62;"},
        {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
        {std::string("nul\0bell\x07"
                     "end\x1F",
                     13),
         "nul\xEF\xBF\xBD"
         "bell\xEF\xBF\xBD"
         "end\xEF\xBF\xBD"},
    };
    // Only &, < and > become decimal character references. Tabs, line feeds and carriage returns
    // are kept. Other control bytes, including the NUL kept by the explicit length 13, become
    // U+FFFD in UTF-8.
    for (const auto& c : cases) {
        // Escaped text is appended after what out already holds, which stays untouched.
        std::string out = "before ";
        standin::AppendEscaped(out, c.Text);
        EXPECT_EQ(out, "before " + c.Written) << c.Text;
    }
}

TEST(LibraryXml, ByteToEscapeIsFoundWhereverItLiesInLongText) {
    // Long text is looked at 8 bytes at a time: every place in and after the first words, with
    // bytes above 0x7F and white space that stays as it is around it.
    const std::string around = "Ab\xC3\xA9 cd\xE2\x99\xAA\tefgh ijkl\nmnop qrst uvwx";
    const std::pair<char, std::string> escapes[] = {{'&', "&#38;"},
                                                    {'<', "&#60;"},
                                                    {'>', "&#62;"},
                                                    {'\x01', "\xEF\xBF\xBD"},
                                                    {'\x1F', "\xEF\xBF\xBD"}};
    // Each escape byte is inserted at every offset from 0 up to and including the end, so it falls
    // at every position within and after the 8-byte blocks.
    for (std::size_t at = 0; at <= around.size(); ++at) {
        for (const auto& [byte, written] : escapes) {
            std::string text = around;
            text.insert(at, 1, byte);
            std::string expected = around;
            expected.insert(at, written);
            std::string out;
            standin::AppendEscaped(out, text);
            // Only the inserted byte is rewritten; the surrounding UTF-8 and white space come out
            // unchanged.
            EXPECT_EQ(out, expected) << "at " << at << ", byte " << static_cast<int>(byte);
        }
    }
    std::string out;
    standin::AppendEscaped(out, around);
    // With nothing to escape, the output equals the input.
    EXPECT_EQ(out, around);
}

TEST(LibraryXml, BadFilesAreRefusedWithWhereAndWhy) {
    struct TCase {
        const char* Xml;
        const char* Expected;
    };
    const TCase cases[] = {
        {"<plist><dict><key>Tracks</key>", "offset 30: the text ends too early"},
        {"<html/>", "offset 0: <plist> was expected"},
        {"<plist><dict><key>Application Version</key><string>1&bogus;</string></dict></plist>",
         "unknown entity &bogus;"},
        {"<plist><dict><key>Application Version</key><string>1</integer></dict></plist>",
         "</string> was expected"},
        {"<plist><dict><key>Tracks</key><dict><key>1</key><dict><key>Track "
         "ID</key><string>x</string></dict></dict></dict></plist>",
         "an integer was expected"},
        {"<plist><dict><key>Tracks</key></dict></plist>", "has no value"},
    };
    // Each bad document must throw an ELyraError whose message names the file and the reason. In
    // the first case, offset 30 is the length of the whole text: 7 + 6 + 5 + 6 + 6 bytes.
    for (const TCase& c : cases) {
        try {
            (void)standin::ParseLibraryXml(c.Xml, "bad.xml");
            ADD_FAILURE() << c.Xml;
        } catch (const ELyraError& error) {
            EXPECT_NE(std::string(error.what()).find("bad.xml"), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.Expected), std::string::npos)
                << error.what();
        }
    }
    // A missing file fails as an I/O error, not as a parse error.
    EXPECT_THROW((void)standin::LoadLibraryXml("/nonexistent/lib.xml"), EIoError);
}

TEST(LibraryXml, SavingIsAtomic) {
    TTempDir dir;
    TLibrary library;
    library.AddTrack(FileTrack("One", "/x/one.mp3"));
    const auto file = dir / "sub" / "lib.xml";
    // The sub directory does not exist yet; the save creates it.
    standin::SaveLibraryXml(library, file);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"),
                            std::filesystem::directory_iterator()),
              1);  // no temporary file left
    // A save that cannot replace its target fails and leaves nothing behind.
    std::filesystem::create_directories(dir / "taken" / "lib.xml" / "inside");
    EXPECT_THROW(standin::SaveLibraryXml(library, dir / "taken" / "lib.xml"), EIoError);
    // Only that directory is left in taken, so the temporary file was removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "taken"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(LibraryXml, SavingThroughALinkReplacesItsFileAndKeepsTheMode) {
    namespace fs = std::filesystem;
    TTempDir dir;
    TLibrary library;
    library.AddTrack(FileTrack("One", "/x/one.mp3"));
    const fs::path real = dir / "real" / "lib.xml";
    fs::create_directories(real.parent_path());
    WriteFile(real, "the old library");
    // The mode is owner read and write only, so the test can see that the save keeps it.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    // A relative link to a relative link, as users make them.
    fs::create_symlink("real/lib.xml", dir / "first.xml");
    fs::create_symlink("first.xml", dir / "lib.xml");

    // The save follows both relative links, each resolved against its own directory, to
    // real/lib.xml.
    standin::SaveLibraryXml(library, dir / "lib.xml");
    EXPECT_TRUE(fs::is_symlink(dir / "lib.xml"));
    EXPECT_TRUE(fs::is_symlink(dir / "first.xml"));
    const auto loaded = standin::LoadLibraryXml(real);
    EXPECT_EQ(loaded->ItemsOf(*loaded->Master()).size(), 1u);
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Only the replaced file is in real, and the temporary directory holds just real and the two
    // links.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 3);
}

}  // namespace
}  // namespace lyra

namespace lyra {
namespace {

// Covers a byte-order mark, an XML declaration, a DOCTYPE with an internal subset, a comment, a
// single-quoted attribute, named and numeric references, CDATA, an empty <string/> and an unknown
// key.
TEST(PlistReader, TheXmlThatPropertyListsUse) {
    const std::string xml =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist [ <!ENTITY x \"y\"> ]>\n<!-- a comment -->\n"
        "<plist version='1.0'><dict>\n"
        "<key>Application Version</key><string>A &#38; B &amp; C &#x41;&lt;&gt;&quot;&apos; "
        "<![CDATA[<raw & text>]]></string>\n"
        "<key>Music Folder</key><string/>\n"
        "<key>Nested</key><dict><key>x</key><array><integer>1</integer><true/></array></dict>\n"
        "<key>Tracks</key><dict/><key>Playlists</key><array/>\n"
        "</dict></plist>";
    auto library = standin::ParseLibraryXml(xml, "x.xml");
    // &#38; and &amp; both give &, &#x41; gives A, and CDATA text is taken raw.
    EXPECT_EQ(library->ApplicationVersion, "A & B & C A<>\"' <raw & text>");
    EXPECT_EQ(library->MusicFolder, "");
    // The unknown key is kept with its value's XML verbatim, so it can be written back.
    ASSERT_EQ(library->Extras.size(), 1u);
    EXPECT_EQ(library->Extras[0].Key, "Nested");
    EXPECT_EQ(library->Extras[0].ValueXml,
              "<dict><key>x</key><array><integer>1</integer><true/></array></dict>");
    // Written back, the text is escaped as the application does it.
    const std::string written = standin::WriteLibraryXml(*library);
    // Quotes and apostrophes are written as they are; only &, < and > become references.
    EXPECT_NE(
        written.find("<string>A &#38; B &#38; C A&#60;&#62;\"' &#60;raw &#38; text&#62;</string>"),
        std::string::npos);
    // The rewritten text parses back to the same value.
    EXPECT_EQ(standin::ParseLibraryXml(written, "again.xml")->ApplicationVersion,
              library->ApplicationVersion);
}

// Every cut of a real file is refused cleanly: an error, never a crash or a read past the end.
TEST(PlistReader, CutFilesAreRefused) {
    const std::string xml =
        test::ReadFile(test::Fixture("itunes-xml/beets__itunes_library_windows.xml"));
    // Every seventh prefix is tried, stopping so that each cut lacks at least the last 20 bytes;
    // each must throw ELyraError.
    for (std::size_t size = 0; size < xml.size() - 20; size += 7) {
        EXPECT_THROW(
            (void)standin::ParseLibraryXml(std::string_view(xml).substr(0, size), "cut.xml"),
            ELyraError)
            << size;
    }
}

}  // namespace
}  // namespace lyra
