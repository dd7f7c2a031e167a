/*
 * Checks the RC4 coder against a fixed key and ciphertext, then unmasks a fixture's header with
 * kHeaderMaskKey and reads known fields from it.
 */
#include <vector>

#include <gtest/gtest.h>

#include "storage/jet/Coding.h"
#include "storage/jet/Rc4.h"
#include "support/TestSupport.h"

namespace lyra::jet {
namespace {

TEST(Rc4, MatchesThePublishedTestVector) {
    // RFC 6229 style vector: key "Key", plaintext "Plaintext".
    const std::uint8_t key[] = {'K', 'e', 'y'};
    std::vector<std::uint8_t> data = {'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'};
    // Apply transforms the buffer in place, so data holds the ciphertext afterwards.
    TRc4(key).Apply(data);
    const std::vector<std::uint8_t> expected = {0xBB, 0xF3, 0x16, 0xE8, 0xD9,
                                                0x40, 0xAF, 0x0A, 0xD3};
    EXPECT_EQ(data, expected);
}

TEST(Rc4, UnmasksTheHeaderOfARealDatabase) {
    const std::string file = test::ReadFile(test::Fixture("jet4/jackcess__adox_jet4.mdb"));
    // Bytes 0x18 up to 0x98 form the masked range, so each field is read at its file offset minus
    // 0x18: the code page at 0x3C lands at index 0x24.
    std::vector<std::uint8_t> header(file.begin() + 0x18, file.begin() + 0x98);
    TRc4(kHeaderMaskKey).Apply(header);
    const TByteReader reader(header, "adox_jet4.mdb", 0, 0x18);
    EXPECT_EQ(reader.U16(0x3C - 0x18), 1252);    // code page
    EXPECT_EQ(reader.U32(0x3E - 0x18), 0u);      // not encrypted
    EXPECT_EQ(reader.U16(0x6E - 0x18), 0x0409);  // General sort order
}

}  // namespace
}  // namespace lyra::jet
