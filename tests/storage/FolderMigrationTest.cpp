// The files of an earlier version move to this version's folders: once, without replacing
// anything, across file systems too, and never while a writer holds the old catalog.
#ifdef __linux__
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "storage/Catalog.h"
#include "storage/Dal.h"
#include "storage/FolderMigration.h"
#include "storage/jet/Store.h"
#include "support/TestSupport.h"
#include "text/Error.h"
#include "text/PathText.h"
#include "text/Utility.h"

namespace lyra {
namespace {

namespace fs = std::filesystem;

class FolderMigrationTest : public ::testing::Test {
protected:
    FolderMigrationTest() {
        fs::create_directories(FOld);
        test::WriteFile(FOld / "Lyrasafe.xml",
                        "<Configuration><LanguageId>1036</LanguageId>"
                        "</Configuration>");
        TDal catalog(EnsureCatalog(FOld).Path);
        TBackup backup;
        backup.Name_ = "Weekly";
        backup.Location = "/b/Weekly";
        catalog.InsertBackup(backup);
    }

    TFolderMigration Move() { return MoveEarlierFiles(FOld, FSettings, FCatalog); }

    test::TTempDir FDir;
    fs::path FOld = FDir / "data" / "Quorvel Lyrasafe";
    fs::path FSettings = FDir / "config" / "lyrasafe" / "Lyrasafe.xml";
    fs::path FCatalog = FDir / "data" / "lyrasafe" / "Lyrasafe.mdb";
};

TEST_F(FolderMigrationTest, MovesTheSettingsAndTheCatalogOnceAndSaysSoInOneLine) {
    const std::string settings = test::ReadFile(FOld / "Lyrasafe.xml");
    fs::create_directories(FOld / "Demo Library");
    const TFolderMigration moved = Move();
    ASSERT_EQ(moved.Moved.size(), 2u);
    EXPECT_EQ(moved.Moved[0].To, FSettings);
    EXPECT_EQ(moved.Moved[1].To, FCatalog);
    EXPECT_EQ(test::ReadFile(FSettings), settings);
    ASSERT_EQ(TDal(FCatalog).LoadBackups().size(), 1u);
    EXPECT_FALSE(fs::exists(FOld / "Lyrasafe.xml"));
    EXPECT_FALSE(fs::exists(FOld / "Lyrasafe.mdb"));
    EXPECT_FALSE(fs::exists(FOld / ".Lyrasafe.mdb.lock"));
    // The demo library names its files by their full paths: it stays, and so does its folder.
    EXPECT_TRUE(fs::is_directory(FOld / "Demo Library"));

    TUtility::SetLanguageId(1033);
    const std::string line = DescribeMigration(moved);
    EXPECT_EQ(line, "Moved the files of an earlier version: " + PathToUtf8(FOld / "Lyrasafe.xml") +
                        " \u2192 " + PathToUtf8(FSettings) + "; " +
                        PathToUtf8(FOld / "Lyrasafe.mdb") + " \u2192 " + PathToUtf8(FCatalog));
    EXPECT_EQ(line.find('\n'), std::string::npos);

    // Once: a later start finds nothing to move and says nothing.
    const TFolderMigration again = Move();
    EXPECT_TRUE(again.Moved.empty());
    EXPECT_EQ(DescribeMigration(again), "");
}

TEST_F(FolderMigrationTest, AnEmptiedOldFolderGoesAndNothingIsReplaced) {
    // A settings file at the new place already: it stays, and so does the old one.
    fs::create_directories(FSettings.parent_path());
    test::WriteFile(FSettings, "<Configuration/>");
    const TFolderMigration moved = Move();
    ASSERT_EQ(moved.Moved.size(), 1u);
    EXPECT_EQ(moved.Moved[0].To, FCatalog);
    EXPECT_EQ(test::ReadFile(FSettings), "<Configuration/>");
    EXPECT_TRUE(fs::exists(FOld / "Lyrasafe.xml"));
    // With its last file gone the old folder goes too.
    fs::remove(FOld / "Lyrasafe.xml");
    EXPECT_TRUE(Move().Moved.empty());
    EXPECT_FALSE(fs::exists(FOld));
    // No old folder at all: nothing to do.
    EXPECT_TRUE(Move().Moved.empty());
}

TEST_F(FolderMigrationTest, ACatalogThatAWriterHoldsStaysUntilTheNextStart) {
    jet::TDiskStore writer(FOld / "Lyrasafe.mdb");
    writer.Lock(std::chrono::milliseconds(0));
    EXPECT_THROW((void)MoveEarlierFiles(FOld, FSettings, FCatalog, std::chrono::milliseconds(20)),
                 EFileInUse);
    // The settings moved before; the catalog is where it was and nothing is at its new place.
    EXPECT_TRUE(fs::exists(FSettings));
    EXPECT_TRUE(fs::exists(FOld / "Lyrasafe.mdb"));
    EXPECT_FALSE(fs::exists(FCatalog));
    writer.Unlock();
    const TFolderMigration moved = Move();
    ASSERT_EQ(moved.Moved.size(), 1u);
    EXPECT_EQ(TDal(FCatalog).LoadBackups().size(), 1u);
}

TEST_F(FolderMigrationTest, MovesAcrossFileSystems) {
#ifndef __linux__
    GTEST_SKIP() << "the second file system at hand is Linux's /dev/shm";
#else
    // /dev/shm is a memory file system on Linux, usually not the one of the temporary folder.
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(FDir.Path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "no second file system at hand";
    }
    const fs::path elsewhere =
        fs::path("/dev/shm") / ("lyra-migration-" + std::to_string(::getpid()));
    fs::remove_all(elsewhere);
    const fs::path settings = elsewhere / "lyrasafe" / "Lyrasafe.xml";
    const std::string content = test::ReadFile(FOld / "Lyrasafe.xml");
    const TFolderMigration moved = MoveEarlierFiles(FOld, settings, FCatalog);
    ASSERT_EQ(moved.Moved.size(), 2u);
    EXPECT_EQ(test::ReadFile(settings), content);
    EXPECT_FALSE(fs::exists(FOld / "Lyrasafe.xml"));
    // Only the file itself arrived: no temporary copy is left beside it.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(settings.parent_path()), fs::directory_iterator()), 1);
    fs::remove_all(elsewhere);
#endif
}

}  // namespace
}  // namespace lyra
