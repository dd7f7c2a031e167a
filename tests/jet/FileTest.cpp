// The file layer and the pager: reads at the end of a file, injected failures, the page cache and
// encrypted page writes.
#include <gtest/gtest.h>

#include "JetTestUtil.h"
#include "storage/jet/File.h"
#include "storage/jet/Pager.h"
#include "support/TestSupport.h"
#include "text/Error.h"

namespace lyra::jet {
namespace {

TEST(File, ReadsShortOnlyAtTheEndAndGrowsOnWrite) {
    lyra::test::TTempDir dir;
    TMemFile memory;
    TDiskFile disk(dir / "f.bin", TOpenMode::Create);
    for (IFile* file : {static_cast<IFile*>(&memory), static_cast<IFile*>(&disk)}) {
        const std::uint8_t data[] = {1, 2, 3, 4, 5};
        file->WriteAt(10, data);
        EXPECT_EQ(file->Size(), 15u);
        std::uint8_t buffer[8] = {};
        EXPECT_EQ(file->ReadAt(12, buffer), 3u);
        EXPECT_EQ(buffer[0], 3);
        EXPECT_EQ(file->ReadAt(100, buffer), 0u);
        EXPECT_EQ(file->ReadAt(0, buffer), 8u);
        EXPECT_EQ(buffer[0], 0);  // the gap reads as zeros
        file->Truncate(11);
        EXPECT_EQ(file->Size(), 11u);
        file->Sync();
    }
    EXPECT_THROW(TDiskFile(dir / "missing.mdb", TOpenMode::ReadOnly), EIoError);
    EXPECT_THROW(TDiskFile(dir.Path(), TOpenMode::ReadOnly), EIoError);  // a folder
}

TEST(File, FailsOnTheChosenCallOrAfterTheChosenBytes) {
    TFailingFile onCall(std::make_unique<TMemFile>(std::vector<std::uint8_t>(100)), 3);
    std::uint8_t buffer[4];
    EXPECT_EQ(onCall.ReadAt(0, buffer), 4u);
    EXPECT_EQ(onCall.Size(), 100u);
    EXPECT_THROW((void)onCall.ReadAt(0, buffer), EIoError);
    EXPECT_THROW(onCall.Sync(), EIoError);

    TFailingFile afterBytes(std::make_unique<TMemFile>(), TFailingFile::kNever, 6);
    afterBytes.WriteAt(0, buffer);
    EXPECT_THROW(afterBytes.WriteAt(4, buffer), EIoError);  // would make 8 bytes
    EXPECT_EQ(afterBytes.Inner().Size(), 4u);               // and wrote nothing
    EXPECT_EQ(afterBytes.BytesWritten(), 4u);
}

TEST(File, ReadErrorsSurfaceThroughTheEngine) {
    // Fail each call that opening makes in turn: every failure surfaces as the I/O error.
    for (std::uint64_t call = 1;; ++call) {
        auto file = std::make_unique<TFailingFile>(
            std::make_unique<TMemFile>(test::LoadJetFixture("jackcess__adox_jet4.mdb")), call);
        const TFailingFile& counter = *file;
        try {
            const TDatabaseFile database(std::move(file));
            EXPECT_LT(counter.Calls(), call);  // opened without reaching the failing call
            EXPECT_GT(call, 3u);
            break;
        } catch (const EIoError& error) {
            EXPECT_NE(std::string(error.what()).find("injected failure"), std::string::npos);
        }
    }
}

TEST(Pager, ReadsRunsAheadAndKeepsPagesAliveAfterEviction) {
    TMemFile file(test::LoadJetFixture("snapshot-1k.mdb"));
    TPager pager(file, TPager::kMaxReadAhead);
    const TPageRef first = pager.Page(3);
    pager.Prefetch(10, 32);
    EXPECT_EQ(pager.PagesRead(), 33u);
    (void)pager.Page(20);  // cached
    EXPECT_EQ(pager.PagesRead(), 33u);
    pager.Prefetch(100, 64);                              // evicts page 3 from the cache
    EXPECT_EQ((*first)[0], file.Bytes()[3 * kPageSize]);  // but its bytes stay valid
    EXPECT_THROW((void)pager.Page(pager.PageCount()), ECorruptDatabase);
    pager.Close();
    EXPECT_THROW((void)pager.Page(1), EDatabaseError);
}

TEST(Pager, WritesPagesEncryptedWhenTheDatabaseIs) {
    TMemFile file(test::Encrypt(test::LoadJetFixture("jackcess__adox_jet4.mdb"), 0x1234));
    TPager pager(file);
    pager.SetEncryptionKey(0x1234);
    TPageBytes page = *pager.Page(5);
    page[100] ^= 0xFF;
    pager.WritePage(5, page);
    EXPECT_NE(file.Bytes()[5 * kPageSize + 100], page[100]);  // stored encrypted
    TPager reader(file);
    reader.SetEncryptionKey(0x1234);
    EXPECT_EQ(*reader.Page(5), page);
    pager.WritePage(pager.PageCount(), page);  // one past the end grows the file
    EXPECT_EQ(reader.PageCount() + 1, pager.PageCount());
    EXPECT_THROW(pager.WritePage(pager.PageCount() + 1, page), ECorruptDatabase);
}

}  // namespace
}  // namespace lyra::jet
